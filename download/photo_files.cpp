#include "download/photo_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <utility>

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
    if (fd >= 0) return AttemptFile(std::move(path), fd);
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

PhotoMove AttemptFile::move_to(const std::filesystem::path& photo_path, int* error_number) {
  if (!still_at_its_name()) {
    if (error_number != nullptr) *error_number = ENOENT;
    return PhotoMove::failed;
  }
  const PhotoMove moved = move_without_replacing(path_, photo_path, error_number);
  if (moved == PhotoMove::moved) path_.clear();
  return moved;
}

}  // namespace velmora
