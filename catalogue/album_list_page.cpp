#include "catalogue/album_list_page.h"

#include <limits>
#include <utility>

#include "text/cut_text.h"
#include "text/gbk_text.h"
#include "web/decimal_number.h"
#include "web/encoding.h"
#include "web/text_between.h"

namespace velmora {

namespace {

constexpr std::string_view album_marker = "<div class=\"Sets\">";  // starts each album's block
constexpr std::string_view photos_marker = "/photos/";
constexpr std::string_view albums_segment = "/albums/";

AlbumEntry read_album_piece(std::string_view piece) {
  AlbumEntry album;
  // Lazily loaded covers carry their address in src_data only.
  album.cover_url = text_between(piece, "src=\"", "\"");
  if (album.cover_url.empty()) album.cover_url = text_between(piece, "src_data=\"", "\"");
  album.title = text_between(piece, "title=\"", "\">");
  album.album_number = album_number_in_piece(piece);
  album.photo_count = read_photo_count(text_between(piece, "<b>", "<"));
  return album;
}

}  // namespace

PhotoCount read_photo_count(std::string_view text) {
  const LeadingDecimal number = read_leading_decimal(text);
  const bool digits_only = !text.empty() && number.digits == text.size();
  const bool leading_zero = text.size() > 1 && text.front() == '0';
  if (digits_only && !leading_zero && number.value <= std::numeric_limits<std::int32_t>::max())
    return static_cast<std::int32_t>(number.value);
  return std::string(text);
}

std::int32_t album_number_in_piece(std::string_view piece) {
  // Every "/photos/" is looked at: a cover's address may hold one too.
  for (std::size_t at = find_text(piece, photos_marker); at != npos;
       at = find_text(piece, photos_marker, at + photos_marker.size())) {
    const std::size_t user_end = find_text(piece, "/", at + photos_marker.size());
    if (user_end == npos) break;
    const std::string_view rest = piece.substr(user_end);
    if (rest.starts_with(albums_segment)) return read_number(text_between(rest, "albums/", "/"));
  }
  return read_number(text_between(piece, "albums/", "/"));
}

AlbumListPage scrape_album_page(std::string_view page) {
  AlbumListPage result;
  result.owner_name = album_list_owner(page);
  for_each_album(page, [&result](AlbumEntry album) { result.albums.push_back(std::move(album)); });
  return result;
}

// The search stays inside "<title>" ... "</title>", so a title without "的"
// (or a title that never closes) gives no name rather than the page's body.
std::string album_list_owner(std::string_view page) {
  const std::string title = text_between(page, "<title>", "</title>");
  const std::size_t possessive = find_text(title, "的");
  if (possessive == npos) return {};
  return cut_text(std::string_view(title).substr(0, possessive), owner_name_limit);
}

void for_each_album(std::string_view page, const std::function<void(AlbumEntry album)>& take) {
  // The first piece is what precedes the first album block.
  bool first = true;
  for_each_piece(page, album_marker, [&](std::string_view piece) {
    if (!first) take(read_album_piece(piece));
    first = false;
  });
}

std::size_t album_count(std::string_view page) {
  std::size_t pieces = 0;
  for_each_piece(page, album_marker, [&pieces](std::string_view) { ++pieces; });
  return pieces > 0 ? pieces - 1 : 0;
}

AlbumListPage read_album_list_page(std::string_view page_utf8) { return scrape_album_page(utf8_to_text(page_utf8)); }

}  // namespace velmora
