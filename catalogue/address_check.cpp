#include "catalogue/address_check.h"

#include <mutex>
#include <utility>

#include "catalogue/album_address.h"
#include "catalogue/album_list.h"
#include "catalogue/album_list_view.h"
#include "catalogue/catalogue_state.h"
#include "process/background_threads.h"
#include "web/hosts.h"

namespace velmora {

void check_album_address(CatalogueState& state, AlbumListView& view, BackgroundThreads& threads, const Hosts& hosts,
                         const std::string& typed, RememberAddress remember) {
  // Enter released in the box reaches here while the button is locked; a
  // running scrape keeps its address, and no second one starts.
  if (state.scraping || typed.empty()) return;

  CheckedAddress checked = check_address_text(typed, hosts.scheme, hosts.album_site);
  std::string& address = checked.address;
  {
    std::lock_guard lock(state.mutex);
    state.site_user = checked.user;
  }
  if (checked.user.empty()) {
    view.list_ended(ListOutcome{.kind = ListOutcome::Kind::wrong_address, .address = std::move(address)});
    return;
  }
  state.scraping = true;
  view.list_started(address);
  if (!threads.start([&state, &view, address, remember = std::move(remember)] {
        scrape_album_list(state, view, address, remember);
      })) {
    // No thread, no scrape: the button must not stay locked for good.
    state.scraping = false;
    view.list_ended(ListOutcome{.kind = ListOutcome::Kind::not_started, .address = std::move(address)});
  }
}

}  // namespace velmora
