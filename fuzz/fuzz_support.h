#pragma once
// What the fuzz targets share: cutting one input into the several arguments
// of the function under test, a check that aborts with its cause (every
// engine, and the replay program, report an abort as a crash), and the
// character-set checks several properties use.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace velmora::fuzz {

// The line that separates the arguments inside one input. A line of its own
// keeps the seed files readable; the engines learn it from the comparisons.
inline constexpr std::string_view argument_separator = "\n====\n";

// The input cut at argument_separator into exactly `count` arguments: the
// last one takes the rest of the input, arguments the input lacks are empty.
inline std::vector<std::string_view> arguments(const std::uint8_t* data, std::size_t size, std::size_t count) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> result;
  while (result.size() + 1 < count) {
    std::size_t cut = rest.find(argument_separator);
    if (cut == std::string_view::npos) break;
    result.push_back(rest.substr(0, cut));
    rest.remove_prefix(cut + argument_separator.size());
  }
  result.push_back(rest);
  result.resize(count);
  return result;
}

[[noreturn]] inline void property_failed(const char* property, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property does not hold: %s\n", file, line, property);
  std::abort();
}

#define FUZZ_CHECK(condition)                                                           \
  do {                                                                                  \
    if (!(condition)) ::velmora::fuzz::property_failed(#condition, __FILE__, __LINE__); \
  } while (0)

// Well-formed GBK (code page 936) without a zero byte: single bytes
// 0x01-0x80 (0x80 is the euro sign), pairs of a lead byte 0x81-0xFE and a
// second byte 0x40-0x7E or 0x80-0xFE.
inline bool is_valid_gbk(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0 || c == 0xFF) return false;
    if (c <= 0x80) continue;
    if (++i == text.size()) return false;
    const unsigned char second = static_cast<unsigned char>(text[i]);
    if (second < 0x40 || second == 0x7F || second == 0xFF) return false;
  }
  return true;
}

// Well-formed UTF-8: no overlong form, no surrogate, nothing above U+10FFFF.
inline bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t length;
    std::uint32_t code;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      length = 2, code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3, code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4, code = c & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF))) return false;
    if (code >= 0xD800 && code <= 0xDFFF) return false;
    i += length;
  }
  return true;
}

// Whether `pos` starts a character of the GBK text: walking from the start,
// a byte 0x81-0xFE takes the byte after it along.
inline bool is_character_start(std::string_view text, std::size_t pos) {
  std::size_t i = 0;
  while (i < pos) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    i += (c >= 0x81 && c <= 0xFE) ? 2 : 1;
  }
  return i == pos;
}

}  // namespace velmora::fuzz
