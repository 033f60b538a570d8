#pragma once
// Runs the real main window inside a test process, so that tests can use the
// window interface exactly as the catalogue, download and update code do (from
// the UI thread and from threads of their own) and check what the window then
// shows. The calling thread becomes the UI thread. Free of toolkit types, so
// tests need no toolkit headers.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "window/window_port.h"

namespace velmora {

struct AppState;
class WxWindowPort;

// Starts the toolkit on the calling thread; false when there is no display.
bool start_window_toolkit();

class WindowHarness {
 public:
  // Builds the main window for `app` (whose window is `port`) and shows it.
  WindowHarness(AppState& app, WxWindowPort& port);
  ~WindowHarness();
  WindowHarness(const WindowHarness&) = delete;
  WindowHarness& operator=(const WindowHarness&) = delete;

  // Runs `work` on a thread of its own while this thread handles the
  // window's events; returns when `work` has returned.
  void run_on_other_thread(const std::function<void()>& work);
  // Handles the window's events until `done` holds or `timeout_ms` passed;
  // false on time-out.
  bool process_events_until(const std::function<bool()>& done, int timeout_ms);

  // Sends album_list's single and double clicks (row index, -1: no row) to
  // these instead of the album preview and the album download.
  void route_album_clicks(std::function<void(int)> clicked, std::function<void(int)> double_clicked);
  // Clicks (once, or twice in quick succession) with the X server's own
  // pointer on row `row` of album_list, or on its empty area below the rows
  // when `row` is -1, and handles the events that follow for a moment.
  void click_album_list(int row, bool double_click);

  // What a message box showed: its title and the labels of its buttons
  // (GBK; empty when it has no such button; the folder dialog's choosing
  // button is its accept_label).
  struct SeenMessageBox {
    std::string title;
    std::string ok_label;
    std::string cancel_label;
    std::string yes_label;
    std::string no_label;
    std::string accept_label;
  };
  // Presses a key while album_list has the focus (after a click on it), as
  // a user would: a letter, or one of the moving keys.
  enum class ListKey { down, up, home, end };
  void press_in_album_list(ListKey key);
  void type_in_album_list(char letter);
  // The first selected row of album_list; -1 when none is.
  int selected_album_row() const;

  // Answers the next message box the program opens as a user would: once it
  // is on the screen, `seen` gets what it shows, then its OK button (its
  // Cancel button when `press_ok` is false) is clicked. Events must be
  // handled meanwhile (a message box shown on this thread handles them).
  void answer_next_message_box(bool press_ok, std::function<void(const SeenMessageBox&)> seen);
  // The same for any answer, and for the folder dialog (`folder_dialog`):
  // the button of `answer` is clicked, or for `escape` the dialog is closed
  // as the Esc key closes it.
  enum class Answer { ok, cancel, yes, no, accept, escape };
  void answer_next_dialog(Answer answer, bool folder_dialog, std::function<void(const SeenMessageBox&)> seen);

  // The titles (GBK) of the program's windows on the screen other than the
  // main window and message boxes: the progress box, for one.
  std::vector<std::string> other_window_titles() const;

  // What the window shows now.
  std::string status_text() const;
  // The album gauge beside it: whether it is shown, its value and range, and
  // the count written beside it (GBK).
  struct AlbumGauge {
    bool shown = false;
    int value = 0;
    int range = 0;
    std::string count;  // empty while the count's field is not there
    int fields = 1;     // the status bar's fields: 1 for the status text alone
    bool stop_shown = false;
  };
  AlbumGauge album_gauge() const;
  // album_list's rows: column 0, the item value, column 1 (GBK).
  std::vector<AlbumRow> album_rows() const;
  bool enter_enabled() const;
  std::vector<HistoryMenuItem> history_items() const;
  std::string clipboard_text() const;  // GBK
  // The title of the page the preview shows (GBK).
  std::string preview_title() const;
  // Whether the preview view has been made (the window makes it at the first
  // preview, or once it is drawn), and the address it shows (UTF-8).
  bool preview_made() const;
  std::string preview_address() const;
  // Asks the window to make the preview view with the banner once it has
  // been drawn, as the program does when it shows the window, and draws it.
  void make_preview_once_drawn();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora
