// The update check's reading of what the update server sends: the
// information page, the head of the answer to the program download, and the
// verdict on the downloaded bytes.
// Arguments: information page, raw answer head, downloaded body.
#include <string>

#include "fuzz/fuzz_support.h"
#include "shell/window_words/window_texts.h"
#include "update/update_decision.h"
#include "web/text_between.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto args = velmora::fuzz::arguments(data, size, 3);
  const std::string_view page = args[0], raw_head = args[1], body = args[2];

  const velmora::UpdateDecision decision = velmora::decide_update(page, "1.1");
  const std::string named = velmora::text_between(page, "最新版本：", "<");
  switch (decision.outcome) {
    case velmora::UpdateOutcome::network_failure: FUZZ_CHECK(page.empty()); break;
    case velmora::UpdateOutcome::up_to_date: FUZZ_CHECK(named == "1.1" && decision.latest == "1.1"); break;
    case velmora::UpdateOutcome::no_version: FUZZ_CHECK(!page.empty() && named.empty()); break;
    case velmora::UpdateOutcome::other_version:
      FUZZ_CHECK(!named.empty() && named != "1.1" && decision.latest == named);
      FUZZ_CHECK(velmora::update_prompt_text(decision).find(named) != std::string::npos);
      break;
  }

  const velmora::ResponseHead head = velmora::parse_response_head(raw_head);
  for (auto format : {velmora::ExecutableFormat::elf_or_script, velmora::ExecutableFormat::mz}) {
    const velmora::ProgramCheck check = velmora::check_downloaded_program(head, body, format);
    if (check.verdict == velmora::ProgramVerdict::accepted) {
      // Only a complete success may take the running program's place.
      FUZZ_CHECK(head.status >= 200 && head.status <= 299 && head.status != 206);
      FUZZ_CHECK(!head.length_unreadable && head.declared_length && *head.declared_length == body.size());
      FUZZ_CHECK(!body.empty() && velmora::has_executable_format(body, format));
    }
    velmora::refused_download_text(check);
  }
  return 0;
}
