#pragma once
// velmora-cli: the album list and the album download from a terminal, on the
// same catalogue and download code as the window; it keeps what they hand
// back (TerminalViews) and says it in its own words. It keeps no settings
// file and never updates itself.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Exit statuses of the command.
inline constexpr int exit_ok = 0;
inline constexpr int exit_photos_missing = 1;    // a download left photos (or pages) behind
inline constexpr int exit_bad_arguments = 2;     // usage errors, a wrong address, an unknown album
inline constexpr int exit_site_unreachable = 3;  // the album list could not be read
inline constexpr int exit_no_album = 4;          // the page at the address lists no album
inline constexpr int exit_interrupted = 130;     // Ctrl+C: stopped cleanly (128 + the signal: 143 SIGTERM, 129 SIGHUP)
inline constexpr int exit_output_closed = 141;   // standard output went away (a closed pipe): stopped cleanly

struct CommandLine {
  enum class Action { albums, download, help, version } action = Action::help;
  std::string address_utf8;          // as typed
  bool json = false;                 // albums: a JSON array instead of lines; download: a result object per album
  bool skip_existing = false;        // download: leave alone the photos the album folder's record shows whole
  bool verbose = false;              // download: each photo not saved, with its cause
  bool all_albums = false;           // download: every listed album
  std::vector<std::int32_t> albums;  // download: these album numbers, in this order
  std::filesystem::path folder;      // download: where album folders go; empty: the working directory
};

// Reads the arguments (without the program name). On a mistake returns false
// and puts a one-line explanation (UTF-8) into `error`.
bool parse_command_line(const std::vector<std::string>& arguments, CommandLine& command, std::string& error);

// The usage text (UTF-8).
std::string command_usage();

// A JSON string literal holding `utf8` (quotes, backslashes and control
// characters escaped; everything else, multi-byte characters included, as is).
std::string json_string(std::string_view utf8);

// The whole run: parses, lists or downloads, prints, and returns the exit
// status. SIGINT and SIGTERM are taken over for the run.
int run_command(int argc, char** argv);

}  // namespace velmora
