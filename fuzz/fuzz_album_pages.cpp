// An album's thumbnail pages: the next-page test, the large-picture rewrite
// and the cut into photo entries, and each entry's picture address.
#include <string>

#include "download/album_pages.h"
#include "fuzz/fuzz_support.h"
#include "text/gbk_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view pages(reinterpret_cast<const char*>(data), size);
  constexpr std::string_view photo_marker = "lightbox lb[album] ListPhoto";

  velmora::has_next_page(pages);
  const std::vector<std::string> chunks = velmora::photo_chunks_from_pages(pages);
  const std::string rewritten = velmora::replace_text(pages, "/square.jpg", "/big.jpg", true);
  FUZZ_CHECK(chunks.size() == velmora::split_text(rewritten, photo_marker).size());
  for (const std::string& chunk : chunks) {
    FUZZ_CHECK(velmora::find_text(chunk, photo_marker) == velmora::npos);
    const std::string address = velmora::picture_address(chunk);
    FUZZ_CHECK(address.size() <= chunk.size());
  }
  return 0;
}
