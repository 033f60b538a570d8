/*
 * Stands in for a window with plain fields behind one mutex. The setters the core calls store into
 * those fields, and the command reads them back as copies. set_status_text appends rather than
 * replaces, so a reader can poll status_history with the number of entries it has already read and
 * get only the new ones. clear_status_history empties the list, after which counting starts again
 * from 0.
 */
#include "shell/terminal/terminal_window.h"

namespace velmora {

std::string TerminalWindow::url_text() {
  std::lock_guard lock(mutex_);
  return url_;
}

void TerminalWindow::set_url_text(const std::string& text) {
  std::lock_guard lock(mutex_);
  url_ = text;
}

void TerminalWindow::set_enter_enabled(bool enabled) {
  std::lock_guard lock(mutex_);
  enter_enabled_ = enabled;
}

void TerminalWindow::set_status_text(const std::string& text) {
  std::lock_guard lock(mutex_);
  // Each text is kept; none replaces an earlier one.
  status_history_.push_back(text);
}

void TerminalWindow::set_album_progress(const AlbumProgress& progress) {
  std::lock_guard lock(mutex_);
  album_progress_ = progress;
}

void TerminalWindow::delete_all_albums() {
  std::lock_guard lock(mutex_);
  rows_.clear();
}

void TerminalWindow::append_albums(const std::vector<AlbumRow>& rows) {
  std::lock_guard lock(mutex_);
  rows_.insert(rows_.end(), rows.begin(), rows.end());
}

std::optional<std::filesystem::path> TerminalWindow::choose_folder(const std::string&, const std::filesystem::path&) {
  std::lock_guard lock(mutex_);
  // Returns whatever answer_folder_dialogs_with last set; the title and the initial folder are
  // ignored.
  return folder_;
}

void TerminalWindow::answer_folder_dialogs_with(std::filesystem::path folder) {
  std::lock_guard lock(mutex_);
  folder_ = std::move(folder);
}

bool TerminalWindow::enter_enabled() {
  std::lock_guard lock(mutex_);
  return enter_enabled_;
}

std::vector<std::string> TerminalWindow::status_history(std::size_t first) {
  std::lock_guard lock(mutex_);
  // With 3 entries, first = 3 (or more) gives an empty list, and first = 1 gives entries 1 and 2.
  if (first >= status_history_.size()) return {};
  return std::vector<std::string>(status_history_.begin() + static_cast<std::ptrdiff_t>(first), status_history_.end());
}

AlbumProgress TerminalWindow::album_progress() {
  std::lock_guard lock(mutex_);
  return album_progress_;
}

void TerminalWindow::clear_status_history() {
  std::lock_guard lock(mutex_);
  status_history_.clear();
  album_progress_ = AlbumProgress{};
}

std::vector<AlbumRow> TerminalWindow::rows() {
  std::lock_guard lock(mutex_);
  return rows_;
}

}  // namespace velmora
