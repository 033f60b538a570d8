#pragma once
// Reading a site user's album-list page: the owner's name from the page title
// and one AlbumEntry per "<div class=\"Sets\">" block, in page order. Pure text
// work on program text (GBK); the fields are taken verbatim (character
// references stay as they are) and a block missing a field still gives an
// album, with that field empty (the album number 0).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora {

// An album's photo count, from the text between <b> and < of its block. The
// site writes a plain decimal number there, and then the count is that
// number. Any other text stays as the page gave it ("", "1.5", " 7", "012",
// full-width digits, a number beyond 32 bits): it is no number this program
// could write back in its place, and each front end decides what to make of
// it. A count never read is the empty text.
using PhotoCount = std::variant<std::string, std::int32_t>;

// The count for `text`: a number when `text` is ASCII digits only, without a
// leading zero (but "0" itself) and within INT32_MAX, so that the number
// written in decimal is `text` again; else the text itself.
PhotoCount read_photo_count(std::string_view text);

struct AlbumEntry {
  std::string title;          // between title=" and ">
  std::int32_t album_number;  // album_number_in_piece
  std::string cover_url;      // between src=" and "; src_data=" when src is empty
  PhotoCount photo_count;     // read_photo_count of the text between <b> and <
  friend bool operator==(const AlbumEntry&, const AlbumEntry&) = default;
};

// The longest owner name kept, in bytes. The name comes from the page and goes
// into the status line, the history menu and cfg.ini; the site's display names
// are nicknames of a few characters, and 32 Chinese characters leave room for
// any of them while keeping the menu item and the status line one short line.
inline constexpr std::size_t owner_name_limit = 64;

struct AlbumListPage {
  // The title element's text up to its first 的, cut to owner_name_limit bytes
  // between characters; empty when the page has no "<title>" ... "</title>"
  // or no 的 inside it.
  std::string owner_name;
  std::vector<AlbumEntry> albums;
};

// The album number of one album's block: the text between "albums/" and
// "/" of its link's own segment, the one right after "/photos/USER/", read
// as read_number does. A user whose name ends in "albums"
// ("/photos/myalbums/albums/5/") changes nothing. A block with no link of
// that form falls back to the text after its first "albums/".
std::int32_t album_number_in_piece(std::string_view piece);

// The page as program text.
AlbumListPage scrape_album_page(std::string_view page);

// The owner's name on the page (program text), as scrape_album_page reads it:
// the title element's text up to its first 的.
std::string album_list_owner(std::string_view page);

// Each album of the page (program text) as scrape_album_page reads it, handed
// to `take` one at a time in page order and read straight off the page: a
// reader that passes the albums on keeps no copy of the page or of its list.
void for_each_album(std::string_view page, const std::function<void(AlbumEntry album)>& take);

// How many albums scrape_album_page finds on the page, without reading them.
std::size_t album_count(std::string_view page);

// The page as fetched (UTF-8 bytes): converted, then scraped.
AlbumListPage read_album_list_page(std::string_view page_utf8);

}  // namespace velmora
