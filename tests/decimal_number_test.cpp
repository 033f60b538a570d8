// The plain decimal number at the start of a protocol or command-line text.
#include "web/decimal_number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace velmora {
namespace {

// One row per input: the text, and the digit count, value and too_large flag that
// read_leading_decimal must return for it.
struct DecimalCase {
  const char* name;
  std::string text;
  // Counts the whole leading run of ASCII digits, leading zeros and digits past the overflow point
  // included; "007" gives 3 and the 30-digit row gives 30.
  std::size_t digits;
  std::uint64_t value;
  bool too_large;
};

TEST(ReadLeadingDecimal, ReadsTheRunOfDigitsAtTheStart) {
  // The expected value whenever too_large is set: "18446744073709551616" is one past this, so the
  // value stays at UINT64_MAX.
  constexpr std::uint64_t most = UINT64_MAX;
  const DecimalCase cases[] = {
      {"empty", "", 0, 0, false},
      {"no digit", "abc", 0, 0, false},
      {"zero", "0", 1, 0, false},
      {"digits then other bytes", "42abc", 2, 42, false},
      {"leading zeros", "007", 3, 7, false},
      {"a blank is not skipped", " 42", 0, 0, false},
      {"a sign is not read", "+1", 0, 0, false},
      {"minus is not read", "-1", 0, 0, false},
      {"full-width digits are not digits here", "\xA3\xB4\xA3\xB2", 0, 0, false},
      {"the largest 64-bit value", "18446744073709551615", 20, most, false},
      {"one more", "18446744073709551616", 20, most, true},
      {"a longer run is counted whole", "123456789012345678901234567890 x", 30, most, true},
      {"many leading zeros still fit", std::string(40, '0') + "5", 41, 5, false},
  };
  for (const DecimalCase& c : cases) {
    // Names the failing row in each failure message.
    SCOPED_TRACE(c.name);
    const LeadingDecimal number = read_leading_decimal(c.text);
    EXPECT_EQ(number.digits, c.digits);
    EXPECT_EQ(number.value, c.value);
    EXPECT_EQ(number.too_large, c.too_large);
  }
}

}  // namespace
}  // namespace velmora
