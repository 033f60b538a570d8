// The update decision read from the information page and the acceptance of a
// downloaded program.
#include "update/update_decision.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shell/window_words/window_texts.h"
#include "update/update_check.h"

namespace velmora {
namespace {

TEST(UpdateAddresses, AreOnTheUpdateHost) {
  EXPECT_EQ(update_page_url("http://", "127.0.0.1:47180"), "http://127.0.0.1:47180/quillbay/velmoraget/banner.htm");
  EXPECT_EQ(new_program_url("http://", "up.example"), "http://up.example/quillbay/velmoraget/velmoraget.exe");
  EXPECT_EQ(new_program_signature_url("https://", "up.example"),
            "https://up.example/quillbay/velmoraget/velmoraget.exe.sig");
}

struct PageCase {
  const char* name;
  std::string page;
  UpdateOutcome outcome;
  std::string latest;
  std::string notes;  // what the prompt carries after its fixed lines (other_version only)
};

TEST(DecideUpdate, ReadsTheVersionAndNotesOfThePage) {
  const PageCase cases[] = {
      {"empty page: the request failed", "", UpdateOutcome::network_failure, "", ""},
      {"own version", "<p>最新版本：1.1</p>", UpdateOutcome::up_to_date, "1.1", ""},
      {"own version, notes ignored", "<b>新版特性|</b>最新版本：1.1<br>", UpdateOutcome::up_to_date, "1.1", ""},
      // Equality, not an ordering: newer and older texts alike are offered.
      {"newer, longer text", "最新版本：1.10<br>新版说明|", UpdateOutcome::other_version, "1.10",
       "本：1.10<br>新版说明"},
      {"older", "最新版本：1.0<br>|", UpdateOutcome::other_version, "1.0", "本：1.0<br>"},
      {"blank around the version counts", "最新版本： 1.1<", UpdateOutcome::other_version, " 1.1", ""},
      {"letter case counts", "最新版本：V1.1<", UpdateOutcome::other_version, "V1.1", ""},
      // "新版" stands inside "最新版本：" too: an earlier one wins.
      {"notes before the version", "<i>新版功能：下载更快|</i>最新版本：2.0<", UpdateOutcome::other_version, "2.0",
       "功能：下载更快"},
      {"no bar: no notes", "最新版本：2.0<br>新版说明", UpdateOutcome::other_version, "2.0", ""},
      {"nothing before the next <", "最新版本：<br>新版|", UpdateOutcome::no_version, "", ""},
      {"no < after the marker", "最新版本：1.2", UpdateOutcome::no_version, "", ""},
      {"no marker at all", "<html><body>维护中</body></html>", UpdateOutcome::no_version, "", ""},
      {"marker with an ASCII colon", "最新版本:1.2<", UpdateOutcome::no_version, "", ""},
  };
  for (const PageCase& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateDecision decision = decide_update(c.page, current_version);
    EXPECT_EQ(decision.outcome, c.outcome);
    if (c.outcome == UpdateOutcome::other_version) {
      EXPECT_EQ(decision.latest, c.latest);
      EXPECT_EQ(update_prompt_text(decision),
                "当前版本：1.1\r\n最新版本：" + c.latest + "\r\n点击确定后立即开始更新！\r\n\r\n" + c.notes);
    } else {
      EXPECT_EQ(decision.notes, "");
    }
  }
}

TEST(DecideUpdate, VersionEndsAtTheFirstAngleBracketAndMayHoldChinese) {
  UpdateDecision decision = decide_update("最新版本：2.0测试版</td><td>最新版本：9.9<", current_version);
  EXPECT_EQ(decision.outcome, UpdateOutcome::other_version);
  EXPECT_EQ(decision.latest, "2.0测试版");
}

TEST(ExecutableFormat, RecognisesTheLoadersOwnImages) {
  // clang-format off
  const std::string elf("\x7F" "ELF\x02\x01\x01", 7);
  // clang-format on
  EXPECT_TRUE(has_executable_format(elf, ExecutableFormat::elf_or_script));
  EXPECT_TRUE(has_executable_format("#!/bin/sh\n", ExecutableFormat::elf_or_script));
  EXPECT_TRUE(has_executable_format("MZ\x90", ExecutableFormat::mz));
  // clang-format off
  for (std::string bytes : {std::string("MZ\x90"), std::string("\x7F" "EL"), std::string("#"), std::string(" #!/bin/sh"),
                            std::string("\xEF\xBB\xBF#!/bin/sh"), std::string("<html>"), std::string()})
    // clang-format on
    EXPECT_FALSE(has_executable_format(bytes, ExecutableFormat::elf_or_script)) << bytes;
  for (std::string bytes : {elf, std::string("#!/bin/sh"), std::string("mz"), std::string("M"), std::string()})
    EXPECT_FALSE(has_executable_format(bytes, ExecutableFormat::mz)) << bytes;
#ifdef _WIN32
  EXPECT_EQ(native_executable_format(), ExecutableFormat::mz);
#else
  EXPECT_EQ(native_executable_format(), ExecutableFormat::elf_or_script);
#endif
}

struct DownloadCase {
  const char* name;
  int status;
  std::optional<std::uint64_t> declared;
  bool length_unreadable;
  std::string body;
  ExecutableFormat format;
  ProgramVerdict verdict;
};

TEST(CheckDownloadedProgram, AcceptsOnlyAWholeProgramWithASuccessStatus) {
  const std::string script = "#!/bin/sh\necho new\n";
  // clang-format off
  const std::string elf = std::string("\x7F" "ELF", 4) + std::string(60, '\0');
  // clang-format on
  const std::string mz = "MZ" + std::string(62, '\0');
  const auto size = [](const std::string& s) { return std::optional<std::uint64_t>(s.size()); };
  const auto native = ExecutableFormat::elf_or_script;
  const DownloadCase cases[] = {
      {"script", 200, size(script), false, script, native, ProgramVerdict::accepted},
      {"ELF image with zero bytes", 200, size(elf), false, elf, native, ProgramVerdict::accepted},
      {"MZ image where MZ runs", 200, size(mz), false, mz, ExecutableFormat::mz, ProgramVerdict::accepted},
      {"another 2xx", 203, size(script), false, script, native, ProgramVerdict::accepted},
      {"nothing came back", 0, std::nullopt, false, "", native, ProgramVerdict::no_answer},
      {"unreadable answer with a body", 0, std::nullopt, false, script, native, ProgramVerdict::error_status},
      {"not found, a script-like error page", 404, size(script), false, script, native, ProgramVerdict::error_status},
      {"server error", 500, size(script), false, script, native, ProgramVerdict::error_status},
      {"redirect not followed", 302, size(script), false, script, native, ProgramVerdict::error_status},
      {"partial content", 206, size(script), false, script, native, ProgramVerdict::error_status},
      {"empty success", 200, 0, false, "", native, ProgramVerdict::empty},
      {"no content", 204, std::nullopt, false, "", native, ProgramVerdict::empty},
      {"no declared length", 200, std::nullopt, false, script, native, ProgramVerdict::length_unknown},
      {"unreadable length", 200, std::nullopt, true, script, native, ProgramVerdict::length_unknown},
      {"declared, nothing arrived", 200, size(script), false, "", native, ProgramVerdict::incomplete},
      {"truncated", 200, script.size() + 100, false, script, native, ProgramVerdict::incomplete},
      {"longer than declared", 200, script.size() - 1, false, script, native, ProgramVerdict::incomplete},
      {"an HTML page", 200, 13, false, "<html></html>", native, ProgramVerdict::not_a_program},
      {"MZ image on this loader", 200, size(mz), false, mz, native, ProgramVerdict::not_a_program},
      {"ELF where MZ runs", 200, size(elf), false, elf, ExecutableFormat::mz, ProgramVerdict::not_a_program},
  };
  for (const DownloadCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResponseHead head{c.status, c.declared, c.length_unreadable};
    ProgramCheck check = check_downloaded_program(head, c.body, c.format);
    EXPECT_EQ(check.verdict, c.verdict);
    const std::string told = refused_download_text(check);
    if (c.verdict == ProgramVerdict::accepted) {
      EXPECT_EQ(told, "");
    } else {
      // Every refusal tells the user that the old program is untouched.
      EXPECT_TRUE(told.ends_with("原来的程序没有改动，可以继续使用。")) << told;
    }
  }
}

TEST(CheckDownloadedProgram, TellsHowMuchOfATruncatedProgramArrived) {
  ProgramCheck check =
      check_downloaded_program(ResponseHead{200, 5000, false}, "#!/bin/sh\n", ExecutableFormat::elf_or_script);
  ASSERT_EQ(check.verdict, ProgramVerdict::incomplete);
  EXPECT_EQ(refused_download_text(check),
            "新版本下载不完整：收到 10 字节，应为 5000 字节。\r\n\r\n原来的程序没有改动，可以继续使用。");
  check = check_downloaded_program(ResponseHead{404, 10, false}, "#!/bin/sh\n", ExecutableFormat::elf_or_script);
  EXPECT_NE(refused_download_text(check).find("404"), std::string::npos);
}

}  // namespace
}  // namespace velmora
