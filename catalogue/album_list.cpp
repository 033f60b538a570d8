#include "catalogue/album_list.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include "catalogue/catalogue_state.h"
#include "web/encoding.h"
#include "web/paced_page.h"
#include "web/page_request.h"

namespace velmora {

namespace {

// Albums travel to the view a batch at a time: one trip to the UI thread per
// album would cost more than reading the whole page, and each trip lets the
// window take in its rows (and redraw) once.
constexpr std::size_t albums_per_batch = 2048;

// Hands the albums over to the catalogue (moved, not copied: a page of
// 100,000 albums would otherwise be held twice) and shows them a batch at a
// time. `albums` is left empty.
void show_albums(CatalogueState& state, AlbumListView& view, std::vector<AlbumEntry>& albums) {
  for (std::size_t first = 0; first < albums.size(); first += albums_per_batch) {
    const auto begin = albums.begin() + static_cast<std::ptrdiff_t>(first);
    const auto end = albums.begin() + static_cast<std::ptrdiff_t>(std::min(albums.size(), first + albums_per_batch));
    // The view's copy is made before the albums move on.
    std::vector<AlbumEntry> batch(begin, end);
    {
      // The albums go in before they are shown: a row the user can click
      // always has its album.
      std::lock_guard lock(state.mutex);
      if (first == 0) state.albums.reserve(state.albums.size() + albums.size());
      state.albums.insert(state.albums.end(), std::make_move_iterator(begin), std::make_move_iterator(end));
    }
    view.albums_listed(batch);
  }
  std::vector<AlbumEntry>().swap(albums);
}

// Fetches the list page in the site's pace (a refusal waits out its hold and
// asks again); the outcome's status and cause say how it went, and its kind
// when there is no page to read. The page is program text, converted where
// it arrived.
std::optional<std::string> fetch_list_text(RequestPace& pace, const std::string& address, ListOutcome& outcome) {
  PageAnswer answer = request_paced_page(pace, PageRequest{.url = address}, [](RequestPace::Clock::time_point start) {
    std::this_thread::sleep_until(start);
    return true;
  });
  outcome.http_status = answer.head.status;
  switch (answer.verdict()) {
    case AnswerVerdict::no_answer:
      // Nothing came: the transfer's cause says why, when it has one.
      outcome.kind = ListOutcome::Kind::unread;
      outcome.cause = answer.whole() ? FailureCause::no_answer : answer.transport;
      return std::nullopt;
    case AnswerVerdict::error_status:
      outcome.kind = ListOutcome::Kind::unread;
      outcome.cause = FailureCause::error_status;
      return std::nullopt;
    case AnswerVerdict::good: break;
  }
  if (!answer.whole()) {
    // A page too large to keep, or one cut short: what came of it would
    // list some albums as if they were all, and be remembered.
    outcome.kind = ListOutcome::Kind::unread;
    outcome.cause = answer.transport;
    return std::nullopt;
  }
  utf8_to_text_in_place(answer.body);
  return std::move(answer.body);
}

// Fetches and reads the list page; the outcome's kind, status and cause say
// how it went.
AlbumListPage read_list(RequestPace& pace, const std::string& address, ListOutcome& outcome) {
  const std::optional<std::string> text = fetch_list_text(pace, address, outcome);
  if (!text) return {};
  AlbumListPage page = scrape_album_page(*text);
  outcome.kind = page.albums.empty() ? ListOutcome::Kind::no_album : ListOutcome::Kind::listed;
  return page;
}

}  // namespace

std::size_t show_album_list_page(CatalogueState& state, AlbumListView& view, std::string_view page_utf8) {
  AlbumListPage page = read_album_list_page(page_utf8);
  const std::size_t listed = page.albums.size();
  show_albums(state, view, page.albums);
  return listed;
}

ListedPage fetch_album_list(RequestPace& pace, const std::string& address) {
  ListedPage listed;
  ListOutcome& outcome = listed.outcome;
  outcome.address = address;
  try {
    if (std::optional<std::string> text = fetch_list_text(pace, address, outcome)) {
      outcome.owner_name = album_list_owner(*text);
      outcome.album_count = album_count(*text);
      outcome.kind = outcome.album_count == 0 ? ListOutcome::Kind::no_album : ListOutcome::Kind::listed;
      if (outcome.album_count > 0) listed.text = std::move(*text);
    }
  } catch (const std::bad_alloc&) {
    // As in the scrape: a page too large to hold lists nothing.
    listed.text.clear();
    outcome.owner_name.clear();
    outcome.album_count = 0;
    outcome.kind = ListOutcome::Kind::unread;
    outcome.cause = FailureCause::too_large;
  }
  return listed;
}

ListOutcome scrape_album_list(CatalogueState& state, AlbumListView& view, const std::string& address,
                              const RememberAddress& remember) {
  {
    // The view let its rows go before the scrape started: no row is left
    // whose album is gone.
    std::lock_guard lock(state.mutex);
    std::vector<AlbumEntry>().swap(state.albums);
  }

  ListOutcome outcome{.address = address};
  AlbumListPage page;
  try {
    page = read_list(*state.pace, address, outcome);
  } catch (const std::bad_alloc&) {
    // A page too large to hold lists nothing, like a page that never came.
    page = AlbumListPage{};
    outcome.kind = ListOutcome::Kind::unread;
    outcome.cause = FailureCause::too_large;
  }
  outcome.owner_name = page.owner_name;
  outcome.album_count = page.albums.size();
  show_albums(state, view, page.albums);

  if (outcome.album_count > 0 && remember) remember(address, page.owner_name);
  view.list_ended(outcome);
  // Cleared only after the view has the end, so that no second scrape can
  // start while this one still has a call to make.
  state.scraping = false;
  return outcome;
}

}  // namespace velmora
