#pragma once
#include <string>

#include "catalogue/album_list.h"

namespace velmora {

class AlbumListView;
class BackgroundThreads;
struct CatalogueState;
struct Hosts;

// The user asks to open `typed` (the address box's text: the go button, or
// Enter released in the box). An empty text does nothing. Otherwise the text
// is completed with the build's scheme (Hosts::scheme) when it holds none; an album-list address
// starts the album list scrape on a thread of `threads`, handing it
// `remember`, and any other text ends at once as a wrong address. UI thread;
// returns at once. Ignored while a scrape runs.
void check_album_address(CatalogueState& state, AlbumListView& view, BackgroundThreads& threads, const Hosts& hosts,
                         const std::string& typed, RememberAddress remember);

}  // namespace velmora
