#pragma once
#include <string>

#include "build_config.h"

namespace velmora {

// What the update check keeps: the information page as read at start-up.
struct UpdateState {
  std::string update_page;
  // The installed program belongs to the system's package manager: a new
  // version is told in the status bar and nothing is replaced.
  bool package_managed = VELMORA_PACKAGED != 0;
};

}  // namespace velmora
