#pragma once
// The window program's command line:
//   --address ADDRESS          fills the address box at start-up and opens it,
//                              as Enter would (UTF-8 on the command line)
//   --config-in-user-folder    keeps cfg.ini in the user's configuration folder
//                              rather than the working directory (the desktop
//                              entry starts the program in a folder not its own)
#include <filesystem>
#include <string>
#include <vector>

namespace velmora {

struct WindowOptions {
  std::string address_utf8;  // empty: the box starts empty
  bool settings_in_user_folder = false;
};

// Takes the program's own options out of `arguments` (without the program
// name) and leaves the rest, for the toolkit, in their order. False, with a
// one-line `error`, when an option of ours lacks its value.
bool take_window_options(std::vector<std::string>& arguments, WindowOptions& options, std::string& error);

// cfg.ini in the user's configuration folder: $XDG_CONFIG_HOME/velmora/cfg.ini
// when that variable holds an absolute path, else
// $HOME/.config/velmora/cfg.ini. Empty when neither is known.
std::filesystem::path user_settings_path(const char* xdg_config_home, const char* home);

}  // namespace velmora
