// The encoding conversions: any bytes from the album site become valid GBK
// that ends at the first NUL, and GBK text goes to the edges as valid UTF-8.
#include <string>

#include "fuzz/fuzz_support.h"
#include "web/encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string_view before_nul = bytes.substr(0, bytes.find('\0'));

  const std::string text = velmora::utf8_to_text(bytes);
  FUZZ_CHECK(velmora::fuzz::is_valid_gbk(text));
  FUZZ_CHECK(text == velmora::utf8_to_text(before_nul));
  std::string in_place(bytes);
  velmora::utf8_to_text_in_place(in_place);
  FUZZ_CHECK(in_place == text);
  bool ascii = true;
  for (unsigned char c : before_nul) ascii = ascii && c < 0x80;
  if (ascii) FUZZ_CHECK(text == before_nul);
  // Whatever became program text reaches the window and the file system and
  // comes back unchanged.
  const std::string utf8 = velmora::text_to_utf8(text);
  FUZZ_CHECK(velmora::fuzz::is_valid_utf8(utf8));
  FUZZ_CHECK(velmora::utf8_to_text(utf8) == text);

  FUZZ_CHECK(velmora::fuzz::is_valid_gbk(velmora::utf16_to_text(bytes)));

  // The same bytes taken as program text (a title, a file name) on their
  // way to the edges.
  const std::string edge = velmora::text_to_utf8(bytes);
  FUZZ_CHECK(velmora::fuzz::is_valid_utf8(edge));
  FUZZ_CHECK(edge.find('\0') == std::string::npos);
  return 0;
}
