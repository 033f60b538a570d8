#pragma once
// The preview view lives in a module of its own (velmora-preview.so), which
// links the toolkit's web view and through it the web engine. The window
// loads it when it makes the preview view, after it has shown, so that the
// engine's libraries (larger than everything else the window loads) are not
// loaded before the window is on the screen.
//
// The module hands the window one table of functions; a table of another
// version (a module left from another build) is not used, and the window
// then has no preview view, as on a system without the web engine.
#include <wx/gdicmn.h>
#include <wx/string.h>

class wxWindow;

namespace velmora {

inline constexpr int preview_functions_version = 1;

struct PreviewFunctions {
  int version;    // preview_functions_version of the module's build
  unsigned size;  // sizeof(PreviewFunctions) there
  // Makes the view (no border, no scripts, no keyboard focus) in `parent`;
  // null when the toolkit has no web engine. The toolkit owns it.
  wxWindow* (*create)(wxWindow* parent, const wxPoint& position, const wxSize& size);
  // Goes to `address` without waiting for the page.
  void (*load_address)(wxWindow* view, const wxString& address);
  // Replaces the shown document with `page`.
  void (*write_page)(wxWindow* view, const wxString& page);
  // The shown page's title and address.
  wxString (*page_title)(wxWindow* view);
  wxString (*page_address)(wxWindow* view);
};

// The module's one entry point, looked up by this name.
inline constexpr const char* preview_functions_symbol = "velmora_preview_functions";

// Loads the module from beside the program (installed: the program's private
// library folder; built: the build folder) and answers its table; null when
// no fitting module can be loaded. The module stays loaded for the rest of
// the run.
const PreviewFunctions* load_preview_module();

}  // namespace velmora
