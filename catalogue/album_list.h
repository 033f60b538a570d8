#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "catalogue/album_list_page.h"

namespace velmora {

struct CatalogueState;
class WindowPort;

// Keeps a listed address in the address history (the shell owns the
// history); called with the entry that history_entry makes.
using RememberAddress = std::function<void(const std::string& entry)>;

// The album list scrape of an accepted address, run on its own thread (started
// by check_album_address with enter_button disabled): empties album_list and
// the listed albums, fetches and reads album_address, fills both in step,
// remembers the address when at least one album was listed, writes the
// summary status and gives enter_button back, whatever happened.
void scrape_album_list(CatalogueState& state, WindowPort& window, const RememberAddress& remember);

// The middle of that run, from the fetched page to the filled list: reads
// `page_utf8` and appends each album to the listed albums and then its row,
// a batch of rows per trip to the window. Returns what the page held.
AlbumListPage show_album_list_page(CatalogueState& state, WindowPort& window, std::string_view page_utf8);

}  // namespace velmora
