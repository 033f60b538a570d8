#include "process/program_start.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace velmora {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

}  // namespace

std::error_code start_detached_program(const fs::path& program) {
  // Everything the child processes need is made before fork: after it, only
  // async-signal-safe calls are allowed, since other threads may hold locks.
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};

  // The grandchild reports a failed exec through this pipe; a successful exec
  // closes it (close-on-exec), and the parent reads end-of-file.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return last_error();

  pid_t child = ::fork();
  if (child < 0) {
    std::error_code error = last_error();
    ::close(report[0]);
    ::close(report[1]);
    return error;
  }
  if (child == 0) {
    ::close(report[0]);
    pid_t grandchild = ::fork();
    if (grandchild < 0) {
      int error = errno;
      (void)!::write(report[1], &error, sizeof error);
      ::_exit(1);
    }
    if (grandchild > 0) ::_exit(0);  // the new program is handed to the system's reaper

    // A fresh start for the new program: no blocked signals and no ignored
    // ones inherited from this program's libraries, no descriptors but 0-2.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number)
      ::sigaction(signal_number, &default_action, nullptr);
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);

    ::execv(path.c_str(), argv);
    int error = errno;
    (void)!::write(report[1], &error, sizeof error);
    ::_exit(127);
  }

  ::close(report[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
  int error = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof error)) return std::error_code(error, std::generic_category());
  if (got != 0) return std::make_error_code(std::errc::io_error);
  return {};
}

}  // namespace velmora
