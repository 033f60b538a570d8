#pragma once
// The facts the core hands the window without waiting for an answer, each as
// it stands, so that the window can queue them and show them later on its
// own thread: nothing in them refers to the caller's frame.
#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "catalogue/album_list_view.h"
#include "download/download_view.h"
#include "window/window_port.h"

namespace velmora {

struct ListStartedFact {
  std::string address;
};
struct AlbumsListedFact {
  std::vector<AlbumEntry> albums;
};
struct ListEndedFact {
  ListOutcome outcome;
};
struct HistoryChangedFact {
  std::vector<HistoryMenuItem> items;
};
struct AlbumsQueuedFact {
  QueuePlace place;
  int albums_added = 0;
};
struct DownloadStartedFact {
  std::filesystem::path album_folder;
};
struct PhotoSavedFact {
  std::int32_t photo_index = 0;
};
struct AlbumProgressFact {
  AlbumProgress progress;
};
struct DownloadEndedFact {
  AlbumResult result;
};

using WindowFact = std::variant<ListStartedFact, AlbumsListedFact, ListEndedFact, HistoryChangedFact, AlbumsQueuedFact,
                                DownloadStartedFact, PhotoSavedFact, AlbumProgressFact, DownloadEndedFact>;

}  // namespace velmora
