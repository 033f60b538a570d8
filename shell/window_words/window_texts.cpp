#include "shell/window_words/window_texts.h"

#include <cerrno>
#include <string>

#include "web/encoding.h"

namespace velmora {

namespace fs = std::filesystem;

std::string list_outcome_text(const ListOutcome& outcome) {
  switch (outcome.kind) {
    case ListOutcome::Kind::wrong_address: return "网址有误";
    case ListOutcome::Kind::not_started: return {};
    case ListOutcome::Kind::listed:
    case ListOutcome::Kind::no_album:
    case ListOutcome::Kind::no_answer:
    case ListOutcome::Kind::error_status: break;
  }
  return album_list_summary(outcome.owner_name, outcome.album_count);
}

std::string album_list_summary(std::string_view owner_name, std::size_t album_count) {
  return "[" + std::string(owner_name) + "] 合计 " + std::to_string(album_count) + "个相册";
}

std::string completion_text(std::int32_t photo_index) { return "第 " + std::to_string(photo_index) + " 张下载完成"; }

std::string album_end_text(const AlbumResult& result) {
  switch (result.end) {
    case AlbumResult::End::folder_failed: return "无法创建相册文件夹";
    case AlbumResult::End::stopped: return {};
    case AlbumResult::End::finished: break;
  }
  std::string unsaved;
  if (!result.given_up.empty()) unsaved = "，" + std::to_string(result.given_up.size()) + " 张未能下载";
  if (result.unreadable_page) {
    if (result.unreadable_page->cause == PageCause::too_many_pages)
      return "下载未完成：相册超过 " + std::to_string(result.unreadable_page->page) + " 页" + unsaved;
    if (result.unreadable_page->page <= 1) return "相册页面读取失败";
    return "下载未完成：第 " + std::to_string(result.unreadable_page->page) + " 页读取失败" + unsaved;
  }
  return "下载完成" + unsaved;
}

std::string update_check_text(const UpdateDecision& decision, bool package_managed) {
  switch (decision.outcome) {
    case UpdateOutcome::network_failure: return "网络访问失败，无法检测新版本";
    case UpdateOutcome::up_to_date: return "已经是最新版本";
    case UpdateOutcome::no_version: return {};
    case UpdateOutcome::other_version: break;
  }
  if (!package_managed) return {};
  return "发现新版本 " + decision.latest + "，请通过软件包管理器更新";
}

std::string update_prompt_text(const UpdateDecision& decision) {
  return "当前版本：" + decision.own_version + "\r\n最新版本：" + decision.latest +
         "\r\n点击确定后立即开始更新！\r\n\r\n" + decision.notes;
}

namespace {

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

}  // namespace

std::string update_failure_text(const UpdateFailure& failure) {
  switch (failure.step) {
    case UpdateFailure::Step::download: return refused_download_text(failure.download);
    case UpdateFailure::Step::signature: return refused_signature_text(failure.signature);
    case UpdateFailure::Step::replacement: return replacement_failure_text(failure.replacement, failure.executable);
    case UpdateFailure::Step::start:
      return "新版本无法启动（" + cause_text(failure.start_error) + "），更新已撤销。" +
             (failure.restored ? std::string(old_program_restored) : stranded_program_text(failure.executable));
  }
  return {};
}

std::string refused_download_text(const ProgramCheck& check) {
  std::string cause;
  switch (check.verdict) {
    case ProgramVerdict::accepted: return {};
    case ProgramVerdict::no_answer: cause = "新版本下载失败：网络访问失败。"; break;
    case ProgramVerdict::error_status:
      cause = check.status == 0 ? "新版本下载失败：无法识别服务器的回答。"
                                : "新版本下载失败：服务器返回错误（" + std::to_string(check.status) + "）。";
      break;
    case ProgramVerdict::empty: cause = "新版本下载失败：服务器返回的文件是空的。"; break;
    case ProgramVerdict::length_unknown: cause = "新版本下载失败：服务器没有告知文件大小，无法确认下载完整。"; break;
    case ProgramVerdict::incomplete:
      cause = "新版本下载不完整：收到 " + std::to_string(check.received) + " 字节，应为 " +
              std::to_string(check.declared) + " 字节。";
      break;
    case ProgramVerdict::not_a_program: cause = "新版本下载失败：下载的文件不是可执行程序。"; break;
  }
  return cause + old_program_unchanged;
}

std::string refused_signature_text(const SignatureCheck& check) {
  std::string cause;
  switch (check.verdict) {
    case SignatureVerdict::valid: return {};
    case SignatureVerdict::no_answer: cause = "新版本下载失败：无法取得新版本的签名（网络访问失败）。"; break;
    case SignatureVerdict::not_served:
      cause = check.status == 0 ? "新版本下载失败：无法识别服务器对签名的回答。"
                                : "新版本下载失败：服务器没有提供新版本的签名（" + std::to_string(check.status) +
                                      "），无法确认新版本的来源。";
      break;
    case SignatureVerdict::wrong_size:
      cause = "新版本下载失败：签名格式不对（收到 " + std::to_string(check.received) + " 字节，应为 " +
              std::to_string(update_signature_size) + " 字节）。";
      break;
    case SignatureVerdict::mismatch:
      cause = "新版本下载失败：签名不符，下载的文件不是发布者签名的版本，可能已被改动。";
      break;
    case SignatureVerdict::unusable_key: cause = "新版本下载失败：程序内置的签名公钥无效，无法检查签名。"; break;
  }
  return cause + old_program_unchanged;
}

}  // namespace velmora
