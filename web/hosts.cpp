/*
 * Fills both hosts and the scheme from this build's configuration constants.
 */
#include "web/hosts.h"

#include "build_config.h"

namespace velmora {

Hosts Hosts::built_in() {
  // The TLS setting chooses https or http.
  return Hosts{.album_site = VELMORA_ALBUM_SITE_HOST,
               .update_site = VELMORA_UPDATE_SITE_HOST,
               .scheme = VELMORA_SITES_USE_TLS ? "https://" : "http://"};
}

}  // namespace velmora
