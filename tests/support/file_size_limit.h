#pragma once
// A file-size limit for the life of the object, standing in for a full disk:
// a write that would pass it stops part-way (EFBIG, or a short count), and
// the signal the system sends for it is ignored meanwhile. The previous limit
// and signal handling come back afterwards. Tests that use it must not let
// other threads write files meanwhile.
#include <sys/resource.h>

#include <csignal>

namespace velmora::testing {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &previous_signal_);
    ::getrlimit(RLIMIT_FSIZE, &previous_limit_);
    struct rlimit small = previous_limit_;
    small.rlim_cur = bytes;
    set_ = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_limit_);
    ::sigaction(SIGXFSZ, &previous_signal_, nullptr);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool set() const { return set_; }  // false: the system refused the limit

 private:
  struct sigaction previous_signal_ {};
  struct rlimit previous_limit_ {};
  bool set_ = false;
};

}  // namespace velmora::testing
