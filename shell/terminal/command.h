#pragma once
// velmora-cli: the album list and the album download from a terminal, on the
// same catalogue and download code as the window; it keeps what they hand
// back (TerminalViews) and says it in its own words. It keeps no settings
// file and never updates itself. This runs the subcommands; the command line,
// the words, the stop and the album report each live in a file of their own.

namespace velmora {

// The whole run: parses, lists or downloads, prints, and returns the exit
// status (exit_status.h). SIGINT, SIGTERM and SIGHUP are taken over for the
// run and SIGPIPE is ignored.
int run_command(int argc, char** argv);

}  // namespace velmora
