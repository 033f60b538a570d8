// The window program against a small dialog of the same toolkit, each started
// the same way on a private X display:
//
// - start to visible: from the start of the process to the mapping of its
//   first top-level window (the moment a desktop would show it), the median
//   of several starts of each, alternated so that both see the same load;
// - idle memory: the proportional set size (PSS) of every process of the
//   program (the window process and the web engine's processes it starts),
//   once the demo album list is shown and nothing has been previewed, and
//   the memory has stopped moving; the dialog's likewise.
//
// The reference is `zenity --info`, a message dialog of the same toolkit. The
// window reaches the update server and the banner on the host it was built
// for, so the demo site runs there (in a child process) for the whole run.
//
// Both run with a home of the run's own (HOME, and the XDG cache, config,
// data and state folders inside it), empty at the start and removed at the
// end: the web engine's caches and whatever else the programs write go there
// rather than into the user's home, and no cfg.ini of the user's changes
// what the window does.
//
//   build/bench/window_bench
// VELMORA_BENCH_PROGRAM names another build of the window program to measure
// (an older one, for a before-and-after figure).
#include <X11/Xlib.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "build_config.h"
#include "demo/demo_content.h"
#include "demo/demo_site.h"
#include "support/bench_support.h"
#include "support/env_guard.h"
#include "support/private_display.h"
#include "support/test_text.h"

extern char** environ;

namespace velmora {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int start_rounds = 7;

std::string program_path() {
  const char* other = std::getenv("VELMORA_BENCH_PROGRAM");
  return other != nullptr && *other != '\0' ? other : VELMORA_BIN;
}

// Watches the X server for new top-level windows being mapped.
class MapWatcher {
 public:
  MapWatcher() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) return;
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    XSync(display_, True);  // forget what came before
  }
  ~MapWatcher() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool ready() const { return display_ != nullptr; }
  void forget_earlier() { XSync(display_, True); }

  // The moment the first ordinary top-level (no menu, no tooltip) is mapped;
  // nullopt at the deadline.
  std::optional<Clock::time_point> wait_for_map(Clock::time_point deadline) {
    const int fd = ConnectionNumber(display_);
    for (;;) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == MapNotify && !event.xmap.override_redirect) return Clock::now();
      }
      const auto left = deadline - Clock::now();
      if (left <= Clock::duration::zero()) return std::nullopt;
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(fd, &readable);
      const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
      timeval wait{static_cast<time_t>(micros / 1000000), static_cast<suseconds_t>(micros % 1000000)};
      select(fd + 1, &readable, nullptr, nullptr, &wait);
    }
  }

 private:
  Display* display_;
};

// A program started in a process group of its own, in a fresh working folder,
// ended with its whole group.
struct Started {
  pid_t pid = -1;
  Clock::time_point at;
  fs::path folder;

