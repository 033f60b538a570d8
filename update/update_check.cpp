#include "update/update_check.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "process/program_files.h"
#include "process/program_start.h"
#include "update/program_replacement.h"
#include "update/update_decision.h"
#include "update/update_signature.h"
#include "update/update_state.h"
#include "update/update_view.h"
#include "web/hosts.h"
#include "web/page_request.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

// The download of the new program runs before the window is shown, so the
// view is told that something is going on: before the request goes out,
// between the request's reads (also while it waits for the server), and that
// it is over before anything else is said.
class DownloadProgress {
 public:
  explicit DownloadProgress(UpdateView& view) : view_(view) { show(); }
  ~DownloadProgress() { view_.new_program_downloaded(); }
  DownloadProgress(const DownloadProgress&) = delete;
  DownloadProgress& operator=(const DownloadProgress&) = delete;

  // At most ten times a second however often it is called.
  void tick() {
    if (std::chrono::steady_clock::now() - last_shown_ >= interval) show();
  }

 private:
  static constexpr std::chrono::milliseconds interval{100};
  void show() {
    view_.new_program_downloading();
    last_shown_ = std::chrono::steady_clock::now();
  }
  UpdateView& view_;
  std::chrono::steady_clock::time_point last_shown_;
};

// The new program, fetched while the view is told so, and checked: it must
// have arrived whole and, when the build names a signer's key, come with that
// signer's signature of its bytes. nullopt when it may be installed.
std::optional<UpdateFailure> download_new_program(UpdateView& view, const Hosts& hosts,
                                                  const std::string& public_key_hex, std::string& new_program) {
  DownloadProgress progress(view);
  const auto tick = [&progress] { progress.tick(); };
  PageAnswer program =
      request_page(PageRequest{.url = new_program_url(hosts.scheme, hosts.update_site), .between_reads = tick});
  const ProgramCheck check = check_downloaded_program(program.head, program.body, native_executable_format());
  if (check.verdict != ProgramVerdict::accepted)
    return UpdateFailure{.step = UpdateFailure::Step::download, .download = check};
  new_program = std::move(program.body);
  if (public_key_hex.empty()) return std::nullopt;

  const PageAnswer signature = request_page(
      PageRequest{.url = new_program_signature_url(hosts.scheme, hosts.update_site), .between_reads = tick});
  const SignatureCheck signature_check =
      check_program_signature(public_key_hex, new_program, signature.head, signature.body);
  if (signature_check.verdict != SignatureVerdict::valid)
    return UpdateFailure{.step = UpdateFailure::Step::signature, .signature = signature_check};
  return std::nullopt;
}

// The user said yes: fetch the new program, put it in place only when it
// arrived whole (and signed, when a key is built in), start it and end this
// one. Any failure leaves the old program where it was and this run going.
void install_update(UpdateView& view, const Hosts& hosts, const std::string& public_key_hex,
                    const fs::path& executable) {
  std::string new_program;
  if (std::optional<UpdateFailure> refused = download_new_program(view, hosts, public_key_hex, new_program)) {
    refused->executable = executable;
    view.update_failed(*refused);
    return;
  }

  const ReplacementResult replaced = replace_program_file(executable, new_program);
  if (replaced.failed_step != ReplacementStep::none) {
    view.update_failed(
        UpdateFailure{.step = UpdateFailure::Step::replacement, .replacement = replaced, .executable = executable});
    return;
  }

  view.update_installed();

  const std::error_code start_error = start_detached_program(executable);
  if (start_error) {
    std::error_code restore_error;
    const bool restored = put_old_program_back(executable, restore_error);
    view.update_failed(UpdateFailure{.step = UpdateFailure::Step::start,
                                     .start_error = start_error,
                                     .restored = restored,
                                     .executable = executable});
    return;
  }
  view.quit_program();
}

}  // namespace

void check_for_update(UpdateState& state, UpdateView& view, const Hosts& hosts, const ProgramFiles& files,
                      const std::function<void()>& between_reads) {
  state.update_page = bytes_as_text(
      request_page(PageRequest{.url = update_page_url(hosts.scheme, hosts.update_site), .between_reads = between_reads})
          .body);
  const UpdateDecision decision = decide_update(state.update_page, current_version);
  view.version_checked(decision, state.package_managed);

  if (decision.outcome == UpdateOutcome::up_to_date) {
    // The program an earlier update moved aside, looked for in the working
    // directory (the program's own folder when it was started from there).
    const fs::path executable_name = files.executable.filename();
    if (!executable_name.empty()) {
      const fs::path leftover = files.working_directory / moved_aside_path(executable_name);
      std::error_code ignored;
      if (!fs::is_directory(fs::symlink_status(leftover, ignored))) fs::remove(leftover, ignored);
    }
  }
  // A program installed by the package manager is updated by it: replacing
  // a file it owns would break the package.
  if (decision.outcome != UpdateOutcome::other_version || state.package_managed) return;

  if (!view.update_wanted(decision)) return;
  install_update(view, hosts, state.public_key_hex, files.executable);
}

}  // namespace velmora
