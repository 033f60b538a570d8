// Starting a program detached: what it is started with, what it inherits,
// what is left behind, and what is reported when it cannot start.
#include "process/program_start.h"

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>

#include "support/child_processes.h"
#include "support/test_text.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

class DetachedStart : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::adopt_orphans(); }
  void TearDown() override { testing::reap_children(); }

  // A script that records what it was started with, then leaves a marker.
  fs::path write_recording_script() {
    fs::path script = dir_.path() / "new program";
    // The signal state is read with shell built-ins before anything forks:
    // the shell blocks signals for a moment around each fork.
    write_file(script,
               "#!/bin/sh\n"
               "out='" +
                   (dir_.path() / "record").string() +
                   "'\n"
                   "exec 3> \"$out.tmp\"\n"
                   "while IFS= read -r line; do\n"
                   "  case $line in SigBlk:*|SigIgn:*) echo \"$line\" >&3;; esac\n"
                   "done < /proc/$$/status\n"
                   "{ echo \"$$\"; echo \"$0\"; echo \"$#\"; pwd; ls /proc/$$/fd | tr '\\n' ' '; echo; } >&3\n"
                   "exec 3>&-\n"
                   "mv \"$out.tmp\" \"$out\"\n");
    fs::permissions(script, fs::perms(0755));
    return script;
  }

  testing::TempDir dir_;
};

TEST_F(DetachedStart, RunsTheProgramByItsFullPathWithACleanStartAndLeavesNoChild) {
  const fs::path script = write_recording_script();
  // What this process carries that a started program must not inherit: a
  // blocked and an ignored signal, and a descriptor open across exec.
  sigset_t blocked, previous_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &previous_mask);
  struct sigaction ignore {
  }, previous_action{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGTERM, &ignore, &previous_action);
  const int leaked = ::dup2(STDERR_FILENO, 77);

  std::error_code error = start_detached_program(script);

  ::close(leaked);
  ::sigaction(SIGTERM, &previous_action, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  ASSERT_FALSE(error) << error.message();

  // Started without waiting: the intermediate process is gone already, and
  // the program itself was handed on (here it comes back to this adopting
  // test process, elsewhere to the system).
  ASSERT_TRUE(testing::wait_for_file(dir_.path() / "record"));
  std::istringstream record(read_file(dir_.path() / "record"));
  std::string pid, argv0, argc, cwd, blocked_line, ignored_line, fds;
  std::getline(record, blocked_line);
  std::getline(record, ignored_line);
  std::getline(record, pid);
  std::getline(record, argv0);
  std::getline(record, argc);
  std::getline(record, cwd);
  std::getline(record, fds);
  EXPECT_EQ(argv0, script.string());
  EXPECT_EQ(argc, "0");
  EXPECT_EQ(fs::path(cwd), fs::current_path());
  EXPECT_EQ(blocked_line, "SigBlk:\t0000000000000000");
  EXPECT_EQ(ignored_line, "SigIgn:\t0000000000000000");
  EXPECT_EQ((" " + fds).find(" 77 "), std::string::npos) << fds;

  for (pid_t child : testing::child_processes()) EXPECT_EQ(child, std::stoi(pid)) << "a process was left behind";
  std::optional<int> status = testing::wait_for_child(std::stoi(pid));
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

TEST_F(DetachedStart, ReportsAProgramThatCannotBeStarted) {
  struct Case {
    const char* name;
    std::string content;  // empty: no file at all
    fs::perms perms;
    int error;
  };
  const Case cases[] = {
      {"no such file", "", fs::perms(0755), ENOENT},
      {"not executable", "#!/bin/sh\ntrue\n", fs::perms(0644), EACCES},
      {"interpreter missing", "#!/nonexistent/interpreter\n", fs::perms(0755), ENOENT},
      {"unknown format", "<html>not a program</html>", fs::perms(0755), ENOEXEC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path program = dir_.path() / c.name;
    if (!c.content.empty()) {
      write_file(program, c.content);
      fs::permissions(program, c.perms);
    }
    std::error_code error = start_detached_program(program);
    EXPECT_EQ(error.value(), c.error) << error.message();
  }
}

}  // namespace
}  // namespace velmora
