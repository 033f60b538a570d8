#pragma once
#include <string>

namespace velmora {

// Host (and optional ":port") of the photo-album site and of the update
// server: every address the program builds is `scheme` + one of them + a
// path.
struct Hosts {
  std::string album_site;
  std::string update_site;
  // "http://", or "https://" in a build that reads both sites over TLS
  // (VELMORA_SITES_USE_TLS). Addresses the user types keep their own.
  std::string scheme = "http://";
  static Hosts built_in();  // the constants this build was configured with
};

}  // namespace velmora
