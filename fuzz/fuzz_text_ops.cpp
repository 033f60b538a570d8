// The text operations: find (both directions, both letter-case modes), split,
// replace, number reading and lower-casing, over arbitrary GBK-looking bytes.
// Arguments: text, needle (also the separator), replacement.
#include <string>

#include "fuzz/fuzz_support.h"
#include "text/gbk_text.h"

using velmora::npos;

namespace {

std::string joined(const std::vector<std::string>& pieces, std::string_view separator) {
  std::string text;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) text.append(separator);
    text.append(pieces[i]);
  }
  return text;
}

// The first character start at which `needle` stands, found the slow way.
std::size_t first_match_on_boundary(std::string_view text, std::string_view needle) {
  if (text.empty() || needle.empty()) return npos;
  std::size_t i = 0;
  while (i + needle.size() <= text.size()) {
    if (text.substr(i, needle.size()) == needle) return i;
    i += velmora::is_gbk_lead_byte(static_cast<unsigned char>(text[i])) ? 2 : 1;
  }
  return npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto args = velmora::fuzz::arguments(data, size, 3);
  const std::string_view text = args[0], needle = args[1], replacement = args[2];

  const std::size_t exact = velmora::find_text(text, needle);
  FUZZ_CHECK(exact == first_match_on_boundary(text, needle));

  const std::size_t folded = velmora::find_text(text, needle, 0, true);
  if (folded != npos) {
    FUZZ_CHECK(folded + needle.size() <= text.size());
    FUZZ_CHECK(velmora::fuzz::is_character_start(text, folded));
  }
  // An exact match is also a match with letter case ignored.
  if (exact != npos) FUZZ_CHECK(folded != npos && folded <= exact);

  const std::size_t last = velmora::find_last_text(text, needle);
  FUZZ_CHECK(last == (text.empty() || needle.empty() ? npos : text.rfind(needle)));

  const std::vector<std::string> pieces = velmora::split_text(text, needle);
  if (text.empty()) {
    FUZZ_CHECK(pieces.empty());
  } else if (needle.empty()) {
    FUZZ_CHECK(pieces.size() == 1 && pieces[0] == text);
  } else {
    // Only a final empty piece is dropped, so joining gives the text back,
    // or the text without its last separator.
    const std::string back = joined(pieces, needle);
    const bool ends_with_separator = back.size() + needle.size() == text.size();
    FUZZ_CHECK(back == text || (ends_with_separator && back + std::string(needle) == text));

    // Replacing is cutting and joining with the replacement.
    std::string expected = joined(pieces, replacement);
    if (ends_with_separator) expected.append(replacement);
    FUZZ_CHECK(velmora::replace_text(text, needle, replacement) == expected);
  }
  FUZZ_CHECK(velmora::replace_text(text, needle, needle) == text);
  velmora::replace_text(text, needle, replacement, true);

  const std::int32_t number = velmora::read_number(text);
  if (!text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string_view::npos) {
    FUZZ_CHECK(number == std::stoi(std::string(text)));
  }

  const std::string lower = velmora::ascii_lower(text);
  FUZZ_CHECK(lower.size() == text.size());
  for (std::size_t i = 0; i < lower.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(lower[i]);
    if (velmora::fuzz::is_character_start(lower, i)) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
  }
  return 0;
}
