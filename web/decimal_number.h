#pragma once
// Reading the plain ASCII decimal numbers of protocols and command lines:
// ports, status codes, lengths, album numbers typed as arguments. The numbers
// of program text (full-width digits, blanks, signs) are read_number's
// (text/gbk_text.h), whose rules differ.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velmora {

// The run of ASCII digits '0'-'9' at the very start of `text`, read as a
// decimal number. Nothing is skipped or read before the digits: no blank, no
// sign, no full-width digit.
//  - digits: the length of the run in bytes; 0 when `text` does not start
//    with a digit. The whole text is a number when digits == text.size() and
//    the text is not empty.
//  - value: the run's value; 0 when there is no digit, UINT64_MAX when the
//    value does not fit 64 bits (too_large is then set).
struct LeadingDecimal {
  std::size_t digits = 0;
  std::uint64_t value = 0;
  bool too_large = false;
};
LeadingDecimal read_leading_decimal(std::string_view text);

}  // namespace velmora
