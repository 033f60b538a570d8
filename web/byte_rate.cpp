/*
 * Parses a rate such as "4k": the leading digits, then at most one suffix letter that shifts the
 * value left by 10, 20 or 30, giving 4 << 10 = 4096.
 */
#include "web/byte_rate.h"

#include <cstdint>

#include "web/decimal_number.h"

namespace velmora {

std::optional<std::uint64_t> read_byte_rate(std::string_view text) {
  const LeadingDecimal number = read_leading_decimal(text);
  if (number.digits == 0 || number.too_large || number.value == 0) return std::nullopt;
  const std::string_view suffix = text.substr(number.digits);
  int shift = 0;
  if (suffix.size() > 1) return std::nullopt;
  if (suffix.size() == 1) {
    switch (suffix[0]) {
      case 'k':
      case 'K': shift = 10; break;
      case 'm':
      case 'M': shift = 20; break;
      case 'g':
      case 'G': shift = 30; break;
      default: return std::nullopt;
    }
  }
  // A value above UINT64_MAX >> shift would lose high bits when shifted, so it is refused.
  if (number.value > (UINT64_MAX >> shift)) return std::nullopt;
  return number.value << shift;
}

}  // namespace velmora
