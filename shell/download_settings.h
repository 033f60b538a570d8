#pragma once
// The download's settings in cfg.ini, written by hand only: the program
// reads them at start-up and never writes them (a rewrite of the address
// history keeps every other line of the file as it is). One so far:
//
//   [download]
//   limit-rate=2M
//
// the most bytes a second that all photo transfers of the window take
// together, as velmora-cli's --limit-rate reads it (web/byte_rate.h): a whole
// number with k for KiB, m for MiB or g for GiB. Missing, empty or not a
// rate: no cap, as before the key existed (the window has no place to tell
// of a mistake in a file it never writes).
#include <string_view>

namespace velmora {

struct AppState;

inline constexpr std::string_view download_settings_section = "download";
inline constexpr std::string_view limit_rate_key = "limit-rate";

// Reads the settings from app.shell.settings_path into the download state.
// At start-up, before the first download. UI thread.
void load_download_settings(AppState& app);

}  // namespace velmora
