/*
 * Checks a Content-Range value against one exact form and splits it into range and whole length.
 * take_number and take_char consume the text from the front and take nothing when they fail, so
 * each failed step simply ends in nullopt.
 */
#include "web/content_range.h"

#include "text/blanks.h"
#include "text/gbk_text.h"
#include "web/decimal_number.h"

namespace velmora {
namespace {

// The plain decimal number that `text` starts with, at most 19 digits so that
// it always fits 64 bits; the digits are taken off `text`.
std::optional<std::uint64_t> take_number(std::string_view& text) {
  const LeadingDecimal number = read_leading_decimal(text);
  // More than 19 digits is refused before the value is used, so the too_large case of
  // read_leading_decimal never reaches a result.
  if (number.digits == 0 || number.digits > 19) return std::nullopt;
  text.remove_prefix(number.digits);
  return number.value;
}

bool take_char(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::optional<ContentRange> parse_content_range(std::string_view value) {
  std::string_view text = trim_blanks(value);
  constexpr std::string_view unit = "bytes";
  // The size test needs at least one byte after the unit, so the blank check below always has a
  // character to look at.
  if (text.size() <= unit.size() || ascii_lower(text.substr(0, unit.size())) != unit) return std::nullopt;
  text.remove_prefix(unit.size());
  if (!is_blank(text.front())) return std::nullopt;
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);

  ContentRange range;
  // Without '*' a range must follow: first digits, '-', last digits, with last never below first.
  if (!take_char(text, '*')) {
    const std::optional<std::uint64_t> first = take_number(text);
    if (!first || !take_char(text, '-')) return std::nullopt;
    const std::optional<std::uint64_t> last = take_number(text);
    if (!last || *last < *first) return std::nullopt;
    range.range = ContentRange::Bytes{*first, *last};
  }
  if (!take_char(text, '/')) return std::nullopt;
  if (take_char(text, '*')) {
    // "*/*" says nothing at all.
    if (!range.range || !text.empty()) return std::nullopt;
    return range;
  }
  range.complete_length = take_number(text);
  if (!range.complete_length || !text.empty()) return std::nullopt;
  // Example: "bytes 0-499/1000" passes since 499 < 1000, while "bytes 0-1000/1000" is refused,
  // byte 1000 lying past the end.
  if (range.range && range.range->last >= *range.complete_length) return std::nullopt;
  return range;
}

}  // namespace velmora
