// The window program's own options and where --config-in-user-folder puts
// cfg.ini.
#include "shell/window_options.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// take_window_options removes the options it knows from the vector in place, fills WindowOptions
// from them and leaves every other argument, in its order, for the toolkit.
TEST(WindowOptions, TakesItsOwnOptionsAndLeavesTheRestForTheToolkit) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string address;
    bool user_folder;
    std::vector<std::string> rest;
  };
  const Case cases[] = {
      {"nothing", {}, "", false, {}},
      {"address", {"--address", "http://a/photos/u/albums/"}, "http://a/photos/u/albums/", false, {}},
      {"address with =", {"--address=a/photos/u/albums/"}, "a/photos/u/albums/", false, {}},
      {"both, toolkit options kept in order",
       {"--display", ":3", "--config-in-user-folder", "--address", "x", "--sync"},
       "x",
       true,
       {"--display", ":3", "--sync"}},
      {"the last address wins", {"--address", "one", "--address", "two"}, "two", false, {}},
  };
  // The cases are const, and the call rewrites its vector, so each case works on its own copy.
  for (const Case& c : cases) {
    std::vector<std::string> arguments = c.arguments;
    WindowOptions options;
    std::string error;
    // ASSERT ends the whole test at the first case that fails to parse, with that case's name and
    // error text.
    ASSERT_TRUE(take_window_options(arguments, options, error)) << c.name << ": " << error;
    EXPECT_EQ(options.address_utf8, c.address) << c.name;
    EXPECT_EQ(options.settings_in_user_folder, c.user_folder) << c.name;
    // Comparing the whole leftover vector checks both which arguments stay and that they keep
    // their order: "--display", ":3", "--sync" with ours removed from between them.
    EXPECT_EQ(arguments, c.rest) << c.name;
  }
}

// --help and --version end the program before the toolkit starts: the first
// of them decides, and whatever follows it is not read, so a broken option
// after it cannot turn a request for help into an error.
TEST(WindowOptions, HelpAndVersionDecideBeforeAnythingAfterThem) {
  using Action = WindowOptions::Action;
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    Action action;
  };
  const Case cases[] = {
      {"help", {"--help"}, Action::help},
      {"short help", {"-h"}, Action::help},
      {"version", {"--version"}, Action::version},
      {"after options of ours and the toolkit's",
       {"--config-in-user-folder", "--address", "x", "--display", ":3", "--version"},
       Action::version},
      {"the first of the two wins", {"--version", "--help"}, Action::version},
      {"an address missing after it is not read", {"--help", "--address"}, Action::help},
      {"a value of --address is an address, not help", {"--address", "--help"}, Action::window},
      {"no such option: the window", {"--helpful", "--versions"}, Action::window},
  };
  // Each case is parsed from a fresh copy, so a help or version action from one case cannot carry
  // over to the next.
  for (const Case& c : cases) {
    std::vector<std::string> arguments = c.arguments;
    WindowOptions options;
    std::string error;
    // EXPECT rather than ASSERT: every case must parse, even "--help --address", whose missing
    // value would be an error if it were read.
    EXPECT_TRUE(take_window_options(arguments, options, error)) << c.name << ": " << error;
    EXPECT_EQ(options.action, c.action) << c.name;
  }
}

// window_usage takes the scheme prefix and the album site's host and port, and builds the example
// addresses from them.
TEST(WindowOptions, UsageNamesEveryOptionOnALineOfItsOwnAndTheAlbumSite) {
  const std::string usage = window_usage("http://", "photos.example.net:8080");
  // Each option must follow a newline and two spaces and be followed by a space, so it opens its
  // own line and has text after it.
  for (const char* option : {"--address ADDRESS", "--config-in-user-folder", "--help", "--version"})
    EXPECT_NE(usage.find("\n  " + std::string(option) + " "), std::string::npos) << option << " in:\n" << usage;
  EXPECT_NE(usage.find("album site of this build: photos.example.net:8080\n"), std::string::npos) << usage;
  // The example list address is the scheme, then the site, then "/photos/USER/albums/".
  EXPECT_NE(usage.find("http://photos.example.net:8080/photos/USER/albums/"), std::string::npos) << usage;
  // A build for sites that serve TLS shows its addresses so.
  EXPECT_NE(window_usage("https://", "photos.example.net:8080").find("https://USER.photos.example.net:8080/"),
            std::string::npos);
  // The text ends in a newline, so it can be printed as it is.
  EXPECT_EQ(usage.back(), '\n');
}

// The value is missing because "--address" is the last argument; the option before it does not
// prevent the error.
TEST(WindowOptions, AnAddressOptionWithoutItsValueIsAnError) {
  std::vector<std::string> arguments{"--config-in-user-folder", "--address"};
  WindowOptions options;
  std::string error;
  EXPECT_FALSE(take_window_options(arguments, options, error));
  EXPECT_EQ(error, "--address needs an album list address");
}

// Lookup order: a non-empty absolute XDG_CONFIG_HOME, then an absolute HOME with ".config" added,
// each followed by "velmora/cfg.ini"; with neither, an empty path.
TEST(WindowOptions, UserSettingsPathFollowsTheBaseDirectoryRules) {
  struct Case {
    const char* name;
    const char* xdg_config_home;
    const char* home;
    std::filesystem::path expected;
  };
  const Case cases[] = {
      {"XDG_CONFIG_HOME first", "/cfg", "/home/u", "/cfg/velmora/cfg.ini"},
      {"else HOME/.config", nullptr, "/home/u", "/home/u/.config/velmora/cfg.ini"},
      {"an empty XDG_CONFIG_HOME is unset", "", "/home/u", "/home/u/.config/velmora/cfg.ini"},
      {"a relative XDG_CONFIG_HOME is ignored", "rel/cfg", "/home/u", "/home/u/.config/velmora/cfg.ini"},
      {"neither: nothing", nullptr, nullptr, ""},
      {"a relative HOME is no home", nullptr, "home", ""},
  };
  // A nullptr stands for an unset variable, which behaves like an empty one.
  for (const Case& c : cases) EXPECT_EQ(user_settings_path(c.xdg_config_home, c.home), c.expected) << c.name;
}

}  // namespace
}  // namespace velmora
