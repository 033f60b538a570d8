#include "shell/program.h"

#include <wx/app.h>
#include <wx/textctrl.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "build_config.h"
#include "shell/app_state.h"
#include "shell/events.h"
#include "shell/window_options.h"
#include "shell/wx/main_window.h"
#include "shell/wx/wx_window_port.h"
#include "web/encoding.h"

namespace velmora {
namespace {

class VelmoraApp : public wxApp {
 public:
  explicit VelmoraApp(WindowOptions options) : options_(std::move(options)) {}

  bool OnInit() override {
    // cfg.ini is the file of that name in the working directory the program
    // was started in (AppState sets the path). Windows hides the file; a
    // Linux file has no hidden attribute (only a leading dot in its name,
    // which would make it another file), so it is left as it is.
    port_ = std::make_unique<WxWindowPort>();
    app_ = std::make_unique<AppState>(*port_, Hosts::built_in(), ProgramFiles::of_this_process());
    deliver_facts_on_ui_thread(app_->views);
    if (options_.settings_in_user_folder) {
      // Started from the desktop entry: the working directory is not the
      // program's own and may not be writable.
      std::filesystem::path path = user_settings_path(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
      if (!path.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        app_->shell.settings_path = path;
      }
    }
    window_ = new MainWindow(*app_, *port_);
    port_->attach(window_);
    SetTopWindow(window_);

    // Page requests made on this thread (the update check at start-up; the
    // scrape and the download job read theirs on threads of their own) keep
    // the window alive between reads.
    app_->between_reads = [this] { keep_window_alive(); };

    // The start-up work runs inside the event loop, so that its page request
    // can keep the (still hidden) window's events flowing; the window is
    // shown only when it is done, unless the update check asked to quit.
    CallAfter([this] {
      start_up(*app_);
      if (port_->quit_requested()) port_->end_program();
      window_->create_preview_once_drawn();
      window_->Show();
      window_->Raise();
      if (window_->url_edit != nullptr) window_->url_edit->SetFocus();
      if (!options_.address_utf8.empty()) {
        // As if typed and Enter pressed: the same check, the same list (and
        // the box shows the address, completed).
        open_address(*app_, utf8_to_text(options_.address_utf8));
      }
    });
    return true;
  }

 private:
  // Handles the events already waiting, once: nested calls (an event handler
  // that itself makes a page request) do nothing, so handlers never pile up
  // inside each other without bound.
  void keep_window_alive() {
    if (pumping_) return;
    pumping_ = true;
    Yield(true);
    pumping_ = false;
  }

  const WindowOptions options_;
  std::unique_ptr<WxWindowPort> port_;
  std::unique_ptr<AppState> app_;
  MainWindow* window_ = nullptr;  // owned by the toolkit
  bool pumping_ = false;          // UI thread only
};

}  // namespace

int program_start(int argc, char** argv) {
  // main() is the program's own, so the application object is handed to the
  // toolkit here rather than by its start-up macro.
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  WindowOptions options;
  std::string error;
  if (!take_window_options(arguments, options, error)) {
    std::cerr << "velmora: " << error << "\n" << window_usage(Hosts::built_in().scheme, Hosts::built_in().album_site);
    return 2;
  }
  // Before the toolkit starts, which would need a display.
  if (options.action == WindowOptions::Action::help) {
    std::cout << window_usage(Hosts::built_in().scheme, Hosts::built_in().album_site) << std::flush;
    return 0;
  }
  if (options.action == WindowOptions::Action::version) {
    std::cout << "velmora " << VELMORA_VERSION << "\n" << std::flush;
    return 0;
  }
  // The toolkit sees only what is not ours.
  std::vector<char*> rest{argc > 0 ? argv[0] : nullptr};
  for (std::string& argument : arguments) rest.push_back(argument.data());
  int rest_count = static_cast<int>(rest.size());
  rest.push_back(nullptr);
  wxApp::SetInstance(new VelmoraApp(std::move(options)));
  return wxEntry(rest_count, rest.data());
}

}  // namespace velmora
