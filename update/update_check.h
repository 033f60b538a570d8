#pragma once
#include "build_config.h"

namespace velmora {

struct Hosts;
struct ProgramFiles;
struct UpdateState;
class WindowPort;

// The program's version, shown in the title and compared by the update check.
inline constexpr const char* current_version = VELMORA_VERSION;

// The start-up version check: reads the information page of the update server
// and reports a failed read or an up-to-date program in the status bar
// (removing the program an earlier update left behind), says nothing when the
// page names no version, and offers any other version. When the user agrees,
// the new program is downloaded and put in the running program's place only
// once it has arrived whole; it is then started and the window asked to quit.
// With a signer's key (UpdateState::public_key_hex) the new program must also
// come with a valid signature, fetched from its address + ".sig", before
// anything is moved. Any failure on that road is told in a message box, the
// old program stays (or is put back) and the program runs on. A program installed by a system
// package (UpdateState::package_managed) only tells of another version in the
// status bar and replaces nothing. The program is `files.executable`, its
// leftover is looked for in `files.working_directory`. UI thread, synchronous.
void check_for_update(UpdateState& state, WindowPort& window, const Hosts& hosts, const ProgramFiles& files);

}  // namespace velmora
