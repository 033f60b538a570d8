#pragma once
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "catalogue/album_list_page.h"

namespace velmora {

// What the album catalogue keeps between events.
struct CatalogueState {
  std::mutex mutex;           // guards album_address, site_user and albums
  std::string album_address;  // the address of the last accepted check
  std::string site_user;      // the site user found in it; empty after a rejected address
  // The albums of the last scrape in list order: row k of album_list shows
  // albums[k]. The list control only shows them; clicks read them here.
  std::vector<AlbumEntry> albums;
  std::atomic<bool> scraping{false};  // an album list scrape is running
};

}  // namespace velmora
