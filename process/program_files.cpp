#include "process/program_files.h"

#include <system_error>

namespace velmora {

ProgramFiles ProgramFiles::of_this_process() {
  ProgramFiles files;
  std::error_code ec;
  // The system knows the running program's file; argv[0] may be relative or
  // a name found on PATH.
  files.executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  files.working_directory = std::filesystem::current_path(ec);
  return files;
}

}  // namespace velmora
