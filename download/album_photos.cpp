/*
 * Decides whether an album page's answer can be read, and lists an album's photos without fetching
 * any. read_album_photo_list asks for pages one at a time through the pace, feeds each readable
 * page to a PhotoChunkReader, and ends on a stop, the page limit, an unreadable page or a page
 * with no next link; it then builds each photo's address and file name from the chunks. The
 * download job applies the same page_failure to its own pages.
 */
#include "download/album_photos.h"

#include <chrono>
#include <thread>

#include "download/album_pages.h"
#include "download/photo_names.h"
#include "web/encoding.h"
#include "web/paced_page.h"

namespace velmora {

std::optional<PageFailure> page_failure(int page, const PageAnswer& answer) {
  // The failure carries the page and the answer's status from the start; each case below only sets
  // its cause.
  PageFailure failure{.page = page, .http_status = answer.head.status};
  switch (answer.verdict()) {
    case AnswerVerdict::no_answer:
      // Nothing came: the transfer's cause says why, when it has one.
      failure.cause = answer.whole() ? FailureCause::no_answer : answer.transport;
      return failure;
    case AnswerVerdict::error_status: failure.cause = FailureCause::error_status; return failure;
    case AnswerVerdict::good: break;
  }
  // A good status alone does not make a page readable: a transfer cut short keeps the transport's
  // cause.
  if (!answer.whole()) {
    failure.cause = answer.transport;
    return failure;
  }
  if (!answer.body.empty()) return std::nullopt;
  failure.cause = FailureCause::empty_body;
  return failure;
}

AlbumPhotoList read_album_photo_list(RequestPace& pace, std::string_view scheme, std::string_view album_site_host,
                                     std::string_view site_user, std::int32_t album_number, int max_pages,
                                     const std::function<bool()>& stop) {
  // Waits in short steps, so that a stop is seen within a tenth of a second.
  const auto wait_until = [&stop](RequestPace::Clock::time_point start) {
    constexpr auto step = std::chrono::milliseconds(100);
    for (;;) {
      if (stop()) return false;
      const auto now = RequestPace::Clock::now();
      if (now >= start) return true;
      std::this_thread::sleep_for(std::min<RequestPace::Clock::duration>(start - now, step));
    }
  };
  AlbumPhotoList list;
  PhotoChunkReader reader;
  for (int page = 1;; ++page) {
    // With max_pages 3, a third page that still links onward brings the loop here at page 4, and
    // the failure names page 3, the limit.
    if (page > max_pages) {
      list.unreadable_page = PageFailure{.page = max_pages, .cause = FailureCause::too_many_pages};
      break;
    }
    PageAnswer answer = request_paced_page(
        pace,
        PageRequest{.url = album_page_address(scheme, album_site_host, site_user, album_number, page), .cut = stop},
        wait_until);
    // A stop reads no further pages, but the photos of the pages already read are still listed
    // below.
    if (answer.transport == FailureCause::stopped) {
      list.stopped = true;
      break;
    }
    list.unreadable_page = page_failure(page, answer);
    if (list.unreadable_page) break;
    ++list.pages_read;
    std::string text = utf8_to_text(answer.body);
    // The raw answer is let go before the page is added, so only one page's text is held at a
    // time.
    answer = PageAnswer{};
    add_album_page(reader, text);
    if (!has_next_page(text)) break;
  }
  const std::vector<std::string> chunks = finish_photo_chunks(reader);
  // Element 0 is the text before the first marker, so photos count from 1, as the download counts
  // them.
  for (std::size_t i = 1; i < chunks.size(); ++i) {
    ListedPhoto photo{.index = static_cast<std::int32_t>(i), .address = picture_address(chunks[i])};
    photo.file_name = photo_base_name(photo.index) + picture_extension(photo.address);
    list.photos.push_back(std::move(photo));
  }
  return list;
}

}  // namespace velmora
