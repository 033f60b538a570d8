/*
 * Handles the window program's start-up options: take_window_options pulls out this program's own
 * options and leaves the rest for the toolkit, window_usage builds the --help text, and
 * user_settings_path finds cfg.ini from the environment values it is given.
 */
#include "shell/window_options.h"

namespace velmora {

// Arguments are copied into rest in their order and written back only at the end. An early return
// for help, version or an error therefore leaves arguments as they came.
bool take_window_options(std::vector<std::string>& arguments, WindowOptions& options, std::string& error) {
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--help" || argument == "-h") {
      options.action = WindowOptions::Action::help;
      return true;
    }
    if (argument == "--version") {
      options.action = WindowOptions::Action::version;
      return true;
    }
    if (argument == "--config-in-user-folder") {
      options.settings_in_user_folder = true;
    } else if (argument == "--address") {
      // The next argument is taken whatever it is, even one that starts with "--".
      if (i + 1 >= arguments.size()) {
        error = "--address needs an album list address";
        return false;
      }
      options.address_utf8 = arguments[++i];
    } else if (argument.starts_with("--address=")) {
      // 10 is the length of "--address="; "--address=" alone gives an empty address, which leaves
      // the box empty.
      options.address_utf8 = argument.substr(10);
    } else {
      rest.push_back(argument);
    }
  }
  arguments = std::move(rest);
  return true;
}

std::string window_usage(std::string_view scheme, std::string_view album_site_host) {
  const std::string host(album_site_host);
  const std::string site_scheme(scheme);
  return "usage: velmora [--address ADDRESS] [--config-in-user-folder]\n"
         "       velmora --help | --version\n"
         "\n"
         "  --address ADDRESS        lists the albums at ADDRESS at start-up\n"
         "  --config-in-user-folder  keeps cfg.ini in the user's configuration folder\n"
         "  --help                   prints this text and exits\n"
         "  --version                prints the version and exits\n"
         "Other options go to the toolkit (GTK), such as --display DISPLAY.\n"
         "\n"
         "album site of this build: " +
         host + "\nADDRESS is a site user's album list:\n  " + site_scheme + host + "/photos/USER/albums/  or  " +
         site_scheme + "USER." + host + "/\n";
}

std::filesystem::path user_settings_path(const char* xdg_config_home, const char* home) {
  // Only an absolute XDG_CONFIG_HOME counts: a relative one would put
  // cfg.ini wherever the program happens to start, so it is ignored.
  std::filesystem::path base;
  // An empty variable fails the '/' test, since its first character is the terminator, so it is
  // treated like an unset one.
  if (xdg_config_home != nullptr && xdg_config_home[0] == '/')
    base = xdg_config_home;
  else if (home != nullptr && home[0] == '/')
    base = std::filesystem::path(home) / ".config";
  // Neither variable is usable, so the caller gets an empty path and must decide where cfg.ini
  // goes.
  if (base.empty()) return {};
  return base / "velmora" / "cfg.ini";
}

}  // namespace velmora
