#include "download/photo_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>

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

std::optional<std::filesystem::path> create_attempt_file(const std::filesystem::path& photo_path, int* error_number) {
  const std::string photo_name = photo_path.filename().string();
  for (int attempt = 0; attempt < create_tries; ++attempt) {
    std::filesystem::path path = photo_path.parent_path() / temporary_photo_name(photo_name, random_name_part());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return path;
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

}  // namespace velmora
