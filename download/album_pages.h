#pragma once
// How the album download reads an album's thumbnail pages and finds its
// photos in them. Pure functions on program text.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// `scheme` ("http://" or "https://") + host + "/photos/" + site_user +
// "/albums/" + album number + "/page" + page + "/?style=thumbnail"; pages
// count from 1.
std::string album_page_address(std::string_view scheme, std::string_view album_site_host, std::string_view site_user,
                               std::int32_t album_number, int page);

// Whether a thumbnail page links to a following page: it holds the next-page
// marker, in exactly this letter case.
bool has_next_page(std::string_view page);

// The photo entries of an album from the text of all its pages: every
// thumbnail address ending "/square.jpg" (any letter case) rewritten to the
// large picture's "/big.jpg", then the text cut at every photo marker.
// Element 0 is the text before the first marker; element k belongs to photo k.
// The number of photos is the element count - 1 (none for an empty list).
std::vector<std::string> photo_chunks_from_pages(std::string_view all_pages);

// The photo entries of an album gathered page by page, as each page arrives,
// so that the pages themselves need not be kept: only the entries so far and
// the raw text of the entry still open at the end of the last page. The
// result is exactly photo_chunks_from_pages of all the pages joined, whatever
// falls on a page boundary.
struct PhotoChunkReader {
  std::vector<std::string> chunks;  // the elements settled so far
  std::string open;                 // the text after the last marker so far, not yet rewritten
  std::size_t searched = 0;         // a character boundary in `open` before which no marker starts
};
void add_album_page(PhotoChunkReader& reader, std::string_view page);
// The elements of all pages added; leaves the reader empty.
std::vector<std::string> finish_photo_chunks(PhotoChunkReader& reader);

// The large picture's address in a photo entry: between the first `src="`
// and the quote after it; empty when there is none.
std::string picture_address(std::string_view chunk);

}  // namespace velmora
