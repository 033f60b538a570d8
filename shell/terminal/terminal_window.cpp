#include "shell/terminal/terminal_window.h"

#include "shell/cut_text.h"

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
  status_history_.push_back(text);
}

void TerminalWindow::delete_all_albums() {
  std::lock_guard lock(mutex_);
  rows_.clear();
}

int TerminalWindow::append_album(const std::string& title, std::int32_t album_number) {
  std::lock_guard lock(mutex_);
  rows_.push_back(AlbumRow{title, album_number, {}});
  return static_cast<int>(rows_.size()) - 1;
}

void TerminalWindow::set_album_cell(int row, int column, const std::string& text) {
  std::lock_guard lock(mutex_);
  if (row < 0 || row >= static_cast<int>(rows_.size())) return;
  if (column == 0) rows_[static_cast<std::size_t>(row)].title = text;
  if (column == 1) rows_[static_cast<std::size_t>(row)].count_text = text;
}

void TerminalWindow::append_albums(const std::vector<AlbumRow>& rows) {
  std::lock_guard lock(mutex_);
  rows_.insert(rows_.end(), rows.begin(), rows.end());
}

int TerminalWindow::album_count() {
  std::lock_guard lock(mutex_);
  return static_cast<int>(rows_.size());
}

std::int32_t TerminalWindow::album_value(int row) {
  std::lock_guard lock(mutex_);
  if (row < 0 || row >= static_cast<int>(rows_.size())) return 0;
  return rows_[static_cast<std::size_t>(row)].album_number;
}

std::string TerminalWindow::album_cell(int row, int column) {
  std::lock_guard lock(mutex_);
  if (row < 0 || row >= static_cast<int>(rows_.size())) return {};
  const AlbumRow& album = rows_[static_cast<std::size_t>(row)];
  // The list control hands back at most 259 bytes; so does this one, so a
  // long title names the same folder here as in the window.
  return cut_text(column == 0 ? album.title : column == 1 ? album.count_text : std::string(), 259);
}

std::optional<std::filesystem::path> TerminalWindow::choose_folder(const std::string&,
                                                                   const std::filesystem::path&) {
  std::lock_guard lock(mutex_);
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
  if (first >= status_history_.size()) return {};
  return std::vector<std::string>(status_history_.begin() + static_cast<std::ptrdiff_t>(first),
                                  status_history_.end());
}

void TerminalWindow::clear_status_history() {
  std::lock_guard lock(mutex_);
  status_history_.clear();
}

std::vector<AlbumRow> TerminalWindow::rows() {
  std::lock_guard lock(mutex_);
  return rows_;
}

}  // namespace velmora
