#include "download/photo_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "download/photo_names.h"

namespace velmora {
namespace {

// Enough tries that only a folder that refuses new files ends the search; a
// clash of two random parts is already as good as impossible.
constexpr int create_tries = 100;

}  // namespace

std::string random_name_part() {
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
  std::string part(temporary_random_length, ' ');
  for (char& c : part) c = letters[pick(generator)];
  return part;
}

std::optional<AttemptFile> AttemptFile::create(const std::filesystem::path& photo_path, int* error_number) {
  const std::string photo_name = photo_path.filename().string();
  for (int attempt = 0; attempt < create_tries; ++attempt) {
    std::filesystem::path path = photo_path.parent_path() / temporary_photo_name(photo_name, random_name_part());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      // A clean-up of another job may have found the file in the moment
      // before the lock: it holds the file then, and removes it, or has
      // removed it already. Either way a fresh one is made; the lock is
      // never waited for, so no one holding a file of ours can hold the
      // worker too. A file system without locks keeps the file unlocked; a
      // clean-up leaves such a file alone.
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        ::close(fd);
        continue;
      }
      AttemptFile file(std::move(path), fd);
      if (file.still_at_its_name()) return file;
      file.path_.clear();  // not ours to remove any more
      continue;
    }
    if (errno != EEXIST) {
      if (error_number != nullptr) *error_number = errno;
      return std::nullopt;
    }
  }
  if (error_number != nullptr) *error_number = EEXIST;
  return std::nullopt;
}

PhotoMove move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to,
                                 int* error_number) {
  const auto failed = [error_number] {
    if (error_number != nullptr) *error_number = errno;
    return PhotoMove::failed;
  };
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return PhotoMove::moved;
  if (errno == EEXIST) return PhotoMove::name_taken;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return failed();
  // A file system without a rename that refuses to replace: a second link is
  // made only where nothing is, and then the temporary name goes.
  if (::link(from.c_str(), to.c_str()) != 0) return errno == EEXIST ? PhotoMove::name_taken : failed();
  ::unlink(from.c_str());
  return PhotoMove::moved;
}

AttemptFile::AttemptFile(AttemptFile&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) {
  other.path_.clear();
  other.fd_ = -1;
}

AttemptFile::~AttemptFile() {
  if (!path_.empty() && still_at_its_name()) ::unlink(path_.c_str());
  if (fd_ >= 0) ::close(fd_);
}

bool AttemptFile::still_at_its_name() const {
  struct stat ours {};
  struct stat named {};
  return fd_ >= 0 && ::fstat(fd_, &ours) == 0 && ::lstat(path_.c_str(), &named) == 0 && ours.st_dev == named.st_dev &&
         ours.st_ino == named.st_ino;
}

bool AttemptFile::set_modified_time(std::chrono::sys_seconds modified) {
  const struct timespec times[2] = {
      {.tv_sec = 0, .tv_nsec = UTIME_OMIT},
      {.tv_sec = static_cast<time_t>(modified.time_since_epoch().count()), .tv_nsec = 0},
  };
  return fd_ >= 0 && ::futimens(fd_, times) == 0;
}

PhotoMove AttemptFile::move_to(const std::filesystem::path& photo_path, int* error_number) {
  if (!still_at_its_name()) {
    if (error_number != nullptr) *error_number = ENOENT;
    return PhotoMove::failed;
  }
  const PhotoMove moved = move_without_replacing(path_, photo_path, error_number);
  if (moved == PhotoMove::moved) path_.clear();
  return moved;
}

namespace {

// Removes the temporary `name` in the folder open as `folder_fd` when it is a
// regular file that no one holds locked, and only that very file.
void remove_if_left(int folder_fd, const char* name) {
  // O_NONBLOCK: a FIFO put under such a name never holds the clean-up.
  const int fd = ::openat(folder_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat opened {};
  struct stat named {};
  // The lock is this process's own open file's, so it is refused even
  // while a worker of this very process holds the file.
  if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      ::fstatat(folder_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev &&
      named.st_ino == opened.st_ino)
    ::unlinkat(folder_fd, name, 0);
  ::close(fd);
}

}  // namespace

void remove_left_temporaries(const std::filesystem::path& album_folder) {
  // A killed run's temporary of a cut picture could one day be continued
  // by a later run with a range request, as a later attempt of one run
  // continues it; that would need the picture's address and validator kept
  // beside it. For now such a file is only removed.
  DIR* folder = ::opendir(album_folder.c_str());
  if (folder == nullptr) return;
  std::vector<std::string> found;
  while (const dirent* entry = ::readdir(folder)) {
    // The type, when the file system tells it, spares an open of what is
    // plainly no file; remove_if_left checks again on the open file.
    if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
    if (is_temporary_photo_name(entry->d_name)) found.emplace_back(entry->d_name);
  }
  for (const std::string& name : found) remove_if_left(::dirfd(folder), name.c_str());
  ::closedir(folder);
}

}  // namespace velmora
