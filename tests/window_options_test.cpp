// The window program's own options and where --config-in-user-folder puts
// cfg.ini.
#include "shell/window_options.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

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
  for (const Case& c : cases) {
    std::vector<std::string> arguments = c.arguments;
    WindowOptions options;
    std::string error;
    ASSERT_TRUE(take_window_options(arguments, options, error)) << c.name << ": " << error;
    EXPECT_EQ(options.address_utf8, c.address) << c.name;
    EXPECT_EQ(options.settings_in_user_folder, c.user_folder) << c.name;
    EXPECT_EQ(arguments, c.rest) << c.name;
  }
}

TEST(WindowOptions, AnAddressOptionWithoutItsValueIsAnError) {
  std::vector<std::string> arguments{"--config-in-user-folder", "--address"};
  WindowOptions options;
  std::string error;
  EXPECT_FALSE(take_window_options(arguments, options, error));
  EXPECT_EQ(error, "--address needs an album list address");
}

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
  for (const Case& c : cases) EXPECT_EQ(user_settings_path(c.xdg_config_home, c.home), c.expected) << c.name;
}

}  // namespace
}  // namespace velmora
