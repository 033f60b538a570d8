#include "download/album_pages.h"

#include "text/gbk_text.h"
#include "web/text_between.h"

namespace velmora {
namespace {
constexpr std::string_view next_page_marker = "thumbnail\">下一页</a>";
constexpr std::string_view photo_marker = "lightbox lb[album] ListPhoto";
}  // namespace

std::string album_page_address(std::string_view scheme, std::string_view album_site_host, std::string_view site_user,
                               std::int32_t album_number, int page) {
  std::string address(scheme);
  address += album_site_host;
  address += "/photos/";
  address += site_user;
  address += "/albums/";
  address += std::to_string(album_number);
  address += "/page";
  address += std::to_string(page);
  address += "/?style=thumbnail";
  return address;
}

bool has_next_page(std::string_view page) { return find_text(page, next_page_marker) != npos; }

std::vector<std::string> photo_chunks_from_pages(std::string_view all_pages) {
  std::string large = replace_text(all_pages, "/square.jpg", "/big.jpg", /*ignore_case=*/true);
  return split_text(large, photo_marker);
}

namespace {
// The rewrite applied to one element at a time gives the same text as applied
// to the whole: neither "/square.jpg" nor "/big.jpg" can overlap a photo
// marker, and an element starts on a character boundary.
std::string large_pictures(std::string_view text) { return replace_text(text, "/square.jpg", "/big.jpg", true); }

// The last character boundary at or before `pos` in `text`, whose first byte
// is one: a boundary has an even run of lead bytes right before it.
std::size_t boundary_at_or_before(std::string_view text, std::size_t pos) {
  std::size_t run = 0;
  while (run < pos && is_gbk_lead_byte(static_cast<unsigned char>(text[pos - run - 1]))) ++run;
  return run % 2 == 0 ? pos : pos - 1;
}
}  // namespace

void add_album_page(PhotoChunkReader& reader, std::string_view page) {
  reader.open += page;
  std::size_t start = 0;
  for (std::size_t at = find_text(reader.open, photo_marker, reader.searched); at != npos;
       at = find_text(reader.open, photo_marker, start)) {
    reader.chunks.push_back(large_pictures(std::string_view(reader.open).substr(start, at - start)));
    start = at + photo_marker.size();  // right after an ASCII marker: a boundary
  }
  reader.open.erase(0, start);
  // A marker that starts later may still be completed by the next page.
  const std::size_t complete =
      reader.open.size() >= photo_marker.size() ? reader.open.size() - photo_marker.size() + 1 : 0;
  reader.searched = boundary_at_or_before(reader.open, complete);
}

std::vector<std::string> finish_photo_chunks(PhotoChunkReader& reader) {
  std::vector<std::string> chunks = std::move(reader.chunks);
  // As when the whole text is cut: the text after the last marker is an
  // element only when it is not empty.
  if (!reader.open.empty()) chunks.push_back(large_pictures(reader.open));
  reader = PhotoChunkReader{};
  return chunks;
}

std::string picture_address(std::string_view chunk) { return text_between(chunk, "src=\"", "\""); }

}  // namespace velmora
