#pragma once
#include <string>

namespace velmora {

// Host (and optional ":port") of the photo-album site and of the update
// server: every address the program builds starts with one of them.
struct Hosts {
  std::string album_site;
  std::string update_site;
  static Hosts built_in();  // the constants this build was configured with
};

}  // namespace velmora
