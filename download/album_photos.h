#pragma once
// The photos of an album as a download would fetch them, without fetching
// any: its thumbnail pages read one after another at the album site's pace,
// as the download job reads them, and for each photo its picture address and
// the file name the download would first try for it. No picture is asked
// for.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "download/download_view.h"
#include "web/page_request.h"
#include "web/request_pace.h"

namespace velmora {

// Why an album page cannot be read, by the one rule for answers; a success
// with no byte of page counts too, and so does a page that did not come
// whole: a cut page would lose its photos and its link to the next page, and
// the album would pass as finished. nullopt: the page can be read.
std::optional<PageFailure> page_failure(int page, const PageAnswer& answer);

struct ListedPhoto {
  std::int32_t index = 0;  // counting from 1, as the download counts photos
  std::string address;     // the large picture's address (program text); empty when its entry names none
  std::string file_name;   // the name the download tries first (UTF-8): five digits and the extension
};

struct AlbumPhotoList {
  std::vector<ListedPhoto> photos;
  int pages_read = 0;
  std::optional<PageFailure> unreadable_page;  // the photos before it are listed
  bool stopped = false;                        // `stop` said yes: the list is cut short
};

// Reads the pages of album `album_number` of `site_user` on `scheme` +
// `album_site_host`, each request taking its turn on `pace`, at most
// `max_pages` of them. `stop` is asked while a request waits or runs.
AlbumPhotoList read_album_photo_list(RequestPace& pace, std::string_view scheme, std::string_view album_site_host,
                                     std::string_view site_user, std::int32_t album_number, int max_pages,
                                     const std::function<bool()>& stop);

}  // namespace velmora
