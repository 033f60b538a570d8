#pragma once
// The window program's command line:
//   --address ADDRESS          fills the address box at start-up and opens it,
//                              as Enter would (UTF-8 on the command line)
//   --config-in-user-folder    keeps cfg.ini in the user's configuration folder
//                              rather than the working directory (the desktop
//                              entry starts the program in a folder not its own)
//   --help, -h                 prints the usage and exits, opening no window
//   --version                  prints the version and exits, opening no window
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

struct WindowOptions {
  // help and version print and end the program before the toolkit starts,
  // so that they work where no display is (a terminal, a package check).
  enum class Action { window, help, version } action = Action::window;
  std::string address_utf8;  // empty: the box starts empty
  bool settings_in_user_folder = false;
};

// Takes the program's own options out of `arguments` (without the program
// name) and leaves the rest, for the toolkit, in their order. False, with a
// one-line `error`, when an option of ours lacks its value. The first
// --help or --version decides, whatever follows it: the rest is not read.
bool take_window_options(std::vector<std::string>& arguments, WindowOptions& options, std::string& error);

// The usage text of --help: one line for each option, and the album site
// host this build was made for, which every album list address must name,
// shown after the build's scheme (Hosts::scheme).
std::string window_usage(std::string_view scheme, std::string_view album_site_host);

// cfg.ini in the user's configuration folder: $XDG_CONFIG_HOME/velmora/cfg.ini
// when that variable holds an absolute path, else
// $HOME/.config/velmora/cfg.ini. Empty when neither is known.
std::filesystem::path user_settings_path(const char* xdg_config_home, const char* home);

}  // namespace velmora
