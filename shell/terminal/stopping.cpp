/*
 * Turns SIGINT, SIGTERM and SIGHUP into values the main thread polls: take_over_ending_signals
 * blocks them so they stay pending, take_ending_signal pulls one off without waiting, and
 * take_stop folds it, or a newly closed standard output, into a Stopping. The first such event
 * asks the downloads to stop, and a later SIGINT or SIGTERM cuts them. Stopping::exit_status turns
 * what was recorded into the shell-style status.
 */
#include "shell/terminal/stopping.h"

#include <pthread.h>
#include <signal.h>

#include <string>

#include "download/album_download.h"
#include "shell/terminal/exit_status.h"
#include "shell/terminal/terminal_output.h"

namespace velmora {
namespace {

sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void take_over_ending_signals() {
  sigset_t ending = ending_signals();
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

int take_ending_signal() {
  sigset_t set = ending_signals();
  timespec no_wait{0, 0};
  // A zero timeout makes sigtimedwait return at once: either the number of one pending signal of
  // the set, now taken, or -1 when none is pending, which the next line maps to 0.
  const int taken = sigtimedwait(&set, nullptr, &no_wait);
  return taken > 0 ? taken : 0;
}

int Stopping::exit_status() const {
  // The last signal takes precedence over a closed output: a Ctrl+C followed by a closed pipe ends
  // with 130, and a closed pipe alone ends with 141.
  if (last_signal != 0) return signal_status(last_signal);
  return output_closed ? signal_status(SIGPIPE) : exit_ok;
}

void take_stop(DownloadState& download, Stopping& stop, Outputs& outputs, bool on_terminal) {
  const int signal = take_ending_signal();
  // Only a closure not yet recorded counts, so an output that closed earlier does not re-trigger
  // every poll.
  const bool newly_closed = !stop.output_closed && outputs.out.closed();
  if (signal == 0 && !newly_closed) return;
  // Read before the new reason is recorded, so only the first reason announces the stop.
  const bool was_stopping = stop.stopping();
  if (newly_closed) stop.output_closed = true;
  if (signal != 0) {
    stop.last_signal = signal;
    if (stop.first_signal == 0) stop.first_signal = signal;
  }
  if (!was_stopping) {
    stop_album_downloads(download);
    outputs.talk.write(std::string(on_terminal ? "\n" : "") +
                       "stopping: no new photo is started; the photos under way get a few seconds to arrive "
                       "(Ctrl+C again ends at once)\n");
    return;
  }
  // Already stopping: a second Ctrl+C or SIGTERM will not wait any longer.
  if ((signal == SIGINT || signal == SIGTERM) && !stop.cut) {
    stop.cut = true;
    cut_album_downloads_now(download);
    outputs.talk.write("stopping now: the transfers under way are cut\n");
  }
}

}  // namespace velmora
