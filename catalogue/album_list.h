#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "catalogue/album_list_page.h"
#include "catalogue/album_list_view.h"
#include "web/request_pace.h"

namespace velmora {

struct CatalogueState;

// Keeps a listed address in the address history (the shell owns the history
// and its format); called with the address and the owner's name.
using RememberAddress = std::function<void(const std::string& address, const std::string& owner_name)>;

// The album list scrape of the accepted `address`, run on its own thread
// (started by check_album_address after view.list_started): empties the
// listed albums, fetches and reads the page, keeps each album and hands it to
// the view, remembers the address when at least one album was listed, and
// ends with view.list_ended, whatever happened. An answer that is not good
// (judge_answer) lists nothing. Returns the outcome it handed on.
ListOutcome scrape_album_list(CatalogueState& state, AlbumListView& view, const std::string& address,
                              const RememberAddress& remember);

// The list page of an accepted address, as program text, with how its
// request went.
struct ListedPage {
  // What scrape_album_list would hand on for the same answer: listed or
  // no_album for a page that came whole, with its owner's name and album
  // count, or why there is no page.
  ListOutcome outcome;
  std::string text;  // the page when the outcome is `listed`; empty otherwise
};

// The scrape's request alone, for a front end that reads the albums off the
// page itself and keeps none (the terminal's listing prints each as it reads
// it): fetches the list page of the accepted `address` in the site's pace and
// judges the answer as scrape_album_list does, then turns the page into
// program text in the memory it arrived in, so that no second copy of it is
// ever held. Keeps nothing in the catalogue, tells no view and remembers
// nothing. Blocks for the whole request: a front end runs it on a thread.
ListedPage fetch_album_list(RequestPace& pace, const std::string& address);

// The middle of that run, from the fetched page to the filled list: reads
// `page_utf8` and appends each album to the listed albums and then hands it
// on, a batch per trip to the view. Returns how many albums it listed.
std::size_t show_album_list_page(CatalogueState& state, AlbumListView& view, std::string_view page_utf8);

}  // namespace velmora
