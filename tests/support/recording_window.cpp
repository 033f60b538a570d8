/*
 * Implements the window calls by storing their state under mutex_ and appending each call's name
 * to calls_, in order. Tests queue answers for message boxes and folder dialogs beforehand, read
 * copies of the state through the getters, and block in wait_until until a condition holds.
 */
#include "support/recording_window.h"

#include <condition_variable>

namespace velmora::testing {

// Callers must hold mutex_, which is the only guard of calls_; the notify wakes wait_until.
void RecordingWindow::record(const char* name) {
  calls_.emplace_back(name);
  changed_.notify_all();
}

// Reads are not recorded in calls_.
std::string RecordingWindow::url_text() {
  std::lock_guard lock(mutex_);
  return url_;
}
void RecordingWindow::set_url_text(const std::string& text) {
  std::lock_guard lock(mutex_);
  url_ = text;
  record("set_url_text");
}
void RecordingWindow::set_enter_enabled(bool enabled) {
  std::lock_guard lock(mutex_);
  enter_enabled_ = enabled;
  record(enabled ? "enable_enter" : "disable_enter");
}
void RecordingWindow::set_status_text(const std::string& text) {
  std::lock_guard lock(mutex_);
  status_ = text;
  // Every text is kept in order, repeats included, while status_ holds the last.
  status_history_.push_back(text);
  record("set_status_text");
}
void RecordingWindow::put_away_album_gauge() {
  std::lock_guard lock(mutex_);
  record("put_away_album_gauge");
}
void RecordingWindow::delete_all_albums() {
  std::lock_guard lock(mutex_);
  rows_.clear();
  record("delete_all_albums");
}
void RecordingWindow::append_albums(const std::vector<AlbumRow>& rows) {
  std::lock_guard lock(mutex_);
  rows_.insert(rows_.end(), rows.begin(), rows.end());
  record("append_albums");
}
void RecordingWindow::show_progress(const std::string& title, const std::string& text) {
  std::lock_guard lock(mutex_);
  // Every progress shown is kept; progress_open_ tracks only whether the last one is still open.
  progress_shown_.emplace_back(title, text);
  progress_open_ = true;
  record("show_progress");
}
void RecordingWindow::close_progress() {
  std::lock_guard lock(mutex_);
  progress_open_ = false;
  record("close_progress");
}
std::vector<std::pair<std::string, std::string>> RecordingWindow::progress_shown() const {
  std::lock_guard lock(mutex_);
  return progress_shown_;
}
bool RecordingWindow::progress_open() const {
  std::lock_guard lock(mutex_);
  return progress_open_;
}
void RecordingWindow::write_preview(const std::string& page) {
  std::lock_guard lock(mutex_);
  preview_ = page;
  record("write_preview");
}
int RecordingWindow::message_box(const std::string& text, const std::string& title, MessageBoxButtons buttons,
                                 bool owned_by_window) {
  std::lock_guard lock(mutex_);
  message_boxes_.push_back(MessageBoxCall{text, title, buttons, owned_by_window});
  record("message_box");
  // With no queued answer, yes_no boxes get message_box_yes and all others message_box_ok; queued
  // answers are used first in, first out whatever the buttons.
  if (message_box_answers_.empty()) return buttons == MessageBoxButtons::yes_no ? message_box_yes : message_box_ok;
  int answer = message_box_answers_.front();
  message_box_answers_.pop_front();
  return answer;
}
void RecordingWindow::quit_program() {
  std::lock_guard lock(mutex_);
  quit_ = true;
  record("quit_program");
}
std::optional<std::filesystem::path> RecordingWindow::choose_folder(const std::string& title,
                                                                    const std::filesystem::path& initial) {
  std::lock_guard lock(mutex_);
  folder_dialogs_.emplace_back(title, initial);
  record("choose_folder");
  // An empty queue answers nullopt; a queued nullopt answers the same.
  if (folder_answers_.empty()) return std::nullopt;
  auto answer = folder_answers_.front();
  folder_answers_.pop_front();
  return answer;
}
void RecordingWindow::set_clipboard_text(const std::string& text) {
  std::lock_guard lock(mutex_);
  clipboard_ = text;
  record("set_clipboard_text");
}
void RecordingWindow::set_history_menu(const std::vector<HistoryMenuItem>& items) {
  std::lock_guard lock(mutex_);
  history_ = items;
  record("set_history_menu");
}

void RecordingWindow::answer_message_boxes(std::vector<int> answers) {
  std::lock_guard lock(mutex_);
  // Replaces any answers still queued rather than adding to them.
  message_box_answers_.assign(answers.begin(), answers.end());
}
void RecordingWindow::answer_folder_dialogs(std::vector<std::optional<std::filesystem::path>> answers) {
  std::lock_guard lock(mutex_);
  folder_answers_.assign(answers.begin(), answers.end());
}

bool RecordingWindow::enter_enabled() const {
  std::lock_guard lock(mutex_);
  return enter_enabled_;
}
std::string RecordingWindow::status_text() const {
  std::lock_guard lock(mutex_);
  return status_;
}
void RecordingWindow::set_album_progress(const AlbumProgress& progress) {
  std::lock_guard lock(mutex_);
  album_progress_history_.push_back(progress);
  record("set_album_progress");
}
std::vector<AlbumProgress> RecordingWindow::album_progress_history() const {
  std::lock_guard lock(mutex_);
  return album_progress_history_;
}
std::vector<std::string> RecordingWindow::status_history() const {
  std::lock_guard lock(mutex_);
  return status_history_;
}
std::vector<AlbumRow> RecordingWindow::rows() const {
  std::lock_guard lock(mutex_);
  return rows_;
}
std::string RecordingWindow::preview() const {
  std::lock_guard lock(mutex_);
  return preview_;
}
std::string RecordingWindow::clipboard() const {
  std::lock_guard lock(mutex_);
  return clipboard_;
}
std::vector<HistoryMenuItem> RecordingWindow::history_menu() const {
  std::lock_guard lock(mutex_);
  return history_;
}
std::vector<MessageBoxCall> RecordingWindow::message_boxes() const {
  std::lock_guard lock(mutex_);
  return message_boxes_;
}
std::vector<std::pair<std::string, std::filesystem::path>> RecordingWindow::folder_dialogs() const {
  std::lock_guard lock(mutex_);
  return folder_dialogs_;
}
bool RecordingWindow::quit_requested() const {
  std::lock_guard lock(mutex_);
  return quit_;
}
std::vector<std::string> RecordingWindow::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

bool RecordingWindow::wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition runs with mutex_ released, since it usually calls getters that lock it, and a
  // second lock from the same thread would deadlock.
  while (!condition()) {
    std::unique_lock lock(mutex_);
    // Each wait lasts at most 50 ms, so conditions that change without a record() call are still
    // seen: a 1 s timeout with no notifications checks about 20 times.
    if (changed_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() +
                                                         std::chrono::milliseconds(50))) == std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= deadline) {
      // Unlocked before the final check, for the same reason as in the loop.
      lock.unlock();
      return condition();
    }
  }
  return true;
}

}  // namespace velmora::testing
