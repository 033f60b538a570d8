/*
 * Reads the leading ASCII digit run of a text, saturating at the 64-bit maximum while still
 * counting every digit.
 */
#include "web/decimal_number.h"

#include <limits>

namespace velmora {

LeadingDecimal read_leading_decimal(std::string_view text) {
  constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  LeadingDecimal number;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    ++number.digits;
    if (number.too_large) continue;  // the rest of the run is still counted
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Example: at 1844674407370955161, digit 5 still fits and gives exactly UINT64_MAX, while
    // digit 6 exceeds (max - 6) / 10 and saturates.
    if (number.value > (most - digit) / 10) {
      number.too_large = true;
      number.value = most;
      continue;
    }
    number.value = number.value * 10 + digit;
  }
  return number;
}

}  // namespace velmora
