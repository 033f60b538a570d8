#pragma once
// The window program's state: every piece of state it keeps between events,
// grouped by the subsystem that owns it, plus what each subsystem is handed
// (the window's views, the hosts, the program's files, the thread starter).
// The real program makes one; each test makes its own and starts fresh. (The
// terminal command composes the subsystems it uses on its own.)
#include <functional>

#include "catalogue/catalogue_state.h"
#include "download/download_state.h"
#include "process/background_threads.h"
#include "process/program_files.h"
#include "shell/shell_state.h"
#include "shell/window_words/window_views.h"
#include "update/update_state.h"
#include "web/hosts.h"
#include "window/window_port.h"

namespace velmora {

struct AppState {
  AppState(WindowPort& window, Hosts hosts, ProgramFiles files);
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  WindowPort& window;
  // The window as the subsystems' front end: their facts in the window's words.
  WindowViews views{window};
  const Hosts hosts;
  const ProgramFiles files;
  ShellState shell;
  CatalogueState catalogue;
  DownloadState download;
  UpdateState update;
  // Called between the reads of a page request made on the UI thread (the
  // update check at start-up): the window's event pump. Empty: none.
  std::function<void()> between_reads;
  // Declared last, so destroyed first: waits for every background thread
  // while the state they use still exists.
  BackgroundThreads threads;
};

}  // namespace velmora
