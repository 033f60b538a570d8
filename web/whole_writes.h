#pragma once
// Writing a byte string to an open file descriptor, whole.
#include <string_view>

namespace velmora {

// Writes every byte of `bytes` to `fd`, in as many write calls as the system
// needs: a call cut short goes on with the bytes it left, one interrupted by a
// signal (EINTR) is made again. False as soon as a call fails or writes
// nothing; the bytes after it are not tried, and the file keeps what was
// written before. No byte is written twice. Nothing is buffered: every byte
// has reached the system when it returns.
bool write_all(int fd, std::string_view bytes);

}  // namespace velmora
