#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "catalogue/album_list_page.h"
#include "catalogue/album_list_view.h"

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

// The middle of that run, from the fetched page to the filled list: reads
// `page_utf8` and appends each album to the listed albums and then hands it
// on, a batch per trip to the view. Returns how many albums it listed.
std::size_t show_album_list_page(CatalogueState& state, AlbumListView& view, std::string_view page_utf8);

}  // namespace velmora
