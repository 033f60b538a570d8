// cfg.ini read and write on text: any file content, names and value. A value
// written is the value read back, and writing it again changes nothing.
// Arguments: file content, section, key, value.
#include <string>

#include "fuzz/fuzz_support.h"
#include "shell/ini_file.h"

namespace {

// A name the file format can hold: a name with blanks or control bytes, "=",
// or brackets would be read as another name or another line.
bool is_plain_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c <= ' ' || c == 0x7F || c == '=' || c == '[' || c == ']') return false;
  }
  return true;
}

// A value the file format can hold as it is: one line of text. (A zero byte
// ends text; a value in matching quotes is read without them.)
bool is_plain_value(std::string_view value) {
  if (value.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos) return false;
  return !(value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto args = velmora::fuzz::arguments(data, size, 4);
  const std::string_view content = args[0], section = args[1], key = args[2], value = args[3];

  velmora::profile_value(content, section, key);
  const std::string written = velmora::with_profile_value(content, section, key, value);
  if (is_plain_name(section) && is_plain_name(key) && is_plain_value(value)) {
    FUZZ_CHECK(velmora::profile_value(written, section, key) == value);
    FUZZ_CHECK(velmora::with_profile_value(written, section, key, value) == written);
  }
  // The history's own place in the file, whatever the file holds.
  const std::string history = velmora::with_profile_value(content, "ls", "ls", value);
  if (is_plain_value(value)) FUZZ_CHECK(velmora::profile_value(history, "ls", "ls") == value);
  return 0;
}
