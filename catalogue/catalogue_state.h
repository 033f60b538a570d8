#pragma once
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "catalogue/album_list_page.h"

namespace velmora {

// What the album catalogue keeps between events.
struct CatalogueState {
  std::mutex mutex;       // guards site_user and albums
  std::string site_user;  // of the last checked address; empty after a rejected one
  // The albums of the last scrape in list order: row k of the list shows
  // albums[k]. The list control only shows them; clicks read them here.
  std::vector<AlbumEntry> albums;
  std::atomic<bool> scraping{false};  // an album list scrape is running
};

}  // namespace velmora
