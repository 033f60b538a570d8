#pragma once
// How a photo reaches its name on disk: every attempt is written to a
// temporary file of its own in the album folder, and only a whole picture is
// moved to the photo's name, never over anything that is there by then. A
// transfer that breaks off, or a program killed mid-transfer, so never
// leaves a cut-off picture under a photo's name.
#include <filesystem>
#include <optional>
#include <string>

namespace velmora {

// Creates a new, empty file for one attempt at `photo_path`, in the same
// folder, under temporary_photo_name(photo name, a random part). It is
// created exclusively: never an existing file, never through a link. nullopt
// when no such file can be created; `error_number`, when given, then receives
// the system's reason.
std::optional<std::filesystem::path> create_attempt_file(const std::filesystem::path& photo_path,
                                                         int* error_number = nullptr);

// temporary_random_length lower-case letters and digits, fresh each call:
// the random part of a temporary file's name in an album folder.
std::string random_name_part();

enum class PhotoMove {
  moved,       // `to` now holds the picture; `from` is gone
  name_taken,  // something is at `to` already; it is left alone, `from` stays
  failed,      // nothing was moved; `from` stays
};

// Moves the finished file `from` to `to` in the same folder, unless anything
// (a file, a folder, a link, a dangling one too) is at `to`: that is never
// replaced, followed or truncated, not even when it appears a moment before
// the move. `error_number`, when given, receives the system's reason of a
// failed move.
PhotoMove move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to,
                                 int* error_number = nullptr);

}  // namespace velmora
