#pragma once
// What velmora-cli was asked to do: the arguments read into a CommandLine,
// the usage text, and the checks made before any request (an address of a
// scheme the album site is not read over, a target folder that cannot be
// written). Messages are one line of UTF-8 each, with the arguments they
// quote shown escaped; nothing here prints, reaches the network or starts a
// thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

struct CommandLine {
  enum class Action { albums, download, verify, photos, help, version } action = Action::help;
  std::string address_utf8;  // as typed
  // albums: a JSON array instead of lines; download: a result object per
  // album; verify: a result object per album folder
  bool json = false;
  bool skip_existing = false;        // download: leave alone the photos the album folder's record shows whole
  bool verbose = false;              // download: each photo not saved, with its cause
  bool all_albums = false;           // download: every listed album
  std::vector<std::int32_t> albums;  // download, photos: these album numbers, in this order
  std::filesystem::path folder;      // download: where album folders go; empty: the working directory
  // download: the most bytes a second that all pictures of the run take
  // together (--limit-rate); none: no cap.
  std::optional<std::uint64_t> limit_rate;
  std::vector<std::filesystem::path> folders;  // verify: the folders to check, as typed
};

// Reads the arguments (without the program name). On a mistake returns false
// and puts a one-line explanation (UTF-8) into `error`.
bool parse_command_line(const std::vector<std::string>& arguments, CommandLine& command, std::string& error);

// The usage text (UTF-8).
std::string command_usage();

// An address with a scheme other than http and https, the two the album
// site is read over: "ftp://..." must not become "http://ftp://...". The
// scheme, or empty when the address has none (or is http or https).
std::string foreign_scheme(const std::string& address);

// Makes the folder the album folders go in (and any missing parent) and
// checks that a file can be made there, before any request: a folder that
// cannot be written would otherwise fail every album after its pages were
// read. False with the reason (UTF-8) in `error`.
bool prepare_target_folder(const std::filesystem::path& folder, std::string& error);

}  // namespace velmora
