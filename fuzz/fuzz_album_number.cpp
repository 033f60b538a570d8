// The album number of an album block: read from the segment after
// "/photos/USER/albums/", whatever the user is called and whatever the block
// holds around its link.
//   input: user name, number text, text after the link (argument_separator between)
#include <string>

#include "catalogue/album_list_page.h"
#include "fuzz/fuzz_support.h"
#include "text/gbk_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string_view> args = velmora::fuzz::arguments(data, size, 3);
  const std::string_view whole(reinterpret_cast<const char*>(data), size);
  // Any bytes at all: a number, never a crash.
  velmora::album_number_in_piece(whole);

  // A well-formed link of a user without a slash in the name, digits only
  // as the number: the link's own number, whatever the name holds ("albums"
  // included) and whatever follows the link.
  const std::string_view user = args[0];
  if (!velmora::fuzz::is_valid_gbk(user) || user.find('/') != std::string_view::npos) return 0;
  std::string digits;
  for (char c : args[1])
    if (c >= '0' && c <= '9' && digits.size() < 9) digits.push_back(c);
  const std::string piece =
      "<a href=\"http://h/photos/" + std::string(user) + "/albums/" + digits + "/\">" + std::string(args[2]);
  FUZZ_CHECK(velmora::album_number_in_piece(piece) == velmora::read_number(digits));
  return 0;
}
