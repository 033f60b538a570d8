// The preview page: whatever the album site and the typed address put into
// the card, it adds no markup: the page holds exactly as many raw < > " and '
// as the page of an empty card.
// Arguments: site user, cover address, title, count text, album number.
#include <algorithm>
#include <string>

#include "catalogue/preview_page.h"
#include "fuzz/fuzz_support.h"
#include "text/gbk_text.h"

namespace {

constexpr std::string_view album_host = "album.example.com";
constexpr std::string_view update_host = "update.example.com";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto args = velmora::fuzz::arguments(data, size, 5);
  velmora::PreviewCard card;
  card.site_user = args[0];
  card.cover_url = args[1];
  card.title = args[2];
  card.count_text = args[3];
  card.album_number = velmora::read_number(args[4]);

  velmora::PreviewCard empty_card;
  empty_card.album_number = card.album_number;
  const std::string page = velmora::build_preview_page("http://", album_host, update_host, card);
  const std::string empty_page = velmora::build_preview_page("http://", album_host, update_host, empty_card);
  FUZZ_CHECK(page.starts_with(velmora::preview_page_head("http://", album_host, update_host)));
  for (char markup : {'<', '>', '"', '\''}) {
    FUZZ_CHECK(std::count(page.begin(), page.end(), markup) ==
               std::count(empty_page.begin(), empty_page.end(), markup));
  }
  for (const std::string* text : {&card.site_user, &card.cover_url, &card.title, &card.count_text}) {
    FUZZ_CHECK(velmora::escape_html_text(*text).find_first_of("<>\"'") == std::string::npos);
  }
  return 0;
}
