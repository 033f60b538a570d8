/*
 * Keeps, under one mutex, what the album list and the download report from their own threads, and
 * hands copies back to the command. list_started and clear_download reset their halves, and the
 * other callbacks append or overwrite. Each getter returns a snapshot taken under the lock, so the
 * caller never holds a reference into state another thread is changing.
 */
#include "shell/terminal/terminal_views.h"

namespace velmora {

void TerminalViews::list_started(const std::string&) {
  std::lock_guard lock(mutex_);
  albums_.clear();
  list_outcome_.reset();
}

void TerminalViews::albums_listed(const std::vector<AlbumEntry>& albums) {
  std::lock_guard lock(mutex_);
  // Batches accumulate in arrival order until the next list_started.
  albums_.insert(albums_.end(), albums.begin(), albums.end());
}

void TerminalViews::list_ended(const ListOutcome& outcome) {
  std::lock_guard lock(mutex_);
  list_outcome_ = outcome;
}

void TerminalViews::download_started(const std::filesystem::path&) {
  std::lock_guard lock(mutex_);
  // Only the progress is reset here; last_saved_at_ and result_ keep their values until
  // clear_download.
  progress_ = AlbumProgress{.running = true};
}

void TerminalViews::photo_saved(std::int32_t) {
  std::lock_guard lock(mutex_);
  // The photo's index is not kept; only the time is kept, for the rate on the progress line.
  last_saved_at_ = std::chrono::steady_clock::now();
}

void TerminalViews::album_progress(const AlbumProgress& progress) {
  std::lock_guard lock(mutex_);
  progress_ = progress;
}

void TerminalViews::download_ended(const AlbumResult& result) {
  std::lock_guard lock(mutex_);
  result_ = result;
}

std::vector<AlbumEntry> TerminalViews::albums() {
  std::lock_guard lock(mutex_);
  return albums_;
}

std::optional<ListOutcome> TerminalViews::list_outcome() {
  std::lock_guard lock(mutex_);
  return list_outcome_;
}

void TerminalViews::clear_download() {
  std::lock_guard lock(mutex_);
  progress_ = AlbumProgress{};
  last_saved_at_ = {};
  result_.reset();
}

AlbumProgress TerminalViews::progress() {
  std::lock_guard lock(mutex_);
  return progress_;
}

std::chrono::steady_clock::time_point TerminalViews::last_saved_at() {
  std::lock_guard lock(mutex_);
  return last_saved_at_;
}

std::optional<AlbumResult> TerminalViews::download_result() {
  std::lock_guard lock(mutex_);
  return result_;
}

}  // namespace velmora
