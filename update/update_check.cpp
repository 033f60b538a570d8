#include "update/update_check.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

#include "process/program_files.h"
#include "update/program_replacement.h"
#include "update/update_decision.h"
#include "update/update_signature.h"
#include "update/update_state.h"
#include "web/encoding.h"
#include "web/hosts.h"
#include "web/page_request.h"
#include "web/response_head.h"
#include "window/window_port.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

const char* const failure_title = "更新失败";
const char* const old_program_unchanged = "\r\n\r\n原来的程序没有改动，可以继续使用。";
const char* const old_program_restored = "\r\n\r\n原来的程序已经恢复，可以继续使用。";

// A path as program text, for the message boxes.
std::string path_text(const fs::path& path) { return utf8_to_text(path.string()); }

// The cause of a file-system failure in words the user can act on.
std::string cause_text(const std::error_code& error) {
  switch (error.value()) {
    case EACCES:
    case EPERM:
    case EROFS: return "没有写入权限";
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return "磁盘空间不足";
    case ENOENT: return "找不到文件";
    case ENOEXEC: return "不是本系统能运行的程序";
    default: return "错误代码 " + std::to_string(error.value());
  }
}

// The old program could not be moved back from its ".delete" name: say where
// it is, so that the user can rename it by hand.
std::string stranded_program_text(const fs::path& executable) {
  return "\r\n\r\n原来的程序无法自动恢复，它现在保存在：\r\n" + path_text(moved_aside_path(executable)) +
         "\r\n请把它改回原来的名字：\r\n" + path_text(executable);
}

std::string replacement_failure_text(const ReplacementResult& result, const fs::path& executable) {
  const std::string folder = path_text(executable.parent_path());
  switch (result.failed_step) {
    case ReplacementStep::none: return {};
    case ReplacementStep::write_new:
      return "无法在程序所在的文件夹中保存新版本（" + cause_text(result.error) + "）：\r\n" + folder +
             old_program_unchanged;
    case ReplacementStep::move_old_aside:
      return "无法移开原来的程序（" + cause_text(result.error) + "），更新没有完成。" + old_program_unchanged;
    case ReplacementStep::move_new_in:
      return "无法把新版本放到原来的位置（" + cause_text(result.error) + "），更新没有完成。" +
             (result.old_program_in_place ? std::string(old_program_restored) : stranded_program_text(executable));
  }
  return {};
}

// The download of the new program runs before the window is shown, so a box
// of its own tells the user that something is going on: it opens before the
// request goes out, its bar moves between the request's reads (the request
// calls the pump there, also while it waits for the server), and it is gone
// before anything else is said.
class DownloadProgress {
 public:
  explicit DownloadProgress(WindowPort& window) : window_(window) { show(); }
  ~DownloadProgress() { window_.close_progress(); }
  DownloadProgress(const DownloadProgress&) = delete;
  DownloadProgress& operator=(const DownloadProgress&) = delete;

  // Moves the bar, at most ten times a second however often it is called.
  void tick() {
    if (std::chrono::steady_clock::now() - last_shown_ >= interval) show();
  }

 private:
  static constexpr std::chrono::milliseconds interval{100};
  void show() {
    window_.show_progress("软件更新", "正在下载新版本，请稍候……");
    last_shown_ = std::chrono::steady_clock::now();
  }
  WindowPort& window_;
  std::chrono::steady_clock::time_point last_shown_;
};

// A request of the download, answered with its body; its status and
// declared length go to `head`.
std::string fetch_with_head(const std::string& url, ResponseHead& head) {
  std::string raw_headers;
  std::string body = fetch_page_bytes(url, {}, std::nullopt, {}, {}, &raw_headers);
  head = parse_response_head(raw_headers);
  return body;
}

// The new program, fetched while the progress box moves, and checked: it
// must have arrived whole and, when the build names a signer's key, come with
// that signer's signature of its bytes. `refusal` receives what the user is
// told when it may not be installed (empty when it may).
std::string download_new_program(WindowPort& window, const Hosts& hosts, const std::string& public_key_hex,
                                 std::string& refusal) {
  DownloadProgress progress(window);
  // Replaces the window's own pump for the download: updating the box lets
  // the program's windows redraw as that pump would.
  ScopedPageRequestPump pump([&progress] { progress.tick(); });
  ResponseHead head;
  std::string new_program = fetch_with_head(new_program_url(hosts.update_site), head);
  refusal = refused_download_text(check_downloaded_program(head, new_program, native_executable_format()));
  if (!refusal.empty() || public_key_hex.empty()) return new_program;

  ResponseHead signature_head;
  const std::string signature = fetch_with_head(new_program_signature_url(hosts.update_site), signature_head);
  refusal = refused_signature_text(check_program_signature(public_key_hex, new_program, signature_head, signature));
  return new_program;
}

void tell_failure(WindowPort& window, const std::string& text) {
  window.message_box(text, failure_title, MessageBoxButtons::ok, true);
}

// The user said yes: fetch the new program, put it in place only when it
// arrived whole (and signed, when a key is built in), start it and end this
// one. Any failure leaves the old program where it was and this run going.
void install_update(WindowPort& window, const Hosts& hosts, const std::string& public_key_hex,
                    const fs::path& executable) {
  std::string refusal;
  const std::string new_program = download_new_program(window, hosts, public_key_hex, refusal);
  if (!refusal.empty()) {
    tell_failure(window, refusal);
    return;
  }

  const ReplacementResult replaced = replace_program_file(executable, new_program);
  if (replaced.failed_step != ReplacementStep::none) {
    tell_failure(window, replacement_failure_text(replaced, executable));
    return;
  }

  window.message_box("软件更新成功，即将运行新版本！", "更新完成", MessageBoxButtons::ok, true);

  const std::error_code start_error = start_detached_program(executable);
  if (start_error) {
    std::error_code restore_error;
    const bool restored = put_old_program_back(executable, restore_error);
    tell_failure(window, "新版本无法启动（" + cause_text(start_error) + "），更新已撤销。" +
                             (restored ? std::string(old_program_restored) : stranded_program_text(executable)));
    return;
  }
  window.quit_program();
}

}  // namespace

void check_for_update(UpdateState& state, WindowPort& window, const Hosts& hosts, const ProgramFiles& files) {
  state.update_page = fetch_page(update_page_url(hosts.update_site));
  const UpdateDecision decision = decide_update(state.update_page, current_version);

  switch (decision.outcome) {
    case UpdateOutcome::network_failure: window.set_status_text("网络访问失败，无法检测新版本"); return;
    case UpdateOutcome::up_to_date: {
      window.set_status_text("已经是最新版本");
      // The program an earlier update moved aside, looked for in the working
      // directory (the program's own folder when it was started from there).
      const fs::path executable_name = files.executable.filename();
      if (!executable_name.empty()) {
        const fs::path leftover = files.working_directory / moved_aside_path(executable_name);
        std::error_code ignored;
        if (!fs::is_directory(fs::symlink_status(leftover, ignored))) fs::remove(leftover, ignored);
      }
      return;
    }
    case UpdateOutcome::no_version: return;
    case UpdateOutcome::other_version: break;
  }
  if (state.package_managed) {
    // Replacing a file the package manager owns would break the package;
    // the user updates through the package manager instead.
    window.set_status_text("发现新版本 " + decision.latest + "，请通过软件包管理器更新");
    return;
  }

  if (window.message_box(decision.prompt, "软件需要更新", MessageBoxButtons::ok_cancel, false) != message_box_ok)
    return;
  install_update(window, hosts, state.public_key_hex, files.executable);
}

}  // namespace velmora
