#include "catalogue/album_list.h"

#include <algorithm>
#include <mutex>
#include <new>

#include "catalogue/catalogue_state.h"
#include "web/page_request.h"
#include "window/window_port.h"

namespace velmora {

namespace {

// Rows travel to the window a batch at a time: one trip to the UI thread per
// row would cost more than reading the whole page.
constexpr std::size_t rows_per_batch = 256;

void show_albums(CatalogueState& state, WindowPort& window, const std::vector<AlbumEntry>& albums) {
  std::vector<AlbumRow> batch;
  batch.reserve(std::min(rows_per_batch, albums.size()));
  for (std::size_t first = 0; first < albums.size(); first += rows_per_batch) {
    const std::size_t end = std::min(albums.size(), first + rows_per_batch);
    batch.clear();
    {
      // The albums go in before their rows: a row the user can click always
      // has its album.
      std::lock_guard lock(state.mutex);
      state.albums.insert(state.albums.end(), albums.begin() + static_cast<std::ptrdiff_t>(first),
                          albums.begin() + static_cast<std::ptrdiff_t>(end));
    }
    for (std::size_t i = first; i < end; ++i)
      batch.push_back(AlbumRow{albums[i].title, albums[i].album_number, photo_count_text(albums[i].photo_count)});
    window.append_albums(batch);
  }
}

}  // namespace

AlbumListPage show_album_list_page(CatalogueState& state, WindowPort& window, std::string_view page_utf8) {
  AlbumListPage page = read_album_list_page(page_utf8);
  show_albums(state, window, page.albums);
  return page;
}

void scrape_album_list(CatalogueState& state, WindowPort& window, const RememberAddress& remember) {
  // The rows go before their albums: no row is left whose album is gone.
  window.delete_all_albums();
  std::string album_address;
  {
    std::lock_guard lock(state.mutex);
    std::vector<AlbumEntry>().swap(state.albums);
    album_address = state.album_address;
  }

  AlbumListPage page;
  try {
    page = read_album_list_page(fetch_page_bytes(album_address));
  } catch (const std::bad_alloc&) {
    // A page too large to hold lists nothing, like a page that never came.
    page = AlbumListPage{};
  }
  show_albums(state, window, page.albums);

  if (!page.albums.empty() && remember) remember(history_entry(album_address, page.owner_name));
  window.set_status_text(album_list_summary(page.owner_name, page.albums.size()));
  window.set_enter_enabled(true);
  // Cleared only after the button is back, so that no second scrape can start
  // while this one still has a window call to make.
  state.scraping = false;
}

}  // namespace velmora
