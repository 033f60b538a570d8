// The start-up reload of the address history from a 50 MB cfg.ini (reading
// the value, rebuilding the menu and writing the file back), against a plain
// read of the same file into memory in the same run. Three shapes of file:
//  - many_blank_lines: the history after 50 million empty lines;
//  - many_keys: a section of two million short keys before the history;
//  - long_value: one history value of 50 MB (a million entries).
// Counters:
//   ratio             processor time of the reload / that of the plain read
//   seconds           wall time of the reload (the write's fsync included)
//   peak_memory_ratio the most memory the reload held at once / the file size
// Each time is the best of the iterations, in processor time of the measuring
// thread, the one least disturbed by other work on the machine.
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <new>
#include <string>

#include "shell/app_state.h"
#include "shell/history.h"
#include "support/recording_window.h"
#include "support/test_text.h"

// Every allocation of the process is counted, so that the benchmark can tell
// the most memory held at once while the reload runs.
namespace {
std::atomic<std::size_t> bytes_in_use{0};
std::atomic<std::size_t> peak_bytes_in_use{0};

void* counted_allocation(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (!block) throw std::bad_alloc();
  const std::size_t now = bytes_in_use += malloc_usable_size(block);
  std::size_t peak = peak_bytes_in_use.load();
  while (now > peak && !peak_bytes_in_use.compare_exchange_weak(peak, now)) {}
  return block;
}

void counted_release(void* block) {
  if (!block) return;
  bytes_in_use -= malloc_usable_size(block);
  std::free(block);
}
}  // namespace

void* operator new(std::size_t size) { return counted_allocation(size); }
void* operator new[](std::size_t size) { return counted_allocation(size); }
void operator delete(void* block) noexcept { counted_release(block); }
void operator delete[](void* block) noexcept { counted_release(block); }
void operator delete(void* block, std::size_t) noexcept { counted_release(block); }
void operator delete[](void* block, std::size_t) noexcept { counted_release(block); }

namespace {

using velmora::AppState;
using velmora::Hosts;
using velmora::ProgramFiles;
using velmora::remember_address;

constexpr std::size_t megabyte = 1024 * 1024;
constexpr std::size_t file_size = 50 * megabyte;

double thread_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec * 1e-9;
}

struct Best {
  double seconds = std::numeric_limits<double>::infinity();
  void add(double s) { seconds = std::min(seconds, s); }
};

enum Shape { many_blank_lines, many_keys, long_value };

std::string settings_file(Shape shape) {
  std::string content;
  content.reserve(file_size + 4096);
  switch (shape) {
    case many_blank_lines:
      content = "[ls]\r\n";
      content.append(file_size - 64, '\n');
      content += "ls=|*|http://localhost/photos/a/albums/|安娜\r\n";
      break;
    case many_keys:
      content = "[other]\r\n";
      for (unsigned n = 0; content.size() < file_size; ++n) content += "k" + std::to_string(n) + "=v\r\n";
      content += "[ls]\r\nls=|*|http://localhost/photos/a/albums/|安娜\r\n";
      break;
    case long_value:
      content = "[ls]\r\nls=";
      for (unsigned n = 0; content.size() < file_size; ++n) {
        content += "|*|http://localhost/photos/u" + std::to_string(n) + "/albums/|用户";
      }
      content += "\r\n";
      break;
  }
  return content;
}

// What the reload is measured against: the file read into memory, nothing more.
std::string plain_read(const std::filesystem::path& path) {
  std::string content;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return content;
  struct stat info {};
  if (::fstat(fd, &info) == 0) {
    content.resize(static_cast<std::size_t>(info.st_size));
    std::size_t got = 0;
    while (got < content.size()) {
      ssize_t n = ::read(fd, content.data() + got, content.size() - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    content.resize(got);
  }
  ::close(fd);
  return content;
}

void BM_HistoryReloadAgainstPlainRead(benchmark::State& state, Shape shape) {
  const std::string content = settings_file(shape);
  velmora::testing::TempDir folder;
  velmora::testing::RecordingWindow window;
  AppState app{window, Hosts{"127.0.0.1:1", "127.0.0.1:1"}, ProgramFiles{folder.path() / "velmora", folder.path()}};
  const std::filesystem::path settings = folder.path() / "cfg.ini";

  Best reference, reload;
  double wall = std::numeric_limits<double>::infinity();
  std::size_t peak = 0;
  for (auto _ : state) {
    velmora::testing::write_file(settings, content);
    double start = thread_seconds();
    benchmark::DoNotOptimize(plain_read(settings).size());
    reference.add(thread_seconds() - start);

    const std::size_t before = bytes_in_use.load();
    peak_bytes_in_use = before;
    const auto wall_start = std::chrono::steady_clock::now();
    start = thread_seconds();
    remember_address(app, "");
    const double seconds = thread_seconds() - start;
    reload.add(seconds);
    wall = std::min(wall, std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count());
    peak = std::max(peak, peak_bytes_in_use.load() - before);
    state.SetIterationTime(seconds);
    if (window.history_menu().empty()) {
      state.SkipWithError("the reload found no history");
      return;
    }
  }
  state.counters["ratio"] = reload.seconds / reference.seconds;
  state.counters["seconds"] = wall;
  state.counters["peak_memory_ratio"] = static_cast<double>(peak) / static_cast<double>(content.size());
}
BENCHMARK_CAPTURE(BM_HistoryReloadAgainstPlainRead, many_blank_lines, many_blank_lines)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HistoryReloadAgainstPlainRead, many_keys, many_keys)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HistoryReloadAgainstPlainRead, long_value, long_value)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
