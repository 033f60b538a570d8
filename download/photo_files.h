#pragma once
// How a photo reaches its name on disk: every attempt is written to a
// temporary file of its own in the album folder, and only a whole picture is
// moved to the photo's name, never over anything that is there by then. A
// transfer that breaks off, or a program killed mid-transfer, so never
// leaves a cut-off picture under a photo's name.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace velmora {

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

// One attempt's temporary file beside the photo, created and held open for
// writing: the picture goes in through fd(), never through a second open of
// the name, so nothing put at the name after the creation can receive it.
// Only this very file is moved to the photo's name (move_to), and a failed
// attempt leaves nothing of its own behind. While it is open it holds an
// exclusive lock (flock) on its file: the mark by which
// remove_left_temporaries tells a file being written from one that a killed
// run left. The system drops the lock with the process, however it ends.
class AttemptFile {
 public:
  // Creates a new, empty file for one attempt at `photo_path`, in the same
  // folder, under temporary_photo_name(photo name, a random part), and locks
  // it. It is created exclusively: never an existing file, never through a
  // link; one that a clean-up removed before the lock was taken is let go
  // and another made.
  // nullopt when no such file can be created; `error_number`, when given,
  // then receives the system's reason.
  static std::optional<AttemptFile> create(const std::filesystem::path& photo_path, int* error_number = nullptr);

  AttemptFile(AttemptFile&& other) noexcept;
  AttemptFile& operator=(AttemptFile&&) = delete;
  AttemptFile(const AttemptFile&) = delete;
  AttemptFile& operator=(const AttemptFile&) = delete;
  // Closes the file and removes it, unless it was moved to a photo's name or
  // something else has taken its name meanwhile (that is left alone).
  ~AttemptFile();

  const std::filesystem::path& path() const { return path_; }
  // The open file, written from its start (and on from its end when a later
  // attempt continues a cut picture).
  int fd() const { return fd_; }

  // Moves the file to `photo_path` as move_without_replacing does, provided
  // its name still holds this very file: whatever has been put there instead
  // is never moved (failed, with ENOENT: this file is no longer there).
  PhotoMove move_to(const std::filesystem::path& photo_path, int* error_number = nullptr);

  // Gives the file `modified` as its modification time, through its open
  // descriptor (the access time is left as it is). False when the system
  // refuses; the file is unchanged then.
  bool set_modified_time(std::chrono::sys_seconds modified);

 private:
  AttemptFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  bool still_at_its_name() const;
  std::filesystem::path path_;  // empty once moved to a photo's name
  int fd_;
};

// Removes from `album_folder` the temporary files that a run killed
// mid-transfer left there: regular files (never a link, never a folder)
// right in that folder (not in its subfolders) whose names are exactly the
// ones AttemptFile gives (is_temporary_photo_name), and that no process holds
// locked, so that a job of this or another process writing into the same
// folder keeps its files. A file that cannot be opened, locked or told apart
// is left alone. Errors are not reported: a leftover costs only its room.
void remove_left_temporaries(const std::filesystem::path& album_folder);

}  // namespace velmora
