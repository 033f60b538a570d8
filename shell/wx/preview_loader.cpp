#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "shell/wx/preview_module.h"

namespace velmora {

const PreviewFunctions* load_preview_module() {
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::vector<std::filesystem::path> candidates;
  if (!ec) {
    // Installed: the program's private library folder beside its own.
    candidates.push_back(program.parent_path() / VELMORA_PREVIEW_MODULE_FROM_PROGRAM);
    // Built: beside the program in the build folder.
    candidates.push_back(program.parent_path() / VELMORA_PREVIEW_MODULE_NAME);
  }
  // Built, for the build's other programs (the tests).
  candidates.emplace_back(VELMORA_PREVIEW_MODULE_BUILT);
  for (const std::filesystem::path& candidate : candidates) {
    if (!std::filesystem::is_regular_file(candidate, ec)) continue;
    void* module = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) continue;
    using Entry = const PreviewFunctions* (*)();
    auto entry = reinterpret_cast<Entry>(dlsym(module, preview_functions_symbol));
    const PreviewFunctions* functions = entry != nullptr ? entry() : nullptr;
    if (functions != nullptr && functions->version == preview_functions_version &&
        functions->size == sizeof(PreviewFunctions))
      return functions;  // stays loaded: its view lives until the program ends
    dlclose(module);
  }
  return nullptr;
}

}  // namespace velmora
