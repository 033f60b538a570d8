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
  // The update signer's Ed25519 public key as 64 hex characters: a new
  // program is installed only with a valid signature by it. Empty: no
  // signature is asked for (a build without a key).
  std::string public_key_hex = VELMORA_UPDATE_PUBLIC_KEY;
};

}  // namespace velmora
