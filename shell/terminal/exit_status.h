#pragma once
// The exit statuses velmora-cli ends with: what a script that runs it can
// tell apart without reading its messages. A run ended by a signal (or by its
// output going away) ends as a shell reports a command killed by that signal,
// 128 + its number, though the command stopped cleanly.

namespace velmora {

inline constexpr int exit_ok = 0;
// a download left photos (or pages) behind; verify found a photo missing,
// changed or unreadable, or a record it cannot read whole
inline constexpr int exit_photos_missing = 1;
// usage errors, a wrong address, an unknown album; verify: a folder that is
// missing or holds no album record
inline constexpr int exit_bad_arguments = 2;
inline constexpr int exit_site_unreachable = 3;  // the album list could not be read
inline constexpr int exit_no_album = 4;          // the page at the address lists no album
inline constexpr int exit_interrupted = 130;     // Ctrl+C: stopped cleanly (128 + the signal: 143 SIGTERM, 129 SIGHUP)
inline constexpr int exit_output_closed = 141;   // standard output went away (a closed pipe): stopped cleanly

// The shell's status for a command ended by `signal`: 128 + its number.
constexpr int signal_status(int signal) { return 128 + signal; }

}  // namespace velmora
