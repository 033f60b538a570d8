// The start-up update check against an update server on loopback, with a
// small program in a temporary folder standing for the running one. The
// server signs the new program with a key pair made for the test suite, and
// the check is given its public key as a build would carry it.
#include <stdio.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "demo/demo_site.h"
#include "demo/update_signing.h"
#include "shell/app_state.h"
#include "support/child_processes.h"
#include "support/recording_views.h"
#include "support/recording_window.h"
#include "support/test_text.h"
#include "update/update_check.h"
#include "web/encoding.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using demo::Answer;
using demo::DemoSite;
using demo::RequestRecord;
using testing::MessageBoxCall;
using testing::read_file;
using testing::RecordingWindow;
using testing::write_file;

const std::string old_program = "#!/bin/sh\necho old program 1.1\n";
const char* const banner_path = "/quillbay/velmoraget/banner.htm";
const char* const program_path = "/quillbay/velmoraget/velmoraget.exe";
const char* const signature_path = "/quillbay/velmoraget/velmoraget.exe.sig";

std::string banner(const std::string& latest_and_rest) {
  return "<html><body><div>最新版本：" + latest_and_rest + "</div></body></html>";
}

std::string prompt_for(const std::string& latest, const std::string& notes) {
  return "当前版本：1.1\r\n最新版本：" + latest + "\r\n点击确定后立即开始更新！\r\n\r\n" + notes;
}

std::set<std::string> folder_listing(const fs::path& folder) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// Runs `program` and returns what it prints, or "exit N" when it fails.
std::string run_program(const fs::path& program) {
  FILE* pipe = ::popen(("'" + program.string() + "' 2>&1").c_str(), "r");
  if (!pipe) return "popen failed";
  std::string output;
  char buffer[256];
  while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
  int status = ::pclose(pipe);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return output + "exit " + std::to_string(status);
  return output;
}

// The window's calls with each run of progress updates counted once (how
// many there are depends on how long the download takes).
std::vector<std::string> calls_with_one_progress_per_run(const RecordingWindow& window) {
  std::vector<std::string> calls;
  for (const std::string& call : window.calls()) {
    if (call != "show_progress" || calls.empty() || calls.back() != "show_progress") calls.push_back(call);
  }
  return calls;
}

// A recording window that also notes when each progress update came.
class ProgressTimingWindow : public RecordingWindow {
 public:
  void show_progress(const std::string& title, const std::string& text) override {
    {
      std::lock_guard lock(times_mutex_);
      times_.push_back(std::chrono::steady_clock::now());
    }
    RecordingWindow::show_progress(title, text);
  }
  std::vector<std::chrono::steady_clock::time_point> progress_times() const {
    std::lock_guard lock(times_mutex_);
    return times_;
  }

 private:
  mutable std::mutex times_mutex_;
  std::vector<std::chrono::steady_clock::time_point> times_;
};

class UpdateCheck : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::adopt_orphans();
    signing_key_ = demo::make_update_signing_key();
  }

  void SetUp() override {
    program_folder_ = dir_.path() / "程序";
    fs::create_directory(program_folder_);
    executable_ = program_folder_ / "velmora";
    write_file(executable_, old_program);
    fs::permissions(executable_, fs::perms(0755));
    working_directory_ = program_folder_;
  }

  void TearDown() override { testing::reap_children(); }

  // Serves `banner_gbk` as the information page and `new_program` (404 when
  // empty) as the new program, with its signature by the suite's key;
  // `override_answer` may take over any request.
  void serve(std::string banner_gbk, std::string new_program = {}, DemoSite::Override override_answer = {}) {
    demo::SiteContent content;
    content.update.banner_gbk = std::move(banner_gbk);
    if (!new_program.empty()) content.update.new_program_signature = demo::sign_update(signing_key_, new_program);
    content.update.new_program = std::move(new_program);
    site_ = std::make_unique<DemoSite>(std::move(content));
    ASSERT_TRUE(site_->start());
    if (override_answer) site_->set_override(std::move(override_answer));
    update_host_ = "127.0.0.1:" + std::to_string(site_->port());
  }

  // Runs the check as the window's start-up does, in a program that carries
  // `public_key_hex` (the suite's key unless told); returns the page it read.
  std::string run_check(RecordingWindow& window, const std::string& public_key_hex) {
    AppState app(window, Hosts{"localhost:1", update_host_}, ProgramFiles{executable_, working_directory_});
    app.update.public_key_hex = public_key_hex;
    testing::RecordingViews views(window);
    check_for_update(app.update, views, app.hosts, app.files);
    update_failures_ = views.update_failures();
    return app.update.update_page;
  }
  std::string run_check(RecordingWindow& window) { return run_check(window, signing_key_.public_key_hex); }
  std::string run_check() { return run_check(window_); }

  std::vector<std::string> requested_targets() const {
    std::vector<std::string> targets;
    for (const RequestRecord& request : site_->requests()) targets.push_back(request.target);
    return targets;
  }

  void expect_old_program_untouched() {
    EXPECT_EQ(read_file(executable_), old_program);
    EXPECT_EQ(run_program(executable_), "old program 1.1\n");
    EXPECT_FALSE(window_.quit_requested());
  }

  static inline demo::UpdateSigningKey signing_key_;
  std::vector<UpdateFailure> update_failures_;  // what the last run_check handed the window
  testing::TempDir dir_;
  fs::path program_folder_;
  fs::path executable_;
  fs::path working_directory_;
  std::unique_ptr<DemoSite> site_;
  std::string update_host_;
  RecordingWindow window_;
};

