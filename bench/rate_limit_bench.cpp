// An album of 200 photos behind a real nginx that limits each client to 3
// picture requests a second, two more queued (limit_req rate=3r/s burst=2,
// refusals answered 429), with and without a Retry-After header on them.
//
// The limit sets a floor: 200 photos at 3 a second take 200 / 3 s. The
// figures: the photos lost (goal 0), the wall time from the job's start to
// its end, and its ratio to that floor (goal at most 1.3). The album pages
// are not limited, so the floor is the pictures' alone. The job's pacing is
// the program's own (a start every 100 ms at most, five at a time); only
// the pause before the end text is shortened.
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "demo/demo_content.h"
#include "download/album_download.h"
#include "download/download_state.h"
#include "download/download_view.h"
#include "process/background_threads.h"
#include "support/nginx_server.h"
#include "support/test_text.h"
#include "web/hosts.h"

namespace velmora {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int photos = 200;
constexpr double limit_per_second = 3.0;

// Keeps the job's last word.
class EndOnlyView : public DownloadView {
 public:
  void download_started(const fs::path&) override {}
  void photo_saved(std::int32_t) override {}
  void album_progress(const AlbumProgress&) override {}
  void albums_queued(const QueuePlace&, int) override {}
  void download_ended(const AlbumResult& result) override {
    std::lock_guard lock(mutex_);
    result_ = result;
  }
  std::optional<AlbumResult> result() {
    std::lock_guard lock(mutex_);
    return result_;
  }

 private:
  std::mutex mutex_;
  std::optional<AlbumResult> result_;
};

int free_port() {
  // Ports above the demo's, picked by this process's id: free on a machine
  // that runs one benchmark at a time.
  return 47300 + static_cast<int>(::getpid() % 500);
}

void BM_RateLimitedAlbum(benchmark::State& state) {
  const bool retry_after = state.range(0) != 0;
  testing::TempDir temp;
  const int port = free_port();
  const std::string host = "127.0.0.1:" + std::to_string(port);

  demo::SiteContent content;
  demo::DemoUser user{"bench", "bench", {}};
  demo::DemoAlbum album;
  album.number = 7;
  album.title_html = "limited";
  for (int i = 1; i <= photos; ++i) {
    demo::DemoPhoto photo;
    photo.picture_path = "/photos/bench/albums/7/p" + std::to_string(i) + "/big.jpg";
    photo.jpeg = testing::picture_bytes(7, i, 20000);
    album.photos.push_back(std::move(photo));
  }
  user.albums.push_back(std::move(album));
  content.users.push_back(std::move(user));
  testing::write_static_site(content, host, temp.path() / "site", false);

  std::string limited = "limit_req zone=site burst=2;";
  if (retry_after) limited += "\n      add_header Retry-After 2 always;";
  testing::NginxServer nginx(temp.path() / "nginx", temp.path() / "site", port,
                             "limit_req_zone $binary_remote_addr zone=site:1m rate=3r/s;\nlimit_req_status 429;",
                             "location ~ /big\\.jpg$ {\n      " + limited + "\n    }");
  std::string error;
  if (!nginx.start(error)) {
    state.SkipWithError(error.c_str());
    return;
  }

  for (auto _ : state) {
    DownloadState download;
    download.limits.final_pause = std::chrono::milliseconds(100);
    EndOnlyView view;
    BackgroundThreads threads;
    const Clock::time_point start = Clock::now();
    start_album_download(download, view, threads, Hosts{host, host}, temp.path() / "photos",
                         AlbumOrder{"bench", 7, "limited"});
    threads.wait_idle(std::chrono::minutes(20));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    const std::optional<AlbumResult> result = view.result();
    const int saved = result ? result->saved : 0;
    const double floor = photos / limit_per_second;
    state.counters["photos_lost"] = photos - saved;
    state.counters["seconds"] = seconds;
    state.counters["floor_seconds"] = floor;
    state.counters["ratio_to_floor"] = seconds / floor;
    const std::string log = nginx.access_log();
    std::size_t refusals = 0;
    for (std::size_t at = log.find("429 "); at != std::string::npos; at = log.find("429 ", at + 4)) ++refusals;
    state.counters["refusals"] = static_cast<double>(refusals);
  }
}
BENCHMARK(BM_RateLimitedAlbum)
    ->ArgName("retry_after")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace velmora

BENCHMARK_MAIN();
