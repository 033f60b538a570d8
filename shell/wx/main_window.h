#pragma once
// The program's one window: the address box with its history link, the go
// and help buttons, the album list, the preview view and the status bar, laid
// out at fixed places. It turns its toolkit's events into the program's
// handlers and does nothing else; the window interface (wx_window_port.h)
// operates its controls.
#include <wx/frame.h>

#include <functional>
#include <string>
#include <vector>

#include "window/window_port.h"

class wxButton;
class wxGauge;
class wxGenericHyperlinkCtrl;
class wxStaticText;
class wxTextCtrl;

namespace velmora {

struct AppState;
struct PreviewFunctions;
class AlbumListControl;
class WxWindowPort;

class MainWindow : public wxFrame {
 public:
  // Creates the window and every control but the preview view, hidden;
  // binds every event.
  MainWindow(AppState& app, WxWindowPort& port);

  // The preview view starts its web engine's processes, which take longer
  // than the rest of the window together; it is made once the window shows,
  // and goes to the update server's banner then. Does nothing once the view
  // exists. UI thread.
  void create_preview_with_banner();
  // Makes the preview view with the banner as soon as the window has been
  // drawn once (a window that starts minimised makes it when first drawn).
  void create_preview_once_drawn();
  // Writes `page` into the preview view, made now (without the banner) if it
  // is not there yet: a preview asked for before the window made it. Does
  // nothing when there can be no preview view. UI thread.
  void write_preview(const wxString& page);
  // The title and the address of the page the preview view shows; empty
  // while there is none.
  wxString preview_title() const;
  wxString preview_address() const;

  // The controls; a control the toolkit could not create is null.
  wxStaticText* address_label = nullptr;
  wxGenericHyperlinkCtrl* history_link = nullptr;
  wxTextCtrl* url_edit = nullptr;
  wxButton* enter_button = nullptr;
  wxButton* help_button = nullptr;
  AlbumListControl* album_list = nullptr;
  wxWindow* preview_browser = nullptr;  // null until made (see above)
  // In the status bar, right of the status text: the album gauge, its count
  // and the stop control, hidden until a download starts; then the status
  // bar has four fields, else one, so that the list's texts keep the whole
  // bar. A click on the gauge or its count shows the last job's failures.
  wxGauge* album_gauge = nullptr;
  wxButton* stop_button = nullptr;

  // Moves the album gauge, writes its count and shows the stop control while
  // the job runs. UI thread.
  void show_album_progress(const AlbumProgress& progress);
  // Hides the gauge, unless a job runs. UI thread.
  void put_away_album_gauge();

  // Where single and double clicks on album_list go, with the row index (-1:
  // no row): the album preview and the album download.
  std::function<void(int)> album_clicked;
  std::function<void(int)> album_double_clicked;

  // The items history_menu is built from when it opens (the window's own
  // copy: a rebuild never touches a menu that is being shown).
  std::vector<HistoryMenuItem> history_items;

 private:
  void create_controls();
  void create_preview_browser();
  void bind_events();
  void bind_album_list_clicks();
  void show_history_menu();
  void place_album_gauge();
  void lay_out_status_bar(bool with_gauge, const wxString& count);
  void show_album_list_menu(int row);

  AppState& app_;
  WxWindowPort& port_;
  // A single click is reported when the button comes up, with the row under
  // the press; a double click cancels the pending single click.
  bool click_pending_ = false;
  long click_row_ = -1;
  bool job_shown_running_ = false;             // the last progress shown was of a running job
  bool preview_tried_ = false;                 // the preview view was made, or could not be
  const PreviewFunctions* preview_ = nullptr;  // the preview module's, once loaded
  wxWindow* controls_panel_ = nullptr;
};

}  // namespace velmora