TEST_F(UpdateCheck, SameVersionSaysSoAndRemovesTheLeftoverOfAnEarlierUpdate) {
  const std::string page = banner("1.1<br>新版说明：修正|");
  serve(page, "#!/bin/sh\necho never fetched\n");
  write_file(program_folder_ / "velmora.delete", "the program an earlier update replaced");
  write_file(program_folder_ / "other.delete", "not ours");

  EXPECT_EQ(run_check(), page);
  EXPECT_EQ(window_.status_text(), "已经是最新版本");
  EXPECT_EQ(window_.calls(), (std::vector<std::string>{"set_status_text"}));
  EXPECT_EQ(folder_listing(program_folder_), (std::set<std::string>{"velmora", "other.delete"}));
  EXPECT_EQ(requested_targets(), (std::vector<std::string>{banner_path}));
  expect_old_program_untouched();
}

TEST_F(UpdateCheck, TheLeftoverIsLookedForInTheWorkingDirectory) {
  serve(banner("1.1<"));
  working_directory_ = dir_.path();
  write_file(dir_.path() / "velmora.delete", "leftover in the working directory");
  write_file(program_folder_ / "velmora.delete", "leftover beside the program");

  run_check();
  EXPECT_EQ(window_.status_text(), "已经是最新版本");
  EXPECT_FALSE(fs::exists(dir_.path() / "velmora.delete"));
  EXPECT_TRUE(fs::exists(program_folder_ / "velmora.delete"));

  // A folder of that name is not a leftover program and stays.
  fs::create_directory(dir_.path() / "velmora.delete");
  run_check();
  EXPECT_TRUE(fs::is_directory(dir_.path() / "velmora.delete"));
}

