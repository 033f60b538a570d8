#include "shell/wx/main_window.h"

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/hyperlink.h>
#include <wx/iconbndl.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
// Needs the declarations of <wx/hyperlink.h> before it.
#include <wx/generic/hyperlink.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "resources/velmora_icon_16.xpm"
#include "resources/velmora_icon_32.xpm"
#include "resources/velmora_icon_48.xpm"
#include "shell/app_state.h"
#include "shell/events.h"
#include "shell/history.h"
#include "shell/window_words/window_texts.h"
#include "shell/wx/album_list_control.h"
#include "shell/wx/preview_module.h"
#include "shell/wx/wx_text.h"
#include "shell/wx/wx_window_port.h"
#include "update/update_check.h"
#include "update/update_decision.h"

namespace velmora {
namespace {

// The layout is drawn in dialog units; at the window's font one unit is one
// and a half pixels each way.
int du(double units) { return static_cast<int>(std::lround(units * 1.5)); }
wxRect du_rect(double x, double y, double width, double height) { return wxRect(du(x), du(y), du(width), du(height)); }

constexpr int outer_width = 450;
constexpr int inside_height = 326;  // 217 units
constexpr int list_bottom = 55 + 240;

// The status bar's fields while a job's gauge shows: the status text takes
// what the gauge, its count (as wide as its text) and the stop control leave.
// Otherwise the status text has the one field.
constexpr int gauge_field_count = 4;
constexpr int album_gauge_field = 1;
constexpr int album_count_field = 2;
constexpr int stop_field = 3;
constexpr int album_gauge_width = 70;
constexpr int stop_field_width = 48;

}  // namespace

MainWindow::MainWindow(AppState& app, WxWindowPort& port)
    : wxFrame(nullptr, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
              wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLOSE_BOX),
      album_clicked([&app](int row) { velmora::album_clicked(app, row); }),
      album_double_clicked([&app](int row) { velmora::album_double_clicked(app, row); }),
      app_(app),
      port_(port) {
  wxIconBundle icons;
  icons.AddIcon(wxIcon(velmora_icon_48));
  icons.AddIcon(wxIcon(velmora_icon_32));
  icons.AddIcon(wxIcon(velmora_icon_16));
  SetIcons(icons);
  SetTitle(wxString("Velmora") + wxString(current_version));
  create_controls();
  bind_events();

  // The window's inside is 217 units high, status bar included (the
  // toolkit counts the status bar out of the client area); the controls keep
  // their room if the status bar is taller than usual.
  int status_height = GetStatusBar() != nullptr ? GetStatusBar()->GetBestSize().y : 0;
  SetClientSize(outer_width, std::max(inside_height - status_height, list_bottom + 6));
  // The outer width is what counts; any frame the desktop adds comes off the
  // client area.
  SetSize(outer_width, GetSize().y);
  SetMinSize(GetSize());
  SetMaxSize(GetSize());
  Centre(wxBOTH);
}

void MainWindow::create_controls() {
  auto* panel = new wxPanel(this, wxID_ANY);
  controls_panel_ = panel;
  const wxFont gui_font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);

  // The template's own font, kept by the label alone.
  wxRect r = du_rect(12, 15, 27, 10);
  address_label = new wxStaticText(panel, 1001, gbk_to_wx("网址："), r.GetPosition(), r.GetSize(), wxALIGN_LEFT);
  address_label->SetFont(wxFont(wxFontInfo(9).FaceName(gbk_to_wx("宋体"))));

  // Created in the order the user tabs through them: the address box and the
  // two buttons are tab stops, the link, the list and the preview are not.
  r = du_rect(36, 15, 18, 10);
  history_link = new wxGenericHyperlinkCtrl(panel, 1002, gbk_to_wx("历史"), wxString(), r.GetPosition(), r.GetSize(),
                                            wxHL_ALIGN_LEFT | wxBORDER_NONE);
  history_link->SetFont(gui_font);
  history_link->SetBackgroundColour(panel->GetBackgroundColour());
  // A link that opens a menu is never "visited".
  history_link->SetVisitedColour(history_link->GetNormalColour());
  history_link->DisableFocusFromKeyboard();

  r = du_rect(54, 12, 171, 15);
  url_edit = new wxTextCtrl(panel, 1003, wxString(), r.GetPosition(), r.GetSize(), wxBORDER_SUNKEN);
  url_edit->SetFont(gui_font);
  url_edit->SetBackgroundColour(*wxWHITE);

