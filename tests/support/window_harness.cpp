/*
 * Drives the real wx main window from test code: builds it on the calling thread, pumps events
 * through its own event loop, and reads controls back as GBK strings. Message boxes and folder
 * dialogs are native GTK dialogs outside wx's window list, so a timer started before the box opens
 * finds the visible one through GTK functions looked up with dlsym, then clicks the requested
 * button. Input goes through wxUIActionSimulator, followed by a short spell of event handling so
 * its effects land before the test reads the state.
 */
#include "support/window_harness.h"

#include <dlfcn.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/evtloop.h>
#include <wx/gauge.h>
#include <wx/listctrl.h>
#include <wx/statusbr.h>
#include <wx/timer.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "shell/app_state.h"
#include "shell/wx/album_list_control.h"
#include "shell/wx/main_window.h"
#include "shell/wx/wx_text.h"
#include "shell/wx/wx_window_port.h"

namespace velmora {

bool start_window_toolkit() {
  // Static so they outlive this call, as the toolkit keeps hold of argc and argv.
  static int argc = 1;
  static char name[] = "velmora-window-test";
  static char* argv[] = {name, nullptr};
  wxApp::SetInstance(new wxApp());
  return wxEntryStart(argc, argv) && wxTheApp->CallOnInit();
}

namespace {

// The toolkit shows message boxes as native dialogs that are no windows of
// its own; they are read through the native toolkit's calls, looked up in the
// process (it is loaded with the window toolkit) rather than adding a build
// dependency on its headers.
struct NativeDialogs {
  // Mirrors GLib's list node layout (data, next, prev), so the list from list_toplevels can be
  // walked without GLib headers.
  struct List {
    void* data;
    List* next;
    List* prev;
  };
  using Type = unsigned long;
  List* (*list_toplevels)() = nullptr;
  void (*free_list)(List*) = nullptr;
  Type (*message_dialog_type)() = nullptr;
  Type (*file_chooser_dialog_type)() = nullptr;
  void (*emit_by_name)(void*, const char*, ...) = nullptr;
  int (*instance_is_a)(void*, Type) = nullptr;
  int (*is_visible)(void*) = nullptr;
  const char* (*window_title)(void*) = nullptr;
  void* (*widget_for_response)(void*, int) = nullptr;
  const char* (*button_label)(void*) = nullptr;
  void (*click)(void*) = nullptr;

  // Passed to widget_for_response to find the button a dialog registered for each response.
  static constexpr int response_accept = -3;
  static constexpr int response_ok = -5;
  static constexpr int response_cancel = -6;
  static constexpr int response_yes = -8;
  static constexpr int response_no = -9;

  NativeDialogs() {
    look_up(list_toplevels, "gtk_window_list_toplevels");
    look_up(free_list, "g_list_free");
    look_up(message_dialog_type, "gtk_message_dialog_get_type");
    look_up(file_chooser_dialog_type, "gtk_file_chooser_dialog_get_type");
    look_up(emit_by_name, "g_signal_emit_by_name");
    look_up(instance_is_a, "g_type_check_instance_is_a");
    look_up(is_visible, "gtk_widget_get_visible");
    look_up(window_title, "gtk_window_get_title");
    look_up(widget_for_response, "gtk_dialog_get_widget_for_response");
    look_up(button_label, "gtk_button_get_label");
    look_up(click, "gtk_button_clicked");
  }
  template <class Function>
  void look_up(Function& function, const char* name) {
    // RTLD_DEFAULT searches every loaded object, so lookups succeed only once the native toolkit
    // is in the process; any miss leaves complete false, and open_dialog then always returns null.
    function = reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
    if (function == nullptr) complete = false;
  }
  bool complete = true;

