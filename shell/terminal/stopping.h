#pragma once
// How velmora-cli is stopped. SIGINT, SIGTERM and SIGHUP are blocked in every
// thread (blocked before the first thread starts) and taken by the main
// thread between its waits, so that a stop is handled as ordinary code and
// never inside a transfer. SIGPIPE is ignored: a reader that went away fails
// the write, and the command stops as after Ctrl+C instead of dying
// mid-transfer. The first ending signal (or a closed output) stops the
// download and lets the photos under way arrive within the stop's grace; a
// second SIGINT or SIGTERM cuts them at once.

namespace velmora {

struct DownloadState;
struct Outputs;

// Blocks the ending signals and ignores SIGPIPE. Call before any thread
// exists, so that every thread inherits the mask.
void take_over_ending_signals();

// The ending signal that arrived (taken); 0 when none did. Never waits.
int take_ending_signal();

// How a run is being stopped: by a signal, or because its output went away.
struct Stopping {
  int first_signal = 0;
  int last_signal = 0;
  bool output_closed = false;
  bool cut = false;
  bool stopping() const { return first_signal != 0 || output_closed; }
  // 128 + the signal that ended the run (the last one: a SIGTERM after a
  // Ctrl+C ends it as SIGTERM); 141 (SIGPIPE's) when the output went away;
  // exit_ok when neither came.
  int exit_status() const;
};

// Takes an ending signal or a closed standard output, if one came: the first
// stops the downloads (the photos under way get the stop's grace) and says
// so on outputs.talk; a second SIGINT or SIGTERM cuts the transfers at once.
// `on_terminal`: the progress line is being redrawn in place, and the note
// starts on a line of its own.
void take_stop(DownloadState& download, Stopping& stop, Outputs& outputs, bool on_terminal);

}  // namespace velmora
