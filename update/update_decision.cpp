#include "update/update_decision.h"

#include "text/gbk_text.h"
#include "web/text_between.h"

namespace velmora {

std::string update_page_url(std::string_view update_site_host) {
  return "http://" + std::string(update_site_host) + "/quillbay/velmoraget/banner.htm";
}

std::string new_program_url(std::string_view update_site_host) {
  return "http://" + std::string(update_site_host) + "/quillbay/velmoraget/velmoraget.exe";
}

std::string new_program_signature_url(std::string_view update_site_host) {
  return new_program_url(update_site_host) + ".sig";
}

UpdateDecision decide_update(std::string_view update_page, std::string_view own_version) {
  UpdateDecision decision;
  if (update_page.empty()) {
    decision.outcome = UpdateOutcome::network_failure;
    return decision;
  }
  decision.latest = text_between(update_page, "最新版本：", "<");
  if (decision.latest == own_version) {
    decision.outcome = UpdateOutcome::up_to_date;
    return decision;
  }
  if (decision.latest.empty()) {
    decision.outcome = UpdateOutcome::no_version;
    return decision;
  }
  decision.outcome = UpdateOutcome::other_version;
  const std::string notes = text_between(update_page, "新版", "|");
  decision.prompt = "当前版本：" + std::string(own_version) + "\r\n最新版本：" + decision.latest +
                    "\r\n点击确定后立即开始更新！\r\n\r\n" + notes;
  return decision;
}

ExecutableFormat native_executable_format() {
#ifdef _WIN32
  return ExecutableFormat::mz;
#else
  return ExecutableFormat::elf_or_script;
#endif
}

bool has_executable_format(std::string_view bytes, ExecutableFormat format) {
  switch (format) {
    case ExecutableFormat::elf_or_script: return bytes.starts_with("\177ELF") || bytes.starts_with("#!");
    case ExecutableFormat::mz: return bytes.starts_with("MZ");
  }
  return false;
}

ProgramCheck check_downloaded_program(const ResponseHead& head, std::string_view body, ExecutableFormat format) {
  ProgramCheck check;
  check.status = head.status;
  check.received = body.size();
  check.declared = head.declared_length.value_or(0);
  if (head.status == 0 && body.empty()) {
    check.verdict = ProgramVerdict::no_answer;
  } else if (head.status < 200 || head.status > 299 || head.status == 206) {
    // 206 would be a piece of the file only; nothing here asks for one.
    check.verdict = ProgramVerdict::error_status;
  } else if (!head.length_unreadable && head.declared_length && *head.declared_length != body.size()) {
    check.verdict = ProgramVerdict::incomplete;
  } else if (body.empty()) {
    check.verdict = ProgramVerdict::empty;
  } else if (head.length_unreadable || !head.declared_length) {
    check.verdict = ProgramVerdict::length_unknown;
  } else if (!has_executable_format(body, format)) {
    check.verdict = ProgramVerdict::not_a_program;
  } else {
    check.verdict = ProgramVerdict::accepted;
  }
  return check;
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
  return cause + "\r\n\r\n原来的程序没有改动，可以继续使用。";
}

}  // namespace velmora
