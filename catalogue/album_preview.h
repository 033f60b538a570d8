#pragma once
namespace velmora {

struct CatalogueState;
struct Hosts;
class PreviewView;

// A single click on row `row` of album_list (-1: no row): the album's preview
// page goes to the view (the window puts it on the clipboard and
// into the preview view). UI thread.
void show_album_preview(CatalogueState& state, PreviewView& view, const Hosts& hosts, int row);

}  // namespace velmora
