#pragma once
// What the main window's events do, apart from the window itself: the window
// (shell/wx/) and the terminal command only translate their own events into
// these calls. Each hands a subsystem what it works with, and nothing more.
#include <string>

namespace velmora {

struct AppState;

// The virtual key code of Enter and the modifier bits of a key event.
inline constexpr int key_code_enter = 13;
inline constexpr int modifier_ctrl = 1;
inline constexpr int modifier_shift = 2;
inline constexpr int modifier_alt = 4;

// The go button: the album address check of `typed` (the text of url_edit),
// whose scrape remembers a listed address in the history. UI thread.
void open_address(AppState& app, const std::string& typed);

// A key released in url_edit. Enter, whatever the modifiers, runs the album
// address check of the box's text and is reported as handled (true: the box must not see it);
// every other key is passed on (false). UI thread.
bool address_key_up(AppState& app, int key_code, int modifiers);

// A single click on row `row` of album_list (-1: no row): the preview.
void album_clicked(AppState& app, int row);

// A double click on row `row` of album_list (-1: no row): the download of the
// album listed there, its folder dialog opening beside the program.
void album_double_clicked(AppState& app, int row);

// The list's menu item "download every album": each album listed, one folder
// for all, queued one after another.
void download_all_albums(AppState& app);

// The stop control (and Esc in the album list): the running download stops
// and the albums waiting in the queue are dropped.
void stop_download(AppState& app);

// A click on the album gauge: the failures of the last job, each photo with
// its number, address and cause, in a box owned by the window. Nothing
// before the first job has ended.
void show_download_failures(AppState& app);

// The help button: the usage text in a message box owned by the window.
void show_help(AppState& app);

// The help text and its title, as the message box shows them.
inline constexpr const char* help_text = "1.输入相册完整网址\r\n2.单击查看缩略图，双击下载\r\n3.不懂别问我";
inline constexpr const char* help_title = "使用教程";

// The work of the window's initialisation that is not about controls, in its
// order: the history is loaded (which fills the history menu), the download's
// settings are read (its rate cap), then the update check runs (it may ask
// the program to quit). UI thread, before the window
// is shown.
void start_up(AppState& app);

}  // namespace velmora
