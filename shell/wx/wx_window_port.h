#pragma once
// The window interface of the real window, by the threading rule of
// window/window_port.h: a call from another thread is queued to the toolkit's
// loop with CallAfter, and the caller waits on its result.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include "window/window_port.h"

class wxProgressDialog;

namespace velmora {

class MainWindow;
class WindowViews;

// From now on `views` show their queued facts on the UI thread: a view call
// from another thread posts one wake-up to the toolkit's loop and returns at
// once, and the loop shows every fact queued by then. A wake-up that runs
// after `views` are gone does nothing. UI thread.
void deliver_facts_on_ui_thread(WindowViews& views);

class WxWindowPort : public WindowPort {
 public:
  WxWindowPort();
  ~WxWindowPort() override;

  // Before a window is attached (and after it is gone) every operation does
  // nothing and gives its default result.
  void attach(MainWindow* window) { window_ = window; }

  std::string url_text() override;
  void set_url_text(const std::string& text) override;
  void set_enter_enabled(bool enabled) override;
  void set_status_text(const std::string& text) override;
  void set_album_progress(const AlbumProgress& progress) override;
  void put_away_album_gauge() override;
  void delete_all_albums() override;
  void append_albums(const std::vector<AlbumRow>& rows) override;
  void write_preview(const std::string& page) override;
  int message_box(const std::string& text, const std::string& title, MessageBoxButtons buttons,
                  bool owned_by_window) override;
  void quit_program() override;
  void show_progress(const std::string& title, const std::string& text) override;
  void close_progress() override;
  std::optional<std::filesystem::path> choose_folder(const std::string& title,
                                                     const std::filesystem::path& initial) override;
  void set_clipboard_text(const std::string& text) override;
  void set_history_menu(const std::vector<HistoryMenuItem>& items) override;

  // True once quit_program was called (the start-up checks it before the
  // window is first shown).
  bool quit_requested() const { return quit_requested_; }

  // From now on every call returns at once with its default result, and
  // threads waiting for the UI thread give up. UI thread.
  void release_waiting_callers() { exiting_ = true; }

  // Ends the process now: waiting callers are released, the window goes, the
  // process exits with code 0 without waiting for any thread. UI thread.
  [[noreturn]] void end_program();

 private:
  // Runs `work` on the UI thread and hands back its result; `fallback` when
  // the program is ending.
  template <class Work>
  auto on_ui_thread(Work work, decltype(work()) fallback) -> decltype(work());

  MainWindow* window_ = nullptr;
  std::unique_ptr<wxProgressDialog> progress_;  // UI thread only
  std::atomic<bool> exiting_{false};
  std::atomic<bool> quit_requested_{false};
};

}  // namespace velmora
