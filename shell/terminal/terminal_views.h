#pragma once
// The terminal command as the core's front end: it keeps what the album list
// and the album download hand back, for the command to print in its own
// words. Thread-safe: the scrape and the download call it from their own
// threads.
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/album_list_view.h"
#include "download/download_view.h"

namespace velmora {

class TerminalViews : public AlbumListView, public DownloadView {
 public:
  void list_started(const std::string& address) override;
  void albums_listed(const std::vector<AlbumEntry>& albums) override;
  void list_ended(const ListOutcome& outcome) override;

  void download_started(const std::filesystem::path& album_folder) override;
  void photo_saved(std::int32_t photo_index) override;
  void album_progress(const AlbumProgress& progress) override;
  void download_ended(const AlbumResult& result) override;
  // The command runs one album at a time and never queues one.
  void albums_queued(const QueuePlace&, int) override {}

  std::vector<AlbumEntry> albums();
  std::optional<ListOutcome> list_outcome();

  // Forgets the last download: the next one starts afresh.
  void clear_download();
  AlbumProgress progress();
  // When the latest photo was saved (the epoch before the first).
  std::chrono::steady_clock::time_point last_saved_at();
  std::optional<AlbumResult> download_result();

 private:
  std::mutex mutex_;
  std::vector<AlbumEntry> albums_;
  std::optional<ListOutcome> list_outcome_;
  AlbumProgress progress_;
  std::chrono::steady_clock::time_point last_saved_at_{};
  std::optional<AlbumResult> result_;
};

}  // namespace velmora
