#pragma once
namespace velmora {

struct CatalogueState;
struct Hosts;
class WindowPort;

// A single click on row `row` of album_list (-1: no row): the album's preview
// card goes to the clipboard and into the preview view. UI thread.
void show_album_preview(CatalogueState& state, WindowPort& window, const Hosts& hosts, int row);

}  // namespace velmora
