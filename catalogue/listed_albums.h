#pragma once
// What a click on album_list reads: the listed album of its row, with its
// texts as the list control hands a cell back; and the listed site user, for
// a front end that downloads listed albums without a click. Each read takes
// the catalogue's lock itself, so no caller touches CatalogueState::mutex.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "catalogue/album_list_page.h"

namespace velmora {

struct CatalogueState;

// The list control hands back at most this many bytes of a cell (its reader's
// buffer holds 260 with the end mark), cut between characters.
inline constexpr std::size_t album_cell_limit = 259;
std::string album_cell_text(std::string_view text);

struct ClickedAlbum {
  std::string site_user;  // of the last accepted address; empty after a rejected one
  std::int32_t album_number = 0;
  std::string title;  // column 0, as its cell hands it back
  // Column 1's count, worded by the front end that shows the row; nullopt
  // when the row is not listed, whose cells are empty.
  std::optional<PhotoCount> photo_count;
  std::string cover_url;
};

// Row `row` of album_list. A row that is not (or no longer) listed reads as
// an empty row would: empty texts, album number 0 and no photo count.
ClickedAlbum clicked_album(CatalogueState& state, int row);

// How many rows album_list shows now.
int listed_album_count(CatalogueState& state);

// The site user of the last accepted address (empty after a rejected one):
// whose albums the listed album numbers are.
std::string listed_site_user(CatalogueState& state);

}  // namespace velmora
