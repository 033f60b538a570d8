#include "web/hosts.h"

#include "build_config.h"

namespace velmora {

Hosts Hosts::built_in() { return Hosts{VELMORA_ALBUM_SITE_HOST, VELMORA_UPDATE_SITE_HOST}; }

}  // namespace velmora