  // The message box (or, with `folder_dialog`, the folder dialog) on the
  // screen, or null.
  void* open_dialog(bool folder_dialog) const {
    if (!complete) return nullptr;
    void* found = nullptr;
    const Type type = folder_dialog ? file_chooser_dialog_type() : message_dialog_type();
    List* windows = list_toplevels();
    // The first visible toplevel of the wanted type wins, so with two such boxes open the answer
    // goes to whichever the list holds first.
    for (List* item = windows; item != nullptr && found == nullptr; item = item->next) {
      if (instance_is_a(item->data, type) && is_visible(item->data)) found = item->data;
    }
    // Frees only the list cells, not the windows they point to.
    free_list(windows);
    return found;
  }

  static std::string text(const char* utf8) {
    // Native strings are UTF-8; converting to GBK lets tests compare them with the project's
    // narrow literals.
    return utf8 == nullptr ? std::string() : wx_to_gbk(wxString::FromUTF8(utf8));
  }
  std::string label(void* dialog, int response) const {
    void* button = widget_for_response(dialog, response);
    // Empty when the dialog has no button for that response; a yes/no box, for one, gives empty OK
    // and Cancel labels.
    return button == nullptr ? std::string() : text(button_label(button));
  }
};

const NativeDialogs& native_dialogs() {
  // Looked up once, on first use, and shared by every answerer.
  static const NativeDialogs dialogs;
  return dialogs;
}

// Looks for the message box every few milliseconds; timers keep running in
// the loop of a modal box.
class MessageBoxAnswerer : public wxTimer {
 public:
  MessageBoxAnswerer(WindowHarness::Answer answer, bool folder_dialog,
                     std::function<void(const WindowHarness::SeenMessageBox&)> seen)
      : answer_(answer), folder_dialog_(folder_dialog), seen_(std::move(seen)) {}
  // Runs on each timer tick, also inside a modal dialog's nested loop; until the box is visible it
  // just returns, and the 30-second deadline counts from the answerer's construction.
  void Notify() override {
    const NativeDialogs& native = native_dialogs();
    void* dialog = native.open_dialog(folder_dialog_);
    if (dialog == nullptr) {
      // A box that never shows would leave its caller waiting for ever.
      if (std::chrono::steady_clock::now() > deadline_) {
        std::fprintf(stderr, "no message box came up within 30 s (native calls %s)\n",
                     native.complete ? "found" : "missing");
        std::abort();
      }
      return;
    }
    // Stopped before answering, so one answerer acts on one dialog even when another opens right
    // after.
    Stop();
    WindowHarness::SeenMessageBox box{
        NativeDialogs::text(native.window_title(dialog)),     native.label(dialog, NativeDialogs::response_ok),
        native.label(dialog, NativeDialogs::response_cancel), native.label(dialog, NativeDialogs::response_yes),
        native.label(dialog, NativeDialogs::response_no),     native.label(dialog, NativeDialogs::response_accept)};
    // seen_ runs before the click, while the dialog still shows its labels.
    if (seen_) seen_(box);
    int response = 0;
    switch (answer_) {
      case WindowHarness::Answer::ok: response = NativeDialogs::response_ok; break;
      case WindowHarness::Answer::cancel: response = NativeDialogs::response_cancel; break;
      case WindowHarness::Answer::yes: response = NativeDialogs::response_yes; break;
      case WindowHarness::Answer::no: response = NativeDialogs::response_no; break;
      case WindowHarness::Answer::accept: response = NativeDialogs::response_accept; break;
      case WindowHarness::Answer::escape:
        // What the Esc key does to a dialog: its "close" action.
        native.emit_by_name(dialog, "close");
        return;
    }
    // When the dialog has no button for the chosen response nothing is clicked.
    void* button = native.widget_for_response(dialog, response);
    if (button != nullptr) native.click(button);
  }

