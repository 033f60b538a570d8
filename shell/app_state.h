#pragma once
// The program's state: every piece of state it keeps between events, grouped
// by the subsystem that owns it, plus what each subsystem is handed (the
// window, the hosts, the program's files, the thread starter). The real
// program makes one; each test makes its own and starts fresh.
#include "catalogue/catalogue_state.h"
#include "download/download_state.h"
#include "process/background_threads.h"
#include "process/program_files.h"
#include "shell/shell_state.h"
#include "update/update_state.h"
#include "web/hosts.h"
#include "window/window_port.h"

namespace velmora {

struct AppState {
  AppState(WindowPort& window, Hosts hosts, ProgramFiles files);
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  WindowPort& window;
  const Hosts hosts;
  const ProgramFiles files;
  ShellState shell;
  CatalogueState catalogue;
  DownloadState download;
  UpdateState update;
  // Declared last, so destroyed first: waits for every background thread
  // while the state they use still exists.
  BackgroundThreads threads;
};

}  // namespace velmora
