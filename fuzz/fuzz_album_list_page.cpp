// The album list page as fetched (UTF-8 bytes) and as program text: every
// field of every album is a piece of the page, one album per marker.
#include <string>
#include <variant>

#include "catalogue/album_list_page.h"
#include "fuzz/fuzz_support.h"
#include "shell/history_format.h"
#include "shell/window_words/window_texts.h"
#include "text/gbk_text.h"
#include "web/encoding.h"

namespace {

void check_page(std::string_view page, const velmora::AlbumListPage& read) {
  const std::size_t pieces = velmora::split_text(page, "<div class=\"Sets\">").size();
  FUZZ_CHECK(read.albums.size() == (pieces == 0 ? 0 : pieces - 1));
  FUZZ_CHECK(page.find(read.owner_name) != std::string_view::npos);
  for (const velmora::AlbumEntry& album : read.albums) {
    FUZZ_CHECK(page.find(album.title) != std::string_view::npos);
    FUZZ_CHECK(page.find(album.cover_url) != std::string_view::npos);
    // The count as the page gives it: a number is its text written back, and
    // a text kept as it is never one that reads as a number. The row shows it
    // with the measure word.
    const std::string* kept = std::get_if<std::string>(&album.photo_count);
    const std::string given = kept ? *kept : std::to_string(std::get<std::int32_t>(album.photo_count));
    FUZZ_CHECK(page.find(given) != std::string_view::npos);
    FUZZ_CHECK(velmora::read_photo_count(given) == album.photo_count);
    FUZZ_CHECK(velmora::photo_count_text(album.photo_count) == given + "张");
  }
  // A reader that keeps no list reads the same albums, one at a time.
  FUZZ_CHECK(velmora::album_count(page) == read.albums.size());
  std::size_t next = 0;
  velmora::for_each_album(page, [&](const velmora::AlbumEntry& album) {
    FUZZ_CHECK(next < read.albums.size() && album == read.albums[next]);
    ++next;
  });
  FUZZ_CHECK(next == read.albums.size());
  velmora::album_list_summary(read.owner_name, read.albums.size());
  velmora::history_entry("http://x/photos/u/", read.owner_name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_page(velmora::utf8_to_text(bytes), velmora::read_album_list_page(bytes));
  check_page(bytes, velmora::scrape_album_page(bytes));
  return 0;
}