  r = du_rect(231, 12, 33, 15);
  enter_button = new wxButton(panel, 1004, gbk_to_wx("进入"), r.GetPosition(), r.GetSize());
  enter_button->SetFont(gui_font);

  r = du_rect(267, 12, 24, 15);
  help_button = new wxButton(panel, 1006, gbk_to_wx("帮助"), r.GetPosition(), r.GetSize());
  help_button->SetFont(gui_font);

  CreateStatusBar(1);
  GetStatusBar()->SetFont(gui_font);
  SetStatusText(gbk_to_wx("IDC_状态条"));
  album_gauge =
      new wxGauge(GetStatusBar(), wxID_ANY, 1, wxDefaultPosition, wxDefaultSize, wxGA_HORIZONTAL | wxGA_SMOOTH);
  album_gauge->Hide();
  stop_button = new wxButton(GetStatusBar(), wxID_ANY, gbk_to_wx(stop_button_label), wxDefaultPosition, wxDefaultSize,
                             wxBU_EXACTFIT);
  stop_button->SetFont(gui_font);
  stop_button->Hide();
  place_album_gauge();
  GetStatusBar()->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
    place_album_gauge();
    event.Skip();
  });

  album_list = new AlbumListControl(panel, wxPoint(8, 55), wxSize(300, 240));
  album_list->SetFont(gui_font);
  album_list->AppendColumn(gbk_to_wx("相册标题"), wxLIST_FORMAT_LEFT, 200);
  album_list->AppendColumn(gbk_to_wx("图片数量"), wxLIST_FORMAT_LEFT, 70);
  album_list->DisableFocusFromKeyboard();
}

void MainWindow::create_preview_browser() {
  if (preview_tried_) return;
  preview_tried_ = true;
  preview_ = load_preview_module();
  if (preview_ != nullptr) preview_browser = preview_->create(controls_panel_, wxPoint(315, 55), wxSize(120, 240));
}

void MainWindow::create_preview_with_banner() {
  if (preview_tried_) return;
  create_preview_browser();
  // The window does not wait for the banner; a failure shows in the view.
  if (preview_browser != nullptr)
    preview_->load_address(preview_browser, gbk_to_wx(update_page_url(app_.hosts.scheme, app_.hosts.update_site)));
}

void MainWindow::create_preview_once_drawn() {
  auto drawn = std::make_shared<bool>(false);
  controls_panel_->Bind(wxEVT_PAINT, [this, drawn](wxPaintEvent& event) {
    event.Skip();
    if (*drawn) return;
    *drawn = true;
    // After the paint has finished: the web engine takes its time.
    CallAfter([this] { create_preview_with_banner(); });
  });
}

void MainWindow::write_preview(const wxString& page) {
  create_preview_browser();
  if (preview_browser != nullptr) preview_->write_page(preview_browser, page);
}

wxString MainWindow::preview_title() const {
  return preview_browser != nullptr ? preview_->page_title(preview_browser) : wxString();
}

wxString MainWindow::preview_address() const {
  return preview_browser != nullptr ? preview_->page_address(preview_browser) : wxString();
}

void MainWindow::place_album_gauge() {
  wxStatusBar* bar = GetStatusBar();
  wxRect field;
  if (bar->GetFieldsCount() != gauge_field_count) return;
  if (album_gauge != nullptr && bar->GetFieldRect(album_gauge_field, field)) {
    field.Deflate(2, 3);
    album_gauge->SetSize(field);
  }
  if (stop_button != nullptr && bar->GetFieldRect(stop_field, field)) {
    field.Deflate(1, 1);
    stop_button->SetSize(field);
  }
}

void MainWindow::lay_out_status_bar(bool with_gauge, const wxString& count) {
  wxStatusBar* bar = GetStatusBar();
  const wxString text = bar->GetStatusText(0);
  if (with_gauge) {
    const int count_width = std::max(bar->GetTextExtent(count).x + 16, 40);
    // The stop control's room goes back to the status text once the job
    // has ended: the end text is the longest one.
    const int stop_width = stop_button != nullptr && stop_button->IsShown() ? stop_field_width : 0;
    const int widths[gauge_field_count] = {-1, album_gauge_width, count_width, stop_width};
    if (bar->GetFieldsCount() != gauge_field_count) bar->SetFieldsCount(gauge_field_count);
    bar->SetStatusWidths(gauge_field_count, widths);
  } else if (bar->GetFieldsCount() != 1) {
    bar->SetFieldsCount(1);
  }
  bar->SetStatusText(text, 0);
  place_album_gauge();
}

