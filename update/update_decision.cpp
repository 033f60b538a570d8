/*
 * Builds the update server's addresses from a scheme and host, reads the information page into an
 * UpdateDecision, and sorts the answer that brought a downloaded program into one ProgramVerdict.
 * The two halves do not share state: check_for_update calls decide_update first, and only reaches
 * check_downloaded_program once an offered version is wanted.
 */
#include "update/update_decision.h"

#include "text/gbk_text.h"
#include "web/text_between.h"

namespace velmora {

std::string update_page_url(std::string_view scheme, std::string_view update_site_host) {
  return std::string(scheme) + std::string(update_site_host) + "/quillbay/velmoraget/banner.htm";
}

std::string new_program_url(std::string_view scheme, std::string_view update_site_host) {
  return std::string(scheme) + std::string(update_site_host) + "/quillbay/velmoraget/velmoraget.exe";
}

std::string new_program_signature_url(std::string_view scheme, std::string_view update_site_host) {
  return new_program_url(scheme, update_site_host) + ".sig";
}

UpdateDecision decide_update(std::string_view update_page, std::string_view own_version) {
  UpdateDecision decision;
  decision.own_version = own_version;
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
  decision.notes = text_between(update_page, "新版", "|");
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
  // Reached only for a value outside the enumerators, which counts as no format.
  return false;
}

ProgramCheck check_downloaded_program(const ResponseHead& head, std::string_view body, ExecutableFormat format) {
  ProgramCheck check;
  check.status = head.status;
  check.received = body.size();
  // An absent declared length is reported as 0, the same as a declared zero; only the verdict
  // tells them apart.
  check.declared = head.declared_length.value_or(0);
  const AnswerVerdict answer = judge_answer(head, body);
  if (answer == AnswerVerdict::no_answer) {
    check.verdict = ProgramVerdict::no_answer;
  } else if (answer == AnswerVerdict::error_status) {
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

}  // namespace velmora
