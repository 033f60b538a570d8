/*
 * Reads of the catalogue state for clicks and counts. Each read holds the state's mutex only for
 * its own duration and returns values, so no caller keeps a reference into the album vector once
 * the lock is released.
 */
#include "catalogue/listed_albums.h"

#include <mutex>

#include "catalogue/catalogue_state.h"
#include "text/cut_text.h"

namespace velmora {

std::string album_cell_text(std::string_view text) { return cut_text(text, album_cell_limit); }

ClickedAlbum clicked_album(CatalogueState& state, int row) {
  ClickedAlbum album;
  std::lock_guard lock(state.mutex);
  album.site_user = state.site_user;
  // A new scrape may have emptied the list since the click was made.
  if (row < 0 || static_cast<std::size_t>(row) >= state.albums.size()) return album;
  const AlbumEntry& entry = state.albums[static_cast<std::size_t>(row)];
  album.album_number = entry.album_number;
  // The title is cut as the list cell hands it back, so the preview shows what the row shows; the
  // cover address is not cut.
  album.title = album_cell_text(entry.title);
  album.photo_count = entry.photo_count;
  album.cover_url = entry.cover_url;
  return album;
}

int listed_album_count(CatalogueState& state) {
  std::lock_guard lock(state.mutex);
  return static_cast<int>(state.albums.size());
}

std::string listed_site_user(CatalogueState& state) {
  std::lock_guard lock(state.mutex);
  return state.site_user;
}

}  // namespace velmora
