#include "shell/wx/wx_window_port.h"

#include <dlfcn.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/dirdlg.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/progdlg.h>
#include <wx/textctrl.h>
#include <wx/thread.h>

#include <cstdio>
#include <exception>

#include "shell/window_words/window_views.h"
#include "shell/wx/album_list_control.h"
#include "shell/wx/main_window.h"
#include "shell/wx/wx_text.h"

namespace velmora {
namespace {

// The message boxes' buttons, in the language of the texts above them
// whatever the system's locale, as a Chinese system's message box reads.
constexpr const char* ok_label = "确定";
constexpr const char* cancel_label = "取消";
constexpr const char* yes_label = "是";
constexpr const char* no_label = "否";

// The folder dialog is the toolkit's own file chooser, whose buttons the
// toolkit labels in the system's language. They are relabelled like the
// message boxes' through the two calls of the toolkit's library that do it,
// looked up where the library is loaded rather than adding a build
// dependency on its headers. The chooser's answer codes for its buttons.
constexpr int chooser_accept_response = -3;
constexpr int chooser_cancel_response = -6;

void relabel_folder_dialog_buttons(void* dialog) {
  if (dialog == nullptr) return;
  using ButtonForResponse = void* (*)(void*, int);
  using SetLabel = void (*)(void*, const char*);
  auto button_for = reinterpret_cast<ButtonForResponse>(dlsym(RTLD_DEFAULT, "gtk_dialog_get_widget_for_response"));
  auto set_label = reinterpret_cast<SetLabel>(dlsym(RTLD_DEFAULT, "gtk_button_set_label"));
  if (button_for == nullptr || set_label == nullptr) return;
  if (void* accept = button_for(dialog, chooser_accept_response))
    set_label(accept, gbk_to_wx(ok_label).utf8_str().data());
  if (void* cancel = button_for(dialog, chooser_cancel_response))
    set_label(cancel, gbk_to_wx(cancel_label).utf8_str().data());
}

}  // namespace

template <class Work>
auto WxWindowPort::on_ui_thread(Work work, decltype(work()) fallback) -> decltype(work()) {
  using Result = decltype(work());
  if (exiting_ || wxTheApp == nullptr) return fallback;
  if (wxThread::IsMain()) return work();
  auto promise = std::make_shared<std::promise<Result>>();
  std::future<Result> future = promise->get_future();
  // `work` (and what it refers to in the caller's frame) is used only while
  // the caller still waits: the caller gives up only once exiting_ is set,
  // which happens on the UI thread, where this runs.
  wxTheApp->CallAfter([this, promise, &work] {
    if (exiting_) return;  // the dropped promise releases the caller
    try {
      promise->set_value(work());
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  for (;;) {
    if (future.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready) {
      try {
        return future.get();
      } catch (...) {
        return fallback;
      }
    }
    if (exiting_) return fallback;
  }
}

void deliver_facts_on_ui_thread(WindowViews& views) {
  views.deliver_through(FactDelivery{
      .on_ui_thread = [] { return wxThread::IsMain(); },
      .wake =
          [&views, alive = views.lifetime()] {
            if (wxTheApp == nullptr) return;
            wxTheApp->CallAfter([&views, alive] {
              if (!alive.expired()) views.show_queued_facts();
            });
          },
  });
}

WxWindowPort::WxWindowPort() = default;
WxWindowPort::~WxWindowPort() = default;

std::string WxWindowPort::url_text() {
  return on_ui_thread(
      [this] { return window_ && window_->url_edit ? wx_to_gbk(window_->url_edit->GetValue()) : std::string(); },
      std::string());
}

void WxWindowPort::set_url_text(const std::string& text) {
  on_ui_thread(
      [&] {
        if (window_ && window_->url_edit) window_->url_edit->ChangeValue(gbk_to_wx(text));
        return true;
      },
      false);
}

void WxWindowPort::set_enter_enabled(bool enabled) {
  on_ui_thread(
      [&] {
        if (window_ && window_->enter_button) window_->enter_button->Enable(enabled);
        return true;
      },
      false);
}

void WxWindowPort::set_status_text(const std::string& text) {
  on_ui_thread(
      [&] {
        if (window_ && window_->GetStatusBar()) window_->SetStatusText(gbk_to_wx_label(text));
        return true;
      },
      false);
}

void WxWindowPort::set_album_progress(const AlbumProgress& progress) {
  on_ui_thread(
      [&] {
        if (window_) window_->show_album_progress(progress);
        return true;
      },
      false);
}

void WxWindowPort::put_away_album_gauge() {
  on_ui_thread(
      [&] {
        if (window_) window_->put_away_album_gauge();
        return true;
      },
      false);
}

void WxWindowPort::delete_all_albums() {
  on_ui_thread(
      [&] {
        if (window_ && window_->album_list) window_->album_list->remove_all_rows();
        return true;
      },
      false);
}

void WxWindowPort::append_albums(const std::vector<AlbumRow>& rows) {
  on_ui_thread(
      [&] {
        if (!window_ || !window_->album_list) return false;
        window_->album_list->append_rows(rows);
        return true;
      },
      false);
}

void WxWindowPort::write_preview(const std::string& page) {
  on_ui_thread(
      [&] {
        if (window_ != nullptr) window_->write_preview(gbk_to_wx(page));
        return true;
      },
      false);
}

int WxWindowPort::message_box(const std::string& text, const std::string& title, MessageBoxButtons buttons,
                              bool owned_by_window) {
  return on_ui_thread(
      [&] {
        long style = wxICON_NONE | wxCENTRE;
        switch (buttons) {
          case MessageBoxButtons::ok: style |= wxOK; break;
          case MessageBoxButtons::ok_cancel: style |= wxOK | wxCANCEL; break;
          case MessageBoxButtons::yes_no: style |= wxYES_NO | wxYES_DEFAULT; break;
        }
        wxWindow* owner = owned_by_window ? window_ : nullptr;
        if (owner == nullptr) style |= wxDIALOG_NO_PARENT;
        wxMessageDialog box(owner, gbk_to_wx_label(text), gbk_to_wx_label(title), style);
        switch (buttons) {
          case MessageBoxButtons::ok: box.SetOKLabel(gbk_to_wx(ok_label)); break;
          case MessageBoxButtons::ok_cancel: box.SetOKCancelLabels(gbk_to_wx(ok_label), gbk_to_wx(cancel_label)); break;
          case MessageBoxButtons::yes_no: box.SetYesNoLabels(gbk_to_wx(yes_label), gbk_to_wx(no_label)); break;
        }
        const int pressed = box.ShowModal();
        // An OK-only box closed any other way counts as OK; a question closed
        // any other way (Esc) as its cautious answer.
        switch (buttons) {
          case MessageBoxButtons::ok: return message_box_ok;
          case MessageBoxButtons::ok_cancel: return pressed == wxID_OK ? message_box_ok : message_box_cancel;
          case MessageBoxButtons::yes_no: return pressed == wxID_YES ? message_box_yes : message_box_no;
        }
        return message_box_ok;
      },
      buttons == MessageBoxButtons::ok_cancel ? message_box_cancel
      : buttons == MessageBoxButtons::yes_no  ? message_box_no
                                              : message_box_ok);
}

void WxWindowPort::quit_program() {
  quit_requested_ = true;
  // Posted, not waited for: the loop ends the program when it reads it.
  if (wxTheApp != nullptr && !exiting_) wxTheApp->CallAfter([this] { end_program(); });
}

void WxWindowPort::show_progress(const std::string& title, const std::string& text) {
  on_ui_thread(
      [&] {
        if (!progress_) {
          // No abort button, no time estimates (their labels would not be
          // Chinese), modal to no window: the box only tells that work goes on.
          progress_ =
              std::make_unique<wxProgressDialog>(gbk_to_wx_label(title), gbk_to_wx_label(text), 100, nullptr, 0);
        }
        // Also lets the program's windows redraw.
        progress_->Pulse(gbk_to_wx_label(text));
        return true;
      },
      false);
}

void WxWindowPort::close_progress() {
  on_ui_thread(
      [&] {
        progress_.reset();
        return true;
      },
      false);
}

std::optional<std::filesystem::path> WxWindowPort::choose_folder(const std::string& title,
                                                                 const std::filesystem::path& initial) {
  // The chosen folder as UTF-8 (file paths are UTF-8 here); empty when the
  // dialog was cancelled, as a chosen folder never is.
  std::string chosen = on_ui_thread(
      [&] {
        const std::string initial_utf8 = initial.string();
        wxDirDialog dialog(window_, gbk_to_wx_label(title),
                           wxString::FromUTF8(initial_utf8.data(), initial_utf8.size()),
                           wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
        relabel_folder_dialog_buttons(dialog.GetHandle());
        return dialog.ShowModal() == wxID_OK ? dialog.GetPath().utf8_string() : std::string();
      },
      std::string());
  if (chosen.empty()) return std::nullopt;
  return std::filesystem::path(chosen);
}

void WxWindowPort::set_clipboard_text(const std::string& text) {
  on_ui_thread(
      [&] {
        if (!wxTheClipboard->Open()) return false;
        wxTheClipboard->SetData(new wxTextDataObject(gbk_to_wx(text)));
        wxTheClipboard->Close();
        return true;
      },
      false);
}

void WxWindowPort::set_history_menu(const std::vector<HistoryMenuItem>& items) {
  on_ui_thread(
      [&] {
        if (window_) window_->history_items = items;
        return true;
      },
      false);
}

void WxWindowPort::end_program() {
  // Callers waiting on the UI thread give up first; then the window goes and
  // the process ends. Running threads end with it: a picture being written
  // stays in its temporary file, never under a photo's name, and cfg.ini is
  // only ever replaced whole.
  release_waiting_callers();
  if (window_ != nullptr) window_->Hide();
  std::fflush(nullptr);
  _exit(0);
}

}  // namespace velmora
