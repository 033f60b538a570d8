#include "download/photo_names.h"

#include <array>

#include "text/gbk_text.h"
#include "web/encoding.h"

namespace velmora {
namespace {

bool is_forbidden_in_names(unsigned char c) {
  if (c < 0x20 || c == 0x7F) return true;
  switch (c) {
    case '<':
    case '>':
    case ':':
    case '"':
    case '/':
    case '\\':
    case '|':
    case '?':
    case '*': return true;
    default: return false;
  }
}

// Drops whole UTF-8 characters from the end until `name` fits in `max_bytes`.
void cut_to_bytes(std::string& name, std::size_t max_bytes) {
  while (name.size() > max_bytes) {
    std::size_t end = name.size() - 1;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    name.resize(end);
  }
}

// Windows drops trailing dots and blanks from a name, so "a." and "a" would
// be the same folder there, and "." or ".." would not be a folder of its own.
void strip_trailing_dots_and_blanks(std::string& name) {
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
}

// Device names that Windows opens as devices whatever the extension: a folder
// named "con" or "NUL.txt" cannot be created there.
bool is_reserved_device_name(std::string_view name) {
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string lower = ascii_lower(stem);
  static constexpr std::array<std::string_view, 4> plain = {"con", "prn", "aux", "nul"};
  for (std::string_view reserved : plain)
    if (lower == reserved) return true;
  if (lower.size() < 4 || (lower.compare(0, 3, "com") != 0 && lower.compare(0, 3, "lpt") != 0)) return false;
  std::string_view number = std::string_view(lower).substr(3);
  if (number.size() == 1 && number[0] >= '0' && number[0] <= '9') return true;
  // Superscript one, two and three (UTF-8) count as digits there too.
  return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool are_digits(std::string_view text) {
  for (char c : text)
    if (!is_ascii_digit(c)) return false;
  return true;
}

// What picture_extension can give: at most four of its safe characters,
// never ending in a dot.
bool could_be_extension(std::string_view text) {
  if (text.size() > 4 || (!text.empty() && text.back() == '.')) return false;
  for (char c : text) {
    const bool safe =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_ascii_digit(c) || c == '.' || c == '-' || c == '_';
    if (!safe) return false;
  }
  return true;
}

// A name photo_base_name, suffixed_photo_name and picture_extension can make.
bool could_be_photo_name(std::string_view name) {
  if (name.size() < 5 || !are_digits(name.substr(0, 5))) return false;
  const std::string_view rest = name.substr(5);
  if (could_be_extension(rest)) return true;
  return rest.size() >= 4 && rest[0] == '-' && are_digits(rest.substr(1, 3)) && could_be_extension(rest.substr(4));
}

bool is_random_part(std::string_view part) {
  if (part.size() != temporary_random_length) return false;
  for (char c : part)
    if (!((c >= 'a' && c <= 'z') || is_ascii_digit(c))) return false;
  return true;
}

}  // namespace

std::string album_folder_name_utf8(std::string_view title, std::int32_t album_number) {
  std::string utf8 = text_to_utf8(title);
  std::string name;
  name.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    // Control characters of the Latin-1 block (U+0080-U+009F) are as unfit
    // for a name as the ASCII ones.
    if (c == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) < 0xA0) {
      name += '_';
      ++i;
    } else if (c < 0x80 && is_forbidden_in_names(c)) {
      name += '_';
    } else {
      name += static_cast<char>(c);
    }
  }
  cut_to_bytes(name, album_folder_name_max_bytes);
  strip_trailing_dots_and_blanks(name);
  if (name.empty()) return text_to_utf8("相册" + std::to_string(album_number));
  if (is_reserved_device_name(name)) {
    name.insert(name.begin(), '_');
    cut_to_bytes(name, album_folder_name_max_bytes);
    strip_trailing_dots_and_blanks(name);
  }
  return name;
}

std::string picture_extension(std::string_view address) {
  std::string_view tail = address.size() > 4 ? address.substr(address.size() - 4) : address;
  std::string extension;
  for (char ch : tail) {
    unsigned char c = static_cast<unsigned char>(ch);
    bool safe =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    if (safe) extension += ch;
  }
  while (!extension.empty() && extension.back() == '.') extension.pop_back();
  return extension;
}

std::string photo_base_name(std::int32_t photo_index) {
  std::string padded = "00000" + std::to_string(photo_index);
  return padded.substr(padded.size() - 5);
}

std::string suffixed_photo_name(std::string_view base_name, int n) {
  std::string padded = "0000" + std::to_string(n);
  return std::string(base_name) + "-" + padded.substr(padded.size() - 3);
}

std::string temporary_photo_name(std::string_view photo_name, std::string_view random_part) {
  return "." + std::string(photo_name) + "." + std::string(random_part) + ".part";
}

bool is_temporary_photo_name(std::string_view name) {
  constexpr std::string_view ending = ".part";
  if (name.size() < 1 + temporary_random_length + 1 + ending.size() || name[0] != '.' || !name.ends_with(ending))
    return false;
  name.remove_prefix(1);
  name.remove_suffix(ending.size());
  const std::string_view random_part = name.substr(name.size() - temporary_random_length);
  name.remove_suffix(temporary_random_length);
  if (name.empty() || name.back() != '.' || !is_random_part(random_part)) return false;
  name.remove_suffix(1);
  return could_be_photo_name(name);
}

}  // namespace velmora
