#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "catalogue/album_list_page.h"
#include "web/request_pace.h"

namespace velmora {

// What the album catalogue keeps between events.
struct CatalogueState {
  std::mutex mutex;       // guards site_user and albums
  std::string site_user;  // of the last checked address; empty after a rejected one
  // The albums of the last scrape in list order: row k of the list shows
  // albums[k]. The list control only shows them; clicks read them here.
  std::vector<AlbumEntry> albums;
  std::atomic<bool> scraping{false};  // an album list scrape is running
  // The pace of requests to the album site, shared with the download by the
  // program's composition: the list waits out a hold and keeps the spacing.
  std::shared_ptr<RequestPace> pace = std::make_shared<RequestPace>();
};

}  // namespace velmora
