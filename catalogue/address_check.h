#pragma once
#include "catalogue/album_list.h"

namespace velmora {

class BackgroundThreads;
struct CatalogueState;
struct Hosts;
class WindowPort;

// The user asks to open the address in url_edit (the go button, or Enter
// released in the box). Starts the album list scrape for an accepted address
// on a thread of `threads`, handing it `remember`; writes "网址有误" for a
// rejected one. UI thread; returns at once.
void check_album_address(CatalogueState& state, WindowPort& window, BackgroundThreads& threads, const Hosts& hosts,
                         RememberAddress remember);

}  // namespace velmora
