#pragma once
#include <filesystem>

namespace velmora {

// Where the running program lives on disk: the download's folder dialog
// opens beside it, and the update replaces it.
struct ProgramFiles {
  std::filesystem::path executable;         // the running program's own file
  std::filesystem::path working_directory;  // at start-up; cfg.ini and the update leftover live here
  static ProgramFiles of_this_process();
};

}  // namespace velmora
