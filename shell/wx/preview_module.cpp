// The preview module itself: the only code that touches the toolkit's web
// view.
#include "shell/wx/preview_module.h"

#include <dlfcn.h>

#include <wx/settings.h>
#include <wx/webview.h>

namespace velmora {
namespace {

// The view shows pages we write ourselves and the update server's banner;
// neither needs scripts, so the view runs none. The web engine is loaded
// with the view; its two settings calls are looked up there rather than
// adding a build dependency on its headers.
void turn_off_scripts(wxWebView* view) {
  if (view == nullptr || view->GetNativeBackend() == nullptr) return;
  using GetSettings = void* (*)(void*);
  using SetFlag = void (*)(void*, int);
  auto get_settings = reinterpret_cast<GetSettings>(dlsym(RTLD_DEFAULT, "webkit_web_view_get_settings"));
  auto enable_scripts = reinterpret_cast<SetFlag>(dlsym(RTLD_DEFAULT, "webkit_settings_set_enable_javascript"));
  if (get_settings == nullptr || enable_scripts == nullptr) return;
  if (void* settings = get_settings(view->GetNativeBackend())) enable_scripts(settings, 0);
}

wxWindow* create(wxWindow* parent, const wxPoint& position, const wxSize& size) {
  // Always the WebKit view: the one whose settings are known above.
  if (!wxWebView::IsBackendAvailable(wxWebViewBackendWebKit)) return nullptr;
  wxWebView* view = wxWebView::New(parent, wxID_ANY, wxString(), position, size, wxWebViewBackendWebKit, wxBORDER_NONE);
  if (view == nullptr) return nullptr;
  turn_off_scripts(view);
  view->SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
  view->DisableFocusFromKeyboard();
  return view;
}

void load_address(wxWindow* view, const wxString& address) { static_cast<wxWebView*>(view)->LoadURL(address); }
void write_page(wxWindow* view, const wxString& page) { static_cast<wxWebView*>(view)->SetPage(page, wxString()); }
wxString page_title(wxWindow* view) { return static_cast<wxWebView*>(view)->GetCurrentTitle(); }
wxString page_address(wxWindow* view) { return static_cast<wxWebView*>(view)->GetCurrentURL(); }

const PreviewFunctions functions{
    preview_functions_version, sizeof(PreviewFunctions), create, load_address, write_page, page_title, page_address};

}  // namespace
}  // namespace velmora

extern "C" __attribute__((visibility("default"))) const velmora::PreviewFunctions* velmora_preview_functions() {
  return &velmora::functions;
}