 private:
  WindowHarness::Answer answer_;
  bool folder_dialog_;
  std::function<void(const WindowHarness::SeenMessageBox&)> seen_;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(30);
};

}  // namespace

// The window is owned by wx and freed through Destroy, not by Impl; answerer holds at most one
// pending answer.
struct WindowHarness::Impl {
  WxWindowPort& port;
  MainWindow* window;
  wxGUIEventLoop loop;
  std::unique_ptr<MessageBoxAnswerer> answerer;
};

WindowHarness::WindowHarness(AppState& app, WxWindowPort& port)
    : impl_(new Impl{port, new MainWindow(app, port), {}, nullptr}) {
  port.attach(impl_->window);
  deliver_facts_on_ui_thread(app.views);
  impl_->window->Show();
}

WindowHarness::~WindowHarness() {
  impl_->port.attach(nullptr);
  impl_->window->Destroy();
  // Destroy only schedules deletion of a top-level window; handling events for 50 ms with a
  // condition that never holds lets it take place before the harness goes.
  process_events_until([] { return false; }, 50);
}

bool WindowHarness::process_events_until(const std::function<bool()>& done, int timeout_ms) {
  // Makes impl_->loop the active loop meanwhile, so dispatching and wxWakeUpIdle work without
  // wxApp's main loop running.
  wxEventLoopActivator active(&impl_->loop);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Pending events are handled before done() is checked, so events queued by other threads
    // count; each pass then waits at most 5 ms for native events, so 200 ms means about 40 passes
    // at most.
    wxTheApp->ProcessPendingEvents();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    impl_->loop.DispatchTimeout(5);
  }
}

void WindowHarness::run_on_other_thread(const std::function<void()>& work) {
  std::atomic<bool> finished{false};
  // Joined before this function returns, so the captured references outlive the thread.
  std::thread worker([&] {
    work();
    finished = true;
    // Wakes the loop so DispatchTimeout returns at once instead of waiting out its 5 ms.
    wxWakeUpIdle();
  });
  // A two-minute limit; when it runs out, join still waits for work to return.
  process_events_until([&] { return finished.load(); }, 120 * 1000);
  worker.join();
  // What the work posted to the window just before it ended is shown too.
  wxTheApp->ProcessPendingEvents();
}

void WindowHarness::route_album_clicks(std::function<void(int)> clicked, std::function<void(int)> double_clicked) {
  impl_->window->album_clicked = std::move(clicked);
  impl_->window->album_double_clicked = std::move(double_clicked);
}

void WindowHarness::click_album_list(int row, bool double_click) {
  wxListCtrl* list = impl_->window->album_list;
  // Default point near the bottom-left of the client area, below the rows; used for row -1 or a
  // row with no rectangle.
  wxPoint point(20, list->GetClientSize().y - 10);
  if (row >= 0 && row < list->GetItemCount()) {
    // A row below the view is scrolled to first, as a user would.
    list->EnsureVisible(row);
    process_events_until([] { return false; }, 100);
  }
  wxRect rect;
  // GetItemRect fails for rows that do not exist, and then the default point stands.
  if (row >= 0 && list->GetItemRect(row, rect)) point = wxPoint(rect.x + 20, rect.y + rect.height / 2);
  wxUIActionSimulator pointer;
  // The pointer is moved and events handled before the press, so the control sees it arrive before
  // the button goes down.
  pointer.MouseMove(list->ClientToScreen(point));
  process_events_until([] { return false; }, 100);
  if (double_click) {
    pointer.MouseDblClick();
  } else {
    pointer.MouseClick();
  }
  process_events_until([] { return false; }, 200);
}

void WindowHarness::press_in_album_list(ListKey key) {
  int code = WXK_DOWN;
  switch (key) {
    case ListKey::down: code = WXK_DOWN; break;
    case ListKey::up: code = WXK_UP; break;
    case ListKey::home: code = WXK_HOME; break;
    case ListKey::end: code = WXK_END; break;
  }
  // The simulated key goes to whichever window has the focus.
  wxUIActionSimulator().Char(code);
  process_events_until([] { return false; }, 200);
}

void WindowHarness::type_in_album_list(char letter) {
  wxUIActionSimulator().Char(letter);
  process_events_until([] { return false; }, 200);
}

