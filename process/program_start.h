#pragma once
// Starting another program as a process of its own, as the update does with
// the new version it has just put in place.
#include <filesystem>
#include <system_error>

namespace velmora {

// Starts `program` as a process of its own, with its full path as the whole
// command line (argv[0], no arguments), the environment and working directory
// of this process, and without waiting for it. The new process is handed to
// the system (an intermediate process is reaped here), so no zombie is left
// behind and it outlives this program. Descriptors beyond 0-2 are not passed
// on. Returns the error when the program could not be started (not found, not
// executable, an interpreter that is missing, no process to be had).
std::error_code start_detached_program(const std::filesystem::path& program);

}  // namespace velmora