  bool start(const std::vector<std::string>& arguments, const char* name) {
    folder = fs::temp_directory_path() / ("velmora-window-bench-" + std::to_string(getpid()) + "-" + name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::vector<std::string> args = arguments;
    std::vector<char*> argv;
    for (std::string& argument : args) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    at = Clock::now();
    const int failed = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) pid = -1;
    return pid > 0;
  }
  ~Started() {
    if (pid > 0) {
      kill(-pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      // The group's other processes (the web engine's) are not our children.
      const auto deadline = Clock::now() + std::chrono::seconds(5);
      while (kill(-pid, 0) == 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
};

std::vector<std::string> program_arguments() { return {program_path()}; }
std::vector<std::string> reference_arguments() { return {"zenity", "--info", "--text=Velmora"}; }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// Milliseconds from start to the first mapped window; -1 when none came.
double start_to_visible(MapWatcher& watcher, const std::vector<std::string>& arguments, const char* name) {
  watcher.forget_earlier();
  Started started;
  if (!started.start(arguments, name)) return -1;
  const auto mapped = watcher.wait_for_map(started.at + std::chrono::seconds(30));
  if (!mapped) return -1;
  return std::chrono::duration<double, std::milli>(*mapped - started.at).count();
}

bool have_reference() { return std::system("command -v zenity >/dev/null 2>&1") == 0; }

void BM_StartToVisible(benchmark::State& state) {
  MapWatcher watcher;
  if (!watcher.ready() || !have_reference()) {
    state.SkipWithError(!watcher.ready() ? "no X display" : "zenity is not installed");
    return;
  }
  for (auto _ : state) {
    std::vector<double> program, reference;
    for (int round = 0; round < start_rounds; ++round) {
      const double mine = start_to_visible(watcher, program_arguments(), "start");
      const double theirs = start_to_visible(watcher, reference_arguments(), "reference");
      if (mine < 0 || theirs < 0) {
        state.SkipWithError(mine < 0 ? "the window never showed" : "the reference dialog never showed");
        return;
      }
      program.push_back(mine);
      reference.push_back(theirs);
    }
    state.SetIterationTime(median(program) / 1000.0);
    state.counters["window_ms"] = median(program);
    state.counters["window_min_ms"] = *std::min_element(program.begin(), program.end());
    state.counters["window_max_ms"] = *std::max_element(program.begin(), program.end());
    state.counters["dialog_ms"] = median(reference);
    state.counters["window_per_dialog"] = median(program) / median(reference);
  }
}
BENCHMARK(BM_StartToVisible)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The proportional set size of every process in the group, in kilobytes.
long group_pss_kb(pid_t group) {
  long total = 0;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return -1;
  while (dirent* entry = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
    if (pid <= 0 || getpgid(pid) != group) continue;
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line))
      if (line.rfind("Pss:", 0) == 0) total += std::atol(line.c_str() + 4);
  }
  closedir(proc);
  return total;
}

// The group's PSS once it has stopped moving (two readings a second apart
// within 1 %), at most `settle` after `from`.
long settled_pss_kb(pid_t group, Clock::time_point from, std::chrono::seconds settle) {
  std::this_thread::sleep_until(from + std::chrono::seconds(3));
  long last = group_pss_kb(group);
  while (Clock::now() < from + settle) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long now = group_pss_kb(group);
    if (std::labs(now - last) * 100 <= last) return now;
    last = now;
  }
  return last;
}

void BM_IdleMemory(benchmark::State& state) {
  MapWatcher watcher;
  if (!watcher.ready() || !have_reference()) {
    state.SkipWithError(!watcher.ready() ? "no X display" : "zenity is not installed");
    return;
  }
  const std::string address = "http://" + std::string(VELMORA_ALBUM_SITE_HOST) + "/photos/alice/albums/";
  for (auto _ : state) {
    long mine = -1, theirs = -1;
    {
      watcher.forget_earlier();
      Started program;
      std::vector<std::string> arguments = program_arguments();
      arguments.insert(arguments.end(), {"--address", address});
      if (program.start(arguments, "idle") && watcher.wait_for_map(program.at + std::chrono::seconds(30)))
        mine = settled_pss_kb(program.pid, Clock::now(), std::chrono::seconds(20));
    }
    {
      watcher.forget_earlier();
      Started reference;
      if (reference.start(reference_arguments(), "idle-reference") &&
          watcher.wait_for_map(reference.at + std::chrono::seconds(30)))
        theirs = settled_pss_kb(reference.pid, Clock::now(), std::chrono::seconds(20));
    }
    if (mine <= 0 || theirs <= 0) {
      state.SkipWithError(mine <= 0 ? "the window never showed" : "the reference dialog never showed");
      return;
    }
    state.SetIterationTime(1);
    state.counters["window_pss_MiB"] = static_cast<double>(mine) / 1024.0;
    state.counters["dialog_pss_MiB"] = static_cast<double>(theirs) / 1024.0;
    state.counters["window_per_dialog"] = static_cast<double>(mine) / static_cast<double>(theirs);
  }
}
BENCHMARK(BM_IdleMemory)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Made before the display, the site and the programs, so that it goes after
  // all of them.
  velmora::testing::TempDir home;
  velmora::testing::EnvGuard home_environment;
  home_environment.set("HOME", home.path().string());
  home_environment.set("XDG_CACHE_HOME", (home.path() / ".cache").string());
  home_environment.set("XDG_CONFIG_HOME", (home.path() / ".config").string());
  home_environment.set("XDG_DATA_HOME", (home.path() / ".local/share").string());
  home_environment.set("XDG_STATE_HOME", (home.path() / ".local/state").string());
  velmora::testing::PrivateDisplay display;
  if (!display.running()) {
    std::fprintf(stderr, "no private display: %s\n", display.error().c_str());
    return 1;
  }
  velmora::bench::SiteProcess site;
  if (!site.start(velmora::demo::SiteContent::demo, velmora::bench::built_in_album_port())) {
    std::fprintf(stderr, "no demo site on the window's built-in port %d (is another one running?)\n",
                 velmora::bench::built_in_album_port());
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
