#include "shell/download_settings.h"

#include <memory>
#include <optional>

#include "shell/app_state.h"
#include "shell/ini_file.h"
#include "web/byte_rate.h"
#include "web/rate_cap.h"

namespace velmora {

void load_download_settings(AppState& app) {
  // An empty settings path keeps no file; reading it finds no key.
  const std::optional<std::uint64_t> rate =
      read_byte_rate(read_profile_string(app.shell.settings_path, download_settings_section, limit_rate_key));
  app.download.rate_cap = rate ? std::make_shared<RateCap>(*rate) : nullptr;
}

}  // namespace velmora