void MainWindow::show_album_progress(const AlbumProgress& progress) {
  if (album_gauge == nullptr) return;
  const wxString count = gbk_to_wx_label(album_progress_text(progress));
  lay_out_status_bar(true, count);
  album_gauge->Show();
  if (progress.total > 0) {
    // A total of pages not all read never fills the bar.
    const int range = progress.total + (progress.pages_complete ? 0 : 1);
    album_gauge->SetRange(range);
    album_gauge->SetValue(std::min(progress.saved + progress.failed + progress.already_there, range));
  } else if (progress.running) {
    album_gauge->Pulse();  // the pages are being read
  } else {
    album_gauge->SetRange(1);
    album_gauge->SetValue(0);  // an album without photos, or none read
  }
  album_gauge->SetToolTip(gbk_to_wx_label(album_gauge_tip(progress)));
  if (stop_button != nullptr && stop_button->IsShown() != progress.running) {
    stop_button->Show(progress.running);
    lay_out_status_bar(true, count);
  }
  SetStatusText(count, album_count_field);
  job_shown_running_ = progress.running;
}

void MainWindow::put_away_album_gauge() {
  if (job_shown_running_ || album_gauge == nullptr) return;
  album_gauge->Hide();
  if (stop_button != nullptr) stop_button->Hide();
  lay_out_status_bar(false, wxString());
}

void MainWindow::bind_events() {
  bind_album_list_clicks();

  history_link->Bind(wxEVT_HYPERLINK, [this](wxHyperlinkEvent&) { show_history_menu(); });

  // Enter is taken on its release, whatever the modifiers; its press does
  // nothing in this window (there is no default button), and Esc neither.
  // A release counts only when its press came to the box too: the Enter that
  // picks a history item or closes a message box is pressed there, and only
  // its release lands here, once the menu or the box has gone.
  auto is_enter = [](const wxKeyEvent& event) {
    return event.GetKeyCode() == WXK_RETURN || event.GetKeyCode() == WXK_NUMPAD_ENTER;
  };
  // The box loses its focus also while the window is being destroyed, after
  // this object's own part is gone: the flag lives with the handlers instead.
  auto enter_pressed_in_box = std::make_shared<bool>(false);
  url_edit->Bind(wxEVT_KEY_DOWN, [enter_pressed_in_box, is_enter](wxKeyEvent& event) {
    if (is_enter(event)) *enter_pressed_in_box = true;
    event.Skip();
  });
  url_edit->Bind(wxEVT_KILL_FOCUS, [enter_pressed_in_box](wxFocusEvent& event) {
    *enter_pressed_in_box = false;
    event.Skip();
  });
  url_edit->Bind(wxEVT_KEY_UP, [this, enter_pressed_in_box, is_enter](wxKeyEvent& event) {
    int key = event.GetKeyCode();
    if (is_enter(event)) {
      if (!*enter_pressed_in_box) return;  // pressed elsewhere: not an Enter in the box
      *enter_pressed_in_box = false;
      key = key_code_enter;
    }
    int modifiers = (event.ControlDown() ? modifier_ctrl : 0) | (event.ShiftDown() ? modifier_shift : 0) |
                    (event.AltDown() ? modifier_alt : 0);
    if (!address_key_up(app_, key, modifiers)) event.Skip();
  });

  enter_button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { open_address(app_, app_.window.url_text()); });
  help_button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { show_help(app_); });

  // Every menu command: the history menu's items carry their ids.
  Bind(wxEVT_MENU, [this](wxCommandEvent& event) { pick_history_item(app_, event.GetId()); });

  stop_button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { stop_download(app_); });
  // The gauge and its count open the last job's failures; after the handler
  // that took the click, as the box is modal.
  album_gauge->Bind(wxEVT_LEFT_UP, [this](wxMouseEvent& event) {
    CallAfter([this] { show_download_failures(app_); });
    event.Skip();
  });
  GetStatusBar()->Bind(wxEVT_LEFT_UP, [this](wxMouseEvent& event) {
    // The gauge may draw without a window of its own, so its clicks come
    // here as well.
    wxStatusBar* bar = GetStatusBar();
    wxRect gauge_rect;
    wxRect count_rect;
    if (album_gauge->IsShown() && bar->GetFieldsCount() == gauge_field_count &&
        bar->GetFieldRect(album_gauge_field, gauge_rect) && bar->GetFieldRect(album_count_field, count_rect) &&
        (gauge_rect.Contains(event.GetPosition()) || count_rect.Contains(event.GetPosition())))
      CallAfter([this] { show_download_failures(app_); });
    event.Skip();
  });
  // Esc while the album list has the focus stops the download; anywhere
  // else it does what it did before (nothing in this window).
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
    if (event.GetKeyCode() == WXK_ESCAPE && stop_button->IsShown()) {
      for (wxWindow* focus = wxWindow::FindFocus(); focus != nullptr; focus = focus->GetParent()) {
        if (focus == album_list) {
          stop_download(app_);
          return;
        }
      }
    }
    event.Skip();
  });

  // Closing ends the program at once, background work or not.
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { port_.end_program(); });
}

