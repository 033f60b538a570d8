// What `velmora-cli verify` costs beside the reference checker of the same
// digests: 1,000 photos of 2 MB in ten album folders, each with the record a
// download keeps, checked by the real command (start to exit) and by
// `xxhsum -c` over a list of the same files' XXH128 digests. Both read the
// files from a warm page cache (every file is read once before the first
// timed run), so the figure is the reading and hashing, not the disk. The
// figure to watch is verify_per_xxhsum, the best of each over the runs
// (target: at most 1.1). Each run includes its program's start: the start of
// each alone (--version) is measured too, and verify_per_xxhsum_after_start
// compares the checks without it, since velmora-cli loads the libraries of
// the whole core (curl and its own) where xxhsum loads the C library only.
// Without xxhsum (package xxhash) the benchmark skips with a message.
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "download/album_record.h"
#include "download/photo_digest.h"
#include "support/bench_support.h"
#include "support/child_processes.h"
#include "support/test_text.h"

namespace velmora {
namespace {

using namespace bench;
namespace fs = std::filesystem;

constexpr int album_count = 10;
constexpr int photos_per_album = 100;
constexpr std::size_t photo_bytes = std::size_t{2} << 20;
constexpr int timed_runs = 9;

// The xxhsum on the PATH; nullopt when there is none.
std::optional<fs::path> find_xxhsum() {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const fs::path candidate = fs::path(dirs.substr(start, end - start)) / "xxhsum";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

// Ten album folders of photos with their records, and the digest list that
// xxhsum -c reads ("digest  path", high half first, as xxhsum -H2 writes it).
// False when a file cannot be made.
bool make_albums(const fs::path& root, const fs::path& sums) {
  std::ofstream list(sums);
  for (int album = 1; album <= album_count; ++album) {
    const fs::path folder = root / ("album " + std::to_string(album));
    fs::create_directories(folder);
    AlbumRecord record{.album = {.site_user = bench_user, .album_number = album}};
    for (int photo = 1; photo <= photos_per_album; ++photo) {
      char name[16];
      std::snprintf(name, sizeof name, "%05d.jpg", photo);
      testing::write_file(folder / name, testing::picture_bytes(album, photo, photo_bytes));
      std::optional<RecordedPhoto> recorded = recorded_photo_of_file(folder / name, bench_picture_path(album, photo));
      if (!recorded) return false;
      list << recorded->digest.substr(std::string_view("xxh128:").size()) << "  " << (folder / name).string() << "\n";
      record.photos.push_back(std::move(*recorded));
    }
    if (!write_album_record(folder, record)) return false;
  }
  return static_cast<bool>(list.flush());
}

// Runs `argv` to its end, its output into `out`; its wall time in seconds,
// or nullopt when it did not end with status 0.
std::optional<double> timed_run(const std::vector<std::string>& argv, const fs::path& out) {
  const auto started = Clock::now();
  const pid_t pid = testing::start_program(argv, {}, {.out = out, .err = out.string() + ".err"});
  if (pid < 0) return std::nullopt;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return std::chrono::duration<double>(Clock::now() - started).count();
}

void BM_VerifyAgainstXxhsum(benchmark::State& state) {
  const std::optional<fs::path> xxhsum = find_xxhsum();
  if (!xxhsum) {
    state.SkipWithError("xxhsum is not installed (package xxhash): no reference to compare with");
    return;
  }
  testing::TempDir temp;
  const fs::path root = temp.path() / "photos";
  const fs::path sums = temp.path() / "photos.xxh128";
  if (!make_albums(root, sums)) {
    state.SkipWithError("the album folders could not be made");
    return;
  }
  const std::vector<std::string> verify{VELMORA_CLI_BIN, "verify", root.string()};
  const std::vector<std::string> reference{xxhsum->string(), "-c", "--quiet", sums.string()};
  const fs::path out = temp.path() / "out";
  for (auto _ : state) {
    // Once each untimed: the page cache holds every file, and both programs
    // are loaded.
    if (!timed_run(verify, out) || !timed_run(reference, out)) {
      state.SkipWithError(
          ("a check failed: " + testing::read_file(out) + testing::read_file(out.string() + ".err")).c_str());
      return;
    }
    double best_verify = 1e9;
    double best_reference = 1e9;
    for (int run = 0; run < timed_runs; ++run) {
      const std::optional<double> ours = timed_run(verify, out);
      const std::optional<double> theirs = timed_run(reference, out);
      if (!ours || !theirs) {
        state.SkipWithError("a check failed during the timed runs");
        return;
      }
      best_verify = std::min(best_verify, *ours);
      best_reference = std::min(best_reference, *theirs);
    }
    double verify_start = 1e9;
    double reference_start = 1e9;
    for (int run = 0; run < timed_runs; ++run) {
      const std::optional<double> ours = timed_run({VELMORA_CLI_BIN, "--version"}, out);
      const std::optional<double> theirs = timed_run({xxhsum->string(), "--version"}, out);
      if (ours) verify_start = std::min(verify_start, *ours);
      if (theirs) reference_start = std::min(reference_start, *theirs);
    }
    state.SetIterationTime(best_verify);
    state.counters["photos"] = album_count * photos_per_album;
    state.counters["GB"] = static_cast<double>(album_count * photos_per_album * photo_bytes) / 1e9;
    state.counters["verify_s"] = best_verify;
    state.counters["xxhsum_s"] = best_reference;
    state.counters["verify_per_xxhsum"] = best_verify / best_reference;
    state.counters["verify_start_s"] = verify_start;
    state.counters["xxhsum_start_s"] = reference_start;
    state.counters["verify_per_xxhsum_after_start"] = (best_verify - verify_start) / (best_reference - reference_start);
  }
}
BENCHMARK(BM_VerifyAgainstXxhsum)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) { return velmora::bench::run_benchmarks(argc, argv); }