int WindowHarness::selected_album_row() const {
  // Searching from -1 finds the first selected item; -1 when none is.
  return static_cast<int>(impl_->window->album_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED));
}

void WindowHarness::answer_next_message_box(bool press_ok, std::function<void(const SeenMessageBox&)> seen) {
  answer_next_dialog(press_ok ? Answer::ok : Answer::cancel, false, std::move(seen));
}

void WindowHarness::answer_next_dialog(Answer answer, bool folder_dialog,
                                       std::function<void(const SeenMessageBox&)> seen) {
  // Replacing the pointer deletes any earlier answerer, which stops its timer; ticks come every 20
  // ms, so this must run before the code that opens the dialog blocks.
  impl_->answerer = std::make_unique<MessageBoxAnswerer>(answer, folder_dialog, std::move(seen));
  impl_->answerer->Start(20);
}

std::vector<std::string> WindowHarness::other_window_titles() const {
  std::vector<std::string> titles;
  // Only wx's own top-level windows are listed, so native message boxes never appear; hidden ones
  // are skipped.
  for (wxWindow* window : wxTopLevelWindows) {
    if (window != impl_->window && window->IsShown()) {
      titles.push_back(wx_to_gbk(static_cast<wxTopLevelWindow*>(window)->GetTitle()));
    }
  }
  return titles;
}

std::vector<AlbumRow> WindowHarness::album_rows() const {
  std::vector<AlbumRow> rows;
  AlbumListControl* list = impl_->window->album_list;
  if (list == nullptr) return rows;
  for (long row = 0; row < list->GetItemCount(); ++row) {
    // The texts as the control draws them; the value as the row carries it.
    rows.push_back(AlbumRow{wx_to_gbk(list->GetItemText(row, 0)), list->album_number_at(row),
                            wx_to_gbk(list->GetItemText(row, 1))});
  }
  return rows;
}

// Reads field 0, the status text.
std::string WindowHarness::status_text() const { return wx_to_gbk(impl_->window->GetStatusBar()->GetStatusText()); }

WindowHarness::AlbumGauge WindowHarness::album_gauge() const {
  const wxGauge* gauge = impl_->window->album_gauge;
  AlbumGauge seen;
  seen.shown = gauge->IsShown();
  seen.value = gauge->GetValue();
  seen.range = gauge->GetRange();
  // The count's field is there only while the gauge is.
  wxStatusBar* bar = impl_->window->GetStatusBar();
  // Field 2 holds the count, so it is read only when the bar has more than two fields.
  if (bar->GetFieldsCount() > 2) seen.count = wx_to_gbk(bar->GetStatusText(2));
  seen.fields = bar->GetFieldsCount();
  // A missing stop button counts as not shown.
  seen.stop_shown = impl_->window->stop_button != nullptr && impl_->window->stop_button->IsShown();
  return seen;
}

bool WindowHarness::enter_enabled() const { return impl_->window->enter_button->IsEnabled(); }

std::vector<HistoryMenuItem> WindowHarness::history_items() const { return impl_->window->history_items; }

std::string WindowHarness::clipboard_text() const {
  std::string text;
  // The clipboard is opened and closed around each read; when it cannot be opened or holds no
  // text, the result is empty.
  if (wxTheClipboard->Open()) {
    wxTextDataObject data;
    if (wxTheClipboard->GetData(data)) text = wx_to_gbk(data.GetText());
    wxTheClipboard->Close();
  }
  return text;
}

bool WindowHarness::preview_made() const { return impl_->window->preview_browser != nullptr; }

std::string WindowHarness::preview_address() const { return impl_->window->preview_address().utf8_string(); }

void WindowHarness::make_preview_once_drawn() {
  impl_->window->create_preview_once_drawn();
  // Refresh asks for a redraw, so the pending creation gets its draw event once events are
  // handled.
  impl_->window->Refresh();
}

std::string WindowHarness::preview_title() const { return wx_to_gbk(impl_->window->preview_title()); }

}  // namespace velmora
