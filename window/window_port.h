#pragma once
// The main window's controls: the operations of its controls, the message box
// and quit services, the folder choice and the clipboard. Only the window's
// side of the program drives them: the shell (history, help) and the
// window's front end to the core (shell/window_words/window_views.h), which
// turns the facts the catalogue, the download and the update hand back into
// these operations.
//
// The program drives these operations from the UI thread: the core's facts
// reach them through the window's views, which queue them for the UI thread
// (shell/window_words/window_views.h), so the core never waits on the window.
// A call from another thread is still safe: it is carried onto the UI thread
// and the caller waits for its result. Once the window is closing, every
// call returns at once with its default result, so that no thread waits for
// a loop that will not run again. Texts cross as GBK.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "window/album_progress.h"

namespace velmora {

enum class MessageBoxButtons {
  ok,
  ok_cancel,
  yes_no,  // 是 is the default button, taken by Return; Esc and a close answer 否
};
// message_box results: the pressed button's code minus 1.
inline constexpr int message_box_ok = 0;
inline constexpr int message_box_cancel = 1;
inline constexpr int message_box_yes = 5;
inline constexpr int message_box_no = 6;

struct AlbumRow {
  std::string title;          // column 0
  std::int32_t album_number;  // the row's item value
  std::string count_text;     // column 1
  friend bool operator==(const AlbumRow&, const AlbumRow&) = default;
};

struct HistoryMenuItem {
  std::string text;  // the whole entry: address "|" owner name
  int command_id;    // 13145 + the entry's position
};

class WindowPort {
 public:
  virtual ~WindowPort() = default;

  // url_edit
  virtual std::string url_text() = 0;
  virtual void set_url_text(const std::string& text) = 0;
  // enter_button
  virtual void set_enter_enabled(bool enabled) = 0;
  // status_bar: replaces the whole text of its single part
  virtual void set_status_text(const std::string& text) = 0;

  // The album gauge, its count and the stop control beside the status text:
  // shown from a job's start, moved with each finished or given-up photo,
  // left at the final count at its end (the stop control goes then). The
  // status texts are not touched.
  virtual void set_album_progress(const AlbumProgress& progress) = 0;
  // Gives the gauge's room back to the status text, unless a job runs: the
  // last job's counts are shown no longer.
  virtual void put_away_album_gauge() = 0;

  // album_list: it only shows rows; the catalogue keeps the albums.
  virtual void delete_all_albums() = 0;
  // Appends rows in one trip to the UI thread (title, value and column 1).
  virtual void append_albums(const std::vector<AlbumRow>& rows) = 0;

  // preview_browser: replaces the shown document with `page`.
  virtual void write_preview(const std::string& page) = 0;

  // The message box; owned_by_window makes the main window its owner.
  virtual int message_box(const std::string& text, const std::string& title, MessageBoxButtons buttons,
                          bool owned_by_window) = 0;
  // Asks the UI thread's loop to end; the program then exits as on a close.
  virtual void quit_program() = 0;

  // A box of its own (owned by no window, without buttons) that says `text`
  // under `title` above a moving bar: the sign of life of a long wait that
  // nothing else shows (the update's download runs before the window is).
  // The first call opens it; each further call moves the bar and lets the
  // program's windows redraw. A window that has no such box shows nothing.
  virtual void show_progress(const std::string& /*title*/, const std::string& /*text*/) {}
  // Takes that box away; does nothing when none is open.
  virtual void close_progress() {}

  // The folder dialog, owned by the window, only folders, `initial` selected
  // when it opens. nullopt when the user cancels.
  virtual std::optional<std::filesystem::path> choose_folder(const std::string& title,
                                                             const std::filesystem::path& initial) = 0;
  // Puts `text` on the system clipboard as plain text.
  virtual void set_clipboard_text(const std::string& text) = 0;

  // Replaces the items of history_menu. The window keeps its own copy, so a
  // rebuild never touches a menu that is being shown.
  virtual void set_history_menu(const std::vector<HistoryMenuItem>& items) = 0;
};

}  // namespace velmora
