#pragma once
#include <functional>

#include "build_config.h"

namespace velmora {

struct Hosts;
struct ProgramFiles;
struct UpdateState;
class UpdateView;

// The program's version, shown in the title and compared by the update check.
inline constexpr const char* current_version = VELMORA_VERSION;

// The start-up version check: reads the information page of the update server
// and tells the view what it says (removing the program an earlier update
// left behind when this one is up to date). Another version is offered; when
// the user wants it, the new program is downloaded and put in the running
// program's place only once it has arrived whole; it is then started and the
// view asked to quit. With a signer's key (UpdateState::public_key_hex) the
// new program must also come with a valid signature, fetched from its address
// + ".sig", before anything is moved. Any failure on that road goes to the
// view (update_failed); the old program stays (or is put back) and the
// program runs on. A program installed by a system package
// (UpdateState::package_managed) is never replaced. The program is
// `files.executable`, its leftover is looked for in `files.working_directory`.
// The information page's request calls `between_reads` between its reads (the
// window's event pump); the new program's download moves the view's sign of
// life instead. UI thread, synchronous.
void check_for_update(UpdateState& state, UpdateView& view, const Hosts& hosts, const ProgramFiles& files,
                      const std::function<void()>& between_reads = {});

}  // namespace velmora
