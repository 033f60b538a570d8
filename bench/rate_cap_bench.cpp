// An album of 20 pictures of 1 MiB under a rate cap of 1 MiB a second,
// downloaded from the demo site on loopback the way a double click does it
// (five workers sharing the cap), beside the curl command-line tool with
// --limit-rate 1M fetching the same 20 pictures one after another from the
// same server, in the same run.
//
// The cap sets the time: 20 MiB at 1 MiB a second take 20 s (less the
// bucket's burst of 64 KiB, plus the album's pages and the pacing of the
// first starts). The figures: the job's wall time from the double click to
// its end text and its ratio to those 20 s (goal 0.95 to 1.05); the curl
// tool's wall time and the job's ratio to it. The tool caps each transfer
// on its own, judging its speed over the last few seconds of it, so a
// transfer that ends sooner on loopback is barely held (curl 7.88 fetches
// the 20 pictures in little more than a second); a ratio above 1 there
// says the cap held the sum where the tool's did not. Only the pause
// before the end text is shortened; the pacing is the program's own.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "download/album_download.h"
#include "shell/app_state.h"
#include "support/bench_support.h"
#include "web/rate_cap.h"

namespace velmora {
namespace {

using namespace bench;
namespace fs = std::filesystem;

constexpr int photo_count = 20;
constexpr std::size_t photo_bytes = 1 << 20;
constexpr std::int32_t album_number = 1;
constexpr std::uint64_t cap_bytes_per_second = 1 << 20;
constexpr double expected_seconds = static_cast<double>(photo_count * photo_bytes) / cap_bytes_per_second;

SiteProcess* site_process = nullptr;

std::string site_host() { return "127.0.0.1:" + std::to_string(site_process->port); }

// The curl tool with --limit-rate 1M fetching the album's pictures in one
// run, one after another; its wall time, or a negative one when it failed.
double curl_tool_seconds(const fs::path& folder) {
  std::vector<std::string> arguments = {"curl", "--silent", "--fail", "--noproxy", "*", "--limit-rate", "1M"};
  for (int photo = 1; photo <= photo_count; ++photo) {
    arguments.push_back("--output");
    arguments.push_back((folder / (std::to_string(photo) + ".jpg")).string());
    arguments.push_back("http://" + site_host() + bench_picture_path(album_number, photo));
  }
  const ChildRun run = run_to_end(arguments);
  if (!run.started || run.exit_status != 0) return -1;
  for (int photo = 1; photo <= photo_count; ++photo)
    if (fs::file_size(folder / (std::to_string(photo) + ".jpg")) != photo_bytes) return -1;
  return run.wall_s;
}

void BM_CappedAlbumBesideCurlLimitRate(benchmark::State& state) {
  for (auto _ : state) {
    fs::path folder = fresh_folder("velmora-bench", "capped");
    fs::create_directories(folder / "curl");
    const double curl_seconds = curl_tool_seconds(folder / "curl");
    if (curl_seconds <= 0) {
      state.SkipWithError("curl --limit-rate 1M did not fetch the pictures");
      break;
    }
    BenchWindow window(folder, album_number);
    ProgramFiles files{folder / "velmora", folder};
    double wall = 0;
    {
      AppState app(window, Hosts{site_host(), site_host()}, files);
      app.download.limits.final_pause = std::chrono::milliseconds(0);
      app.download.rate_cap = std::make_shared<RateCap>(cap_bytes_per_second);
      const auto started = Clock::now();
      run_album_download(app.download, app.views, app.views, app.threads, app.hosts, folder,
                         AlbumOrder{bench_user, window.album(), "Capped"});
      const auto finished = window.wait_finished(std::chrono::seconds(600));
      if (!finished) {
        state.SkipWithError("the job did not finish");
        break;
      }
      wall = std::chrono::duration<double>(*finished - started).count();
      app.threads.wait_idle(std::chrono::seconds(60));
    }
    state.SetIterationTime(wall);
    state.counters["photos_saved"] = window.completed();
    state.counters["ended_whole"] = window.ended_whole();
    state.counters["wall_s"] = wall;
    state.counters["expected_s"] = expected_seconds;
    state.counters["wall_per_expected"] = wall / expected_seconds;
    state.counters["curl_limit_rate_s"] = curl_seconds;
    state.counters["ratio_to_curl"] = wall / curl_seconds;
    fs::remove_all(folder);
  }
}
BENCHMARK(BM_CappedAlbumBesideCurlLimitRate)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  // The site's process is forked before this one starts any thread.
  velmora::bench::SiteProcess site;
  if (!site.start([] {
        return velmora::bench::bench_user_site(
            {velmora::bench::bench_album(velmora::album_number, "Capped", velmora::photo_count, velmora::photo_bytes)});
      })) {
    std::fprintf(stderr, "the demo site could not be started\n");
    return 1;
  }
  velmora::site_process = &site;
  return velmora::bench::run_benchmarks(argc, argv);
}