TEST_F(UpdateCheck, AnyOtherVersionIsOfferedAndDecliningChangesNothing) {
  struct Case {
    const char* name;
    std::string page;
    std::string latest;
    std::string notes;
  };
  const Case cases[] = {
      {"newer", banner("1.10<br>") + "<p>新版|</p>", "1.10", "本：1.10<br></div></body></html><p>新版"},
      {"older", banner("1.0<") + "|", "1.0", "本：1.0<</div></body></html>"},
      {"notes before the version", "<b>新版修正了下载中断的问题|</b>" + banner("2.0<"), "2.0", "修正了下载中断的问题"},
      {"no notes marker", banner("2.0 预览<"), "2.0 预览", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingWindow window;
    serve(c.page, "#!/bin/sh\necho never fetched\n");
    window.answer_message_boxes({message_box_cancel});
    AppState app(window, Hosts{"localhost:1", update_host_}, ProgramFiles{executable_, working_directory_});
    check_for_update(app.update, app.views, app.hosts, app.files);

    ASSERT_EQ(window.message_boxes().size(), 1u);
    const MessageBoxCall prompt = window.message_boxes()[0];
    EXPECT_EQ(prompt.text, prompt_for(c.latest, c.notes));
    EXPECT_EQ(prompt.title, "软件需要更新");
    EXPECT_EQ(prompt.buttons, MessageBoxButtons::ok_cancel);
    EXPECT_FALSE(prompt.owned_by_window);
    EXPECT_EQ(window.calls(), (std::vector<std::string>{"message_box"}));
    EXPECT_EQ(window.status_text(), "IDC_状态条");
    EXPECT_EQ(requested_targets(), (std::vector<std::string>{banner_path}));
    EXPECT_EQ(folder_listing(program_folder_), (std::set<std::string>{"velmora"}));
    EXPECT_EQ(read_file(executable_), old_program);
    EXPECT_FALSE(window.quit_requested());
  }
}

TEST_F(UpdateCheck, APackagedProgramOnlyTellsOfAnotherVersion) {
  serve(banner("2.0<") + "<p>新版|</p>", "#!/bin/sh\necho never fetched\n");
  AppState app(window_, Hosts{"localhost:1", update_host_}, ProgramFiles{executable_, working_directory_});
  app.update.package_managed = true;
  check_for_update(app.update, app.views, app.hosts, app.files);

  EXPECT_EQ(window_.status_text(), "发现新版本 2.0，请通过软件包管理器更新");
  EXPECT_TRUE(window_.message_boxes().empty()) << "no offer to replace the program";
  EXPECT_EQ(requested_targets(), (std::vector<std::string>{banner_path}));
  EXPECT_EQ(folder_listing(program_folder_), (std::set<std::string>{"velmora"}));
  expect_old_program_untouched();
}

TEST_F(UpdateCheck, APageWithoutAVersionIsPassedOverInSilence) {
  for (std::string page : {banner("<br>新版|"), std::string("<html>服务器维护中</html>"),
                           std::string("<p>最新版本：1.2 (no tag after it)")}) {
    SCOPED_TRACE(page);
    RecordingWindow window;
    serve(page);
    AppState app(window, Hosts{"localhost:1", update_host_}, ProgramFiles{executable_, working_directory_});
    check_for_update(app.update, app.views, app.hosts, app.files);
    EXPECT_EQ(app.update.update_page, page);
    EXPECT_TRUE(window.calls().empty());
    EXPECT_EQ(window.status_text(), "IDC_状态条");
  }
}

TEST_F(UpdateCheck, AnUnreachableServerOrAnEmptyPageIsANetworkFailure) {
  // Unreachable: a server that was started and stopped leaves its port closed.
  {
    serve(banner("1.1<"));
    site_->stop();
    SCOPED_TRACE("unreachable");
    EXPECT_EQ(run_check(), "");
    EXPECT_EQ(window_.status_text(), "网络访问失败，无法检测新版本");
    EXPECT_EQ(window_.calls(), (std::vector<std::string>{"set_status_text"}));
    expect_old_program_untouched();
  }
  for (Answer answer : {Answer{200, "text/html", ""}, Answer{200, "text/html", std::string("\0最新版本：2.0<", 15)}}) {
    SCOPED_TRACE("empty page");
    RecordingWindow window;
    serve("", {}, [answer](const RequestRecord&, int) { return std::optional<Answer>(answer); });
    AppState app(window, Hosts{"localhost:1", update_host_}, ProgramFiles{executable_, working_directory_});
    check_for_update(app.update, app.views, app.hosts, app.files);
    EXPECT_EQ(window.status_history(), (std::vector<std::string>{"网络访问失败，无法检测新版本"}));
    EXPECT_TRUE(window.message_boxes().empty());
  }
}

// A new program that leaves a marker with what it was started with.
std::string marker_program(const fs::path& marker) {
  return "#!/bin/sh\n"
         "{ echo \"$$\"; echo \"$0\"; echo \"$#\"; } > '" +
         marker.string() +
         ".tmp'\n"
         "mv '" +
         marker.string() + ".tmp' '" + marker.string() + "'\n";
}

TEST_F(UpdateCheck, AnAcceptedUpdateReplacesTheProgramStartsItAndQuits) {
  const fs::path marker = dir_.path() / "new program ran";
  const std::string new_program = marker_program(marker);
  serve(banner("1.2<br>新版：更快|"), new_program);
  write_file(program_folder_ / "velmora.delete", "an older leftover");
  window_.answer_message_boxes({message_box_ok, message_box_ok});

  run_check();

  const std::vector<MessageBoxCall> boxes = window_.message_boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].title, "软件需要更新");
  EXPECT_EQ(boxes[1].text, "软件更新成功，即将运行新版本！");
  EXPECT_EQ(boxes[1].title, "更新完成");
  EXPECT_EQ(boxes[1].buttons, MessageBoxButtons::ok);
  EXPECT_TRUE(boxes[1].owned_by_window);
  EXPECT_EQ(
      calls_with_one_progress_per_run(window_),
      (std::vector<std::string>{"message_box", "show_progress", "close_progress", "message_box", "quit_program"}));
  EXPECT_FALSE(window_.progress_open());
  EXPECT_EQ(requested_targets(), (std::vector<std::string>{banner_path, program_path, signature_path}));
  // The signature is asked for with the program's own request, whose
  // Referer names the address asked for.
  const std::vector<RequestRecord> requests = site_->requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].method, requests[1].method);
  std::vector<std::pair<std::string, std::string>> program_headers = requests[1].headers;
  for (auto& [name, value] : program_headers)
    if (name == "Referer") value += ".sig";
  EXPECT_EQ(requests[2].headers, program_headers);

  // Replaced: the new program under the old name, executable; the old one beside it.
  EXPECT_EQ(read_file(executable_), new_program);
  EXPECT_EQ(fs::status(executable_).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(read_file(program_folder_ / "velmora.delete"), old_program);
  EXPECT_EQ(folder_listing(program_folder_), (std::set<std::string>{"velmora", "velmora.delete"}));

  // Started by its full path alone, and not waited for.
  ASSERT_TRUE(testing::wait_for_file(marker)) << "the new program did not run";
  std::istringstream record(read_file(marker));
  std::string pid, argv0, argc;
  std::getline(record, pid);
  std::getline(record, argv0);
  std::getline(record, argc);
  EXPECT_EQ(argv0, executable_.string());
  EXPECT_EQ(argc, "0");
  std::optional<int> status = testing::wait_for_child(std::stoi(pid));
  ASSERT_TRUE(status.has_value()) << "the new program was not handed on to the system";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

TEST_F(UpdateCheck, TheDownloadShowsItsProgressUntilItEnds) {
  using namespace std::chrono_literals;
  const fs::path marker = dir_.path() / "new program ran";
  const std::string new_program = marker_program(marker) + "# " + std::string(36000, 'x') + "\n";
  // About a second and a half on the way: 37 blocks, 40 ms apart.
  Answer slow{200, "application/octet-stream", new_program};
  slow.block_size = 1000;
  slow.delay_each_block = 40ms;
  serve(banner("1.2<"), new_program, [slow](const RequestRecord& request, int) {
    return request.target == program_path ? std::optional<Answer>(slow) : std::nullopt;
  });
  ProgressTimingWindow window;
  window.answer_message_boxes({message_box_ok, message_box_ok});
  run_check(window);

  // The box comes up after OK, stays while the program arrives, and is gone
  // before the next message.
  EXPECT_EQ(
      calls_with_one_progress_per_run(window),
      (std::vector<std::string>{"message_box", "show_progress", "close_progress", "message_box", "quit_program"}));
  EXPECT_FALSE(window.progress_open());
  for (const auto& [title, text] : window.progress_shown()) {
    EXPECT_EQ(title, "软件更新");
    EXPECT_EQ(text, "正在下载新版本，请稍候……");
  }
  std::optional<RequestRecord> download;
  for (const RequestRecord& request : site_->requests())
    if (request.target == program_path) download = request;
  ASSERT_TRUE(download.has_value());
  ASSERT_NE(download->finished, std::chrono::steady_clock::time_point::max());
  const auto times = window.progress_times();
  ASSERT_FALSE(times.empty());
  EXPECT_LE(times.front(), download->started) << "the box is up before the request goes out";
  const auto during = std::count_if(times.begin(), times.end(),
                                    [&](auto time) { return time > download->started && time < download->finished; });
  EXPECT_GE(during, 3) << "the bar moves while the program arrives";

  EXPECT_EQ(read_file(executable_), new_program);
  EXPECT_TRUE(window.quit_requested());
  ASSERT_TRUE(testing::wait_for_file(marker)) << "the new program did not run";
}

TEST_F(UpdateCheck, AFaultyDownloadLeavesTheOldProgramRunning) {
  const std::string good = "#!/bin/sh\necho new program 1.2\n";
  struct Case {
    const char* name;
    std::string new_program;       // what the site serves (empty: 404)
    std::optional<Answer> answer;  // or this answer instead
    std::string told;              // how the message to the user begins
  };
  const Case cases[] = {
      {"no program on the server", "", std::nullopt, "新版本下载失败：服务器返回错误（404）"},
      {"error page", good, Answer{500, "text/html", "<html><body>Internal Server Error</body></html>"},
       "新版本下载失败：服务器返回错误（500）"},
      {"error page that looks like a script", good, Answer{503, "application/octet-stream", good},
       "新版本下载失败：服务器返回错误（503）"},
      {"empty success", good, Answer{200, "application/octet-stream", ""}, "新版本下载失败：服务器返回的文件是空的"},
      {"truncated", good, Answer{200, "application/octet-stream", good + std::string(20000, '#'), true, 3000},
       "新版本下载不完整：收到 3000 字节，应为 " + std::to_string(good.size() + 20000) + " 字节"},
      {"closed before the body", good, Answer{200, "application/octet-stream", good, true, 0},
       "新版本下载不完整：收到 0 字节"},
      {"length not declared", good, Answer{200, "application/octet-stream", good, false},
       "新版本下载失败：服务器没有告知文件大小"},
      {"a web page instead of a program", good, Answer{200, "text/html", "<html>最新版本：1.2<br></html>"},
       "新版本下载失败：下载的文件不是可执行程序"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingWindow window;
    window.answer_message_boxes({message_box_ok});
    std::optional<Answer> answer = c.answer;
    serve(banner("1.2<"), c.new_program, [answer](const RequestRecord& request, int) {
      return request.target == program_path ? answer : std::nullopt;
    });
    run_check(window);
    ASSERT_EQ(update_failures_.size(), 1u);
    EXPECT_EQ(update_failures_[0].step, UpdateFailure::Step::download);
    EXPECT_NE(update_failures_[0].download.verdict, ProgramVerdict::accepted);

    const std::vector<MessageBoxCall> boxes = window.message_boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_TRUE(boxes[1].text.starts_with(c.told)) << text_to_utf8(boxes[1].text);
    EXPECT_TRUE(boxes[1].text.ends_with("原来的程序没有改动，可以继续使用。"));
    EXPECT_EQ(boxes[1].title, "更新失败");
    EXPECT_EQ(boxes[1].buttons, MessageBoxButtons::ok);
    EXPECT_EQ(calls_with_one_progress_per_run(window),
              (std::vector<std::string>{"message_box", "show_progress", "close_progress", "message_box"}));
    EXPECT_FALSE(window.quit_requested());
    EXPECT_EQ(folder_listing(program_folder_), (std::set<std::string>{"velmora"}));
    EXPECT_EQ(read_file(executable_), old_program);
    EXPECT_EQ(run_program(executable_), "old program 1.1\n");
  }
}

TEST_F(UpdateCheck, AProgramWithoutItsPublishersSignatureLeavesTheOldOneRunning) {
  const std::string offered = "#!/bin/sh\necho new program 1.2\n";
  const std::string other = "#!/bin/sh\necho another program 1.2\n";
  const std::string signature = demo::sign_update(signing_key_, offered);
  const demo::UpdateSigningKey stranger = demo::make_update_signing_key();
  const auto signature_answer = [](std::string bytes) {
    return std::optional<Answer>(Answer{200, "application/octet-stream", std::move(bytes)});
  };
  const std::string mismatch = "新版本下载失败：签名不符，下载的文件不是发布者签名的版本，可能已被改动。";
  struct Case {
    const char* name;
    std::string served_program;       // served, with its own good signature unless answered otherwise
    std::optional<Answer> signature;  // the answer to the signature's request
    std::string told;                 // what the user reads before the closing paragraph
  };
  const Case cases[] = {
      {"no signature on the server", offered, Answer{404, "text/html", "<html>Not Found</html>"},
       "新版本下载失败：服务器没有提供新版本的签名（404），无法确认新版本的来源。"},
      {"a server error instead of it", offered, Answer{500, "application/octet-stream", signature},
       "新版本下载失败：服务器没有提供新版本的签名（500），无法确认新版本的来源。"},
      {"made with another key", offered, signature_answer(demo::sign_update(stranger, offered)), mismatch},
      {"made for other bytes", offered, signature_answer(demo::sign_update(signing_key_, other)), mismatch},
      {"a signed program served under the signature of another", other, signature_answer(signature), mismatch},
      {"truncated", offered, signature_answer(signature.substr(0, 32)),
       "新版本下载失败：签名格式不对（收到 32 字节，应为 64 字节）。"},
      {"cut off in transfer", offered, Answer{200, "application/octet-stream", signature, true, 20},
       "新版本下载失败：签名格式不对（收到 20 字节，应为 64 字节）。"},
      {"empty", offered, signature_answer(""), "新版本下载失败：签名格式不对（收到 0 字节，应为 64 字节）。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingWindow window;
    window.answer_message_boxes({message_box_ok});
    std::optional<Answer> answer = c.signature;
    serve(banner("1.2<"), c.served_program, [answer](const RequestRecord& request, int) {
      return request.target == signature_path ? answer : std::nullopt;
    });
    run_check(window);
    ASSERT_EQ(update_failures_.size(), 1u);
    EXPECT_EQ(update_failures_[0].step, UpdateFailure::Step::signature);
    EXPECT_NE(update_failures_[0].signature.verdict, SignatureVerdict::valid);

    const std::vector<MessageBoxCall> boxes = window.message_boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, c.told + "\r\n\r\n原来的程序没有改动，可以继续使用。") << text_to_utf8(boxes[1].text);
    EXPECT_EQ(boxes[1].title, "更新失败");
    EXPECT_EQ(boxes[1].buttons, MessageBoxButtons::ok);
    EXPECT_EQ(calls_with_one_progress_per_run(window),
              (std::vector<std::string>{"message_box", "show_progress", "close_progress", "message_box"}));
    EXPECT_EQ(requested_targets(), (std::vector<std::string>{banner_path, program_path, signature_path}));
    EXPECT_EQ(folder_listing(program_folder_), (std::set<std::string>{"velmora"}));
    EXPECT_EQ(read_file(executable_), old_program);
    EXPECT_EQ(run_program(executable_), "old program 1.1\n");
    EXPECT_FALSE(window.quit_requested());
  }
}

TEST_F(UpdateCheck, ABuildWithoutAKeyInstallsWithoutAskingForASignature) {
  const fs::path marker = dir_.path() / "new program ran";
  const std::string new_program = marker_program(marker);
  serve(banner("1.2<"), new_program);
  window_.answer_message_boxes({message_box_ok, message_box_ok});
  run_check(window_, "");

  EXPECT_EQ(requested_targets(), (std::vector<std::string>{banner_path, program_path}));
  EXPECT_EQ(read_file(executable_), new_program);
  EXPECT_EQ(read_file(program_folder_ / "velmora.delete"), old_program);
  EXPECT_TRUE(window_.quit_requested());
  ASSERT_TRUE(testing::wait_for_file(marker)) << "the new program did not run";
  std::istringstream record(read_file(marker));
  std::string pid;
  std::getline(record, pid);
  EXPECT_TRUE(testing::wait_for_child(std::stoi(pid)).has_value());
}

TEST_F(UpdateCheck, AnOldProgramThatCannotBeMovedAsideIsKept) {
  serve(banner("1.2<"), "#!/bin/sh\necho new\n");
  fs::create_directory(program_folder_ / "velmora.delete");
  write_file(program_folder_ / "velmora.delete" / "something", "x");
  run_check();

  ASSERT_EQ(window_.message_boxes().size(), 2u);
  const MessageBoxCall told = window_.message_boxes()[1];
  EXPECT_TRUE(told.text.starts_with("无法移开原来的程序")) << text_to_utf8(told.text);
  EXPECT_EQ(told.title, "更新失败");
  EXPECT_EQ(folder_listing(program_folder_), (std::set<std::string>{"velmora", "velmora.delete"}));
  expect_old_program_untouched();
}

TEST_F(UpdateCheck, ANewProgramThatCannotStartIsUndone) {
  serve(banner("1.2<"), "#!/nonexistent/interpreter\necho new\n");
  run_check();

  const std::vector<MessageBoxCall> boxes = window_.message_boxes();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[1].title, "更新完成");
  EXPECT_EQ(boxes[2].text, "新版本无法启动（找不到文件），更新已撤销。\r\n\r\n原来的程序已经恢复，可以继续使用。");
  EXPECT_EQ(boxes[2].title, "更新失败");
  EXPECT_EQ(folder_listing(program_folder_), (std::set<std::string>{"velmora"}));
  expect_old_program_untouched();
}

}  // namespace
}  // namespace velmora