void MainWindow::bind_album_list_clicks() {
  // The list's rows live in an inner window of the list; its mouse events are
  // taken there, so a click on the row that is already selected still counts
  // (a selection event would not come). The inner window is the taller of
  // the list's children; the other is the column header.
  wxWindow* rows = nullptr;
  for (wxWindow* child : album_list->GetChildren()) {
    if (rows == nullptr || child->GetSize().y > rows->GetSize().y) rows = child;
  }
  if (rows == nullptr) rows = album_list;

  auto row_at = [this](const wxPoint& point) {
    int flags = 0;
    long row = album_list->HitTest(point, flags);
    return (row >= 0 && (flags & wxLIST_HITTEST_ONITEM) != 0) ? row : -1L;
  };
  // The handlers run after the list has finished with the mouse event (they
  // may open a dialog).
  rows->Bind(wxEVT_LEFT_DOWN, [this, row_at](wxMouseEvent& event) {
    click_pending_ = true;
    click_row_ = row_at(event.GetPosition());
    event.Skip();
  });
  rows->Bind(wxEVT_LEFT_UP, [this](wxMouseEvent& event) {
    if (click_pending_) {
      click_pending_ = false;
      int row = static_cast<int>(click_row_);
      CallAfter([this, row] { album_clicked(row); });
    }
    event.Skip();
  });
  rows->Bind(wxEVT_LEFT_DCLICK, [this, row_at](wxMouseEvent& event) {
    click_pending_ = false;
    int row = static_cast<int>(row_at(event.GetPosition()));
    CallAfter([this, row] { album_double_clicked(row); });
    event.Skip();
  });
  rows->Bind(wxEVT_RIGHT_UP, [this, row_at](wxMouseEvent& event) {
    int row = static_cast<int>(row_at(event.GetPosition()));
    CallAfter([this, row] { show_album_list_menu(row); });
    event.Skip();
  });
}

void MainWindow::show_album_list_menu(int row) {
  if (album_list->GetItemCount() == 0) return;
  enum : int { download_album = 1, download_all = 2 };
  wxMenu menu;
  menu.Append(download_album, gbk_to_wx(download_album_item));
  menu.Enable(download_album, row >= 0);
  menu.Append(download_all, gbk_to_wx(download_all_item));
  // The pick comes back here, not as a menu command of the window (those are
  // the history menu's).
  switch (GetPopupMenuSelectionFromUser(menu)) {
    case download_album: album_double_clicked(row); break;
    case download_all: velmora::download_all_albums(app_); break;
    default: break;
  }
}

void MainWindow::show_history_menu() {
  // The menu is empty on a first run; an empty popup would be a stray box.
  if (history_items.empty()) return;
  wxMenu menu;
  for (const HistoryMenuItem& item : history_items) {
    // "&" would mark a mnemonic and a tab start an accelerator.
    wxString label = gbk_to_wx(item.text);
    label.Replace("&", "&&");
    label.Replace("\t", " ");
    menu.Append(item.command_id, label);
  }
  Raise();
  // At the mouse pointer; a pick arrives as a menu command of the window.
  PopupMenu(&menu);
}

}  // namespace velmora
