/*
 * Escapes, flattens and counts text for output lines. shown and json_string share with_escapes,
 * which walks the text byte by byte, so UTF-8 sequences (bytes 0x80 and up) pass through unchanged
 * while control bytes are rewritten. one_field instead replaces control bytes with spaces, and
 * photo_count_number reads a PhotoCount that holds either a number or the page's own text.
 */
#include "shell/terminal/terminal_text.h"

#include <cstdio>
#include <variant>

#include "web/encoding.h"

namespace velmora {
namespace {

// Where an escaped text goes: a message line (control characters as \n, \t,
// \x1b) or a JSON string (also the quote and the backslash; \b, \f and
// \u001b for the rest).
enum class EscapeStyle { message, json };

std::string with_escapes(std::string_view utf8, EscapeStyle style) {
  const bool json = style == EscapeStyle::json;
  std::string out;
  out.reserve(utf8.size());
  for (char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    const char* named = nullptr;
    switch (c) {
      case '\n': named = "\\n"; break;
      case '\r': named = "\\r"; break;
      case '\t': named = "\\t"; break;
      // In message style these cases leave named null; the quote and backslash are then copied as
      // is, while \b and \f, being below 0x20, fall to the hex escape (\x08, \x0c).
      case '"': named = json ? "\\\"" : nullptr; break;
      case '\\': named = json ? "\\\\" : nullptr; break;
      case '\b': named = json ? "\\b" : nullptr; break;
      case '\f': named = json ? "\\f" : nullptr; break;
      default: break;
    }
    if (named != nullptr) {
      out += named;
    } else if (byte < 0x20 || byte == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, json ? "\\u%04x" : "\\x%02x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string to_terminal(std::string_view text) { return text_to_utf8(text); }

std::string counted(long long count, const char* noun) {
  // Only exactly 1 drops the s: 0 gives "0 photos".
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string one_field(std::string utf8) {
  for (char& c : utf8)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return utf8;
}

std::string shown(std::string_view utf8) { return with_escapes(utf8, EscapeStyle::message); }

std::string json_string(std::string_view utf8) { return "\"" + with_escapes(utf8, EscapeStyle::json) + "\""; }

long long photo_count_number(const PhotoCount& count) {
  if (const std::int32_t* photos = std::get_if<std::int32_t>(&count)) return *photos;
  const std::string& text = std::get<std::string>(count);
  long long value = 0;
  std::size_t i = 0;
  // Digits stop being added once the value reaches 10^12, which keeps a long digit string from
  // overflowing. Example: "12abc" reads 1, then 12, then stops at "a".
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && value < 1'000'000'000'000LL)
    value = value * 10 + (text[i++] - '0');
  return value;
}

}  // namespace velmora
