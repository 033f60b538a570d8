// The window program, the real binary, run as a child process with no display
// at all (DISPLAY and WAYLAND_DISPLAY unset): --help and --version must answer
// and end before the toolkit starts, as they do in a terminal, over ssh or in
// a package check.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "build_config.h"
#include "shell/window_options.h"
#include "support/child_processes.h"
#include "support/test_text.h"
#include "web/hosts.h"

extern char** environ;

namespace velmora {
namespace {

using namespace std::chrono_literals;

struct ProgramRun {
  int status = -1;  // exit status; 128 + N when ended by signal N; -1 when it did not end in time
  std::string out;
  std::string err;
};

std::string explain(const ProgramRun& run) {
  return "status " + std::to_string(run.status) + "\nstdout:\n" + run.out + "stderr:\n" + run.err;
}

class WindowProgram : public ::testing::Test {
 protected:
  testing::TempDir temp;

  // Runs velmora in the temporary folder without a display and waits for it.
  ProgramRun velmora(const std::vector<std::string>& arguments) {
    std::vector<std::string> all{VELMORA_BIN};
    all.insert(all.end(), arguments.begin(), arguments.end());
    const pid_t pid = testing::start_program(all, temp.path(), {.out = temp.path() / "out", .err = temp.path() / "err"},
                                             {"DISPLAY", "WAYLAND_DISPLAY"});
    ProgramRun run;
    if (pid < 0) {
      ADD_FAILURE() << "cannot start " << VELMORA_BIN;
      return run;
    }
    // Without a display nothing should keep it running: a program still there
    // after this long has started something it should not have.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    int status = 0;
    for (;;) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "velmora did not end within 30 s";
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    run.out = testing::read_file(temp.path() / "out");
    run.err = testing::read_file(temp.path() / "err");
    return run;
  }
};

TEST_F(WindowProgram, HelpAndVersionAnswerWithoutADisplay) {
  const std::string usage = window_usage(Hosts::built_in().scheme, VELMORA_ALBUM_SITE_HOST);
  const std::string version = std::string("velmora ") + VELMORA_VERSION + "\n";
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string out;
  };
  const Case cases[] = {
      {"help", {"--help"}, usage},
      {"short help", {"-h"}, usage},
      {"version", {"--version"}, version},
      {"after the other options", {"--config-in-user-folder", "--address", "x", "--help"}, usage},
  };
  for (const Case& c : cases) {
    const ProgramRun run = velmora(c.arguments);
    EXPECT_EQ(run.status, 0) << c.name << "\n" << explain(run);
    EXPECT_EQ(run.out, c.out) << c.name;
    EXPECT_EQ(run.err, "") << c.name;
  }
  // The host is the one this build accepts, as velmora-cli names it.
  EXPECT_NE(usage.find(std::string("album site of this build: ") + VELMORA_ALBUM_SITE_HOST + "\n"), std::string::npos)
      << usage;
}

TEST_F(WindowProgram, AMissingAddressIsAUsageErrorWithoutADisplay) {
  const ProgramRun run = velmora({"--address"});
  EXPECT_EQ(run.status, 2) << explain(run);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "velmora: --address needs an album list address\n" +
                         window_usage(Hosts::built_in().scheme, VELMORA_ALBUM_SITE_HOST));
}

// The control: started for its window in the same surroundings, the program
// does need a display and gives up, so the answers above did come without one.
TEST_F(WindowProgram, TheWindowItselfCannotStartHere) {
  const ProgramRun run = velmora({});
  EXPECT_NE(run.status, 0) << explain(run);
  EXPECT_EQ(run.out, "") << explain(run);
}

}  // namespace
}  // namespace velmora
