#include "shell/app_state.h"

#include <utility>

namespace velmora {

AppState::AppState(WindowPort& window_port, Hosts site_hosts, ProgramFiles program_files)
    : window(window_port), hosts(std::move(site_hosts)), files(std::move(program_files)) {
  shell.settings_path = files.working_directory / "cfg.ini";
  // One pace for every request to the album site: the list, the pages and
  // the pictures keep one hold and one spacing.
  catalogue.pace = download.pace;
}

}  // namespace velmora
