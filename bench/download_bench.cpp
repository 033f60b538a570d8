// An album of 500 photos of 200 KB downloaded from the demo site on
// loopback, the way a double click does it.
//
// The job is paced on purpose: every request to the site, the album's 63
// thumbnail pages and then its 500 pictures, starts 100 ms after the one
// before, and "下载完成" comes 2000 ms after the last start; so its wall time
// has a floor of (62 + 500) x 0.1 s + 2 s. The figure to watch is the ratio
// to that floor, which shows every delay the job adds on top of its pacing.
// The CPU time per photo and the peak memory are those of the program alone:
// the site runs in a child process.
//
// References measured in the same run: the bare picture requests for the
// same pictures, back to back and paced 100 ms apart like the job (what the
// transfer and the disk cost without the job's threads and name choice), and
// aria2c -j5 fetching the same 500 addresses without any pacing.
//
// The same album through velmora-cli (the real program, a child process):
// its wall time from start to exit, against the same floor with one paced
// request more (the album list, asked for before the pages) and against the
// job's own time measured just before in the same run. The command reaches
// the album site on the port it was built for, so that run serves the album
// there.
//
// A second measure is the memory of a large album: 10,000 small photos on
// 1,250 thumbnail pages, with the pacing shortened through DownloadLimits so
// that the job takes about a minute. Each size runs in a fresh process of
// its own (this program started again), so that the peak resident size is
// the job's alone; half the album, measured in the same run, shows whether
// the memory grows in proportion to the album and no faster.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "build_config.h"
#include "demo/demo_site.h"
#include "download/album_download.h"
#include "shell/app_state.h"
#include "support/bench_support.h"
#include "web/picture_request.h"
#include "window/window_port.h"

namespace velmora {
namespace {

using namespace bench;
namespace fs = std::filesystem;

constexpr int photo_count = 500;
constexpr std::size_t photo_bytes = 200 * 1024;
constexpr std::int32_t album_number = 1;
constexpr int page_count = (photo_count + bench_photos_per_page - 1) / bench_photos_per_page;
constexpr double start_spacing_s = 0.1;
constexpr double final_pause_s = 2.0;

// The wall time the site's pace alone asks for: `requests_before` paced
// requests before the album's pages, the pages and the pictures each
// `start_spacing_s` after the one before, and the final pause.
constexpr double pacing_floor_seconds(int requests_before) {
  return (requests_before + page_count - 1 + photo_count) * start_spacing_s + final_pause_s;
}

// The large albums: album number -> photo count, eight photos to a page.
struct LargeAlbum {
  std::int32_t number;
  int photos;
};
constexpr LargeAlbum half_large_album{2, 5000};
constexpr LargeAlbum large_album{3, 10000};
constexpr std::size_t small_photo_bytes = 2 * 1024;

std::string picture_path(int photo) { return bench_picture_path(album_number, photo); }

demo::SiteContent bench_site() {
  return bench_user_site({bench_album(album_number, "Bench", photo_count, photo_bytes),
                          bench_album(half_large_album.number, "Large", half_large_album.photos, small_photo_bytes),
                          bench_album(large_album.number, "Large", large_album.photos, small_photo_bytes)});
}

SiteProcess* site_process = nullptr;
double job_wall_seconds = 0;  // BM_AlbumDownload's, for the command's ratio

std::string site_host() { return "127.0.0.1:" + std::to_string(site_process->port); }

void BM_AlbumDownload(benchmark::State& state) {
  const double floor_seconds = pacing_floor_seconds(0);
  for (auto _ : state) {
    fs::path folder = fresh_folder("velmora-bench", "job");
    BenchWindow window(folder);
    ProgramFiles files{folder / "velmora", folder};
    double wall = 0, cpu = 0;
    {
      AppState app(window, Hosts{site_host(), site_host()}, files);
      rusage before{}, after{};
      getrusage(RUSAGE_SELF, &before);
      auto started = Clock::now();
      run_album_download(app.download, app.views, app.views, app.threads, app.hosts, folder,
                         AlbumOrder{bench_user, window.album(), "Bench"});
      auto finished = window.wait_finished(std::chrono::seconds(600));
      if (!finished) {
        state.SkipWithError("the job did not finish");
        break;
      }
      wall = std::chrono::duration<double>(*finished - started).count();
      app.threads.wait_idle(std::chrono::seconds(60));
      getrusage(RUSAGE_SELF, &after);
      cpu = cpu_seconds(after) - cpu_seconds(before);
    }
    state.SetIterationTime(wall);
    job_wall_seconds = wall;
    state.counters["photos_saved"] = window.completed();
    state.counters["ended_whole"] = window.ended_whole();
    state.counters["wall_s"] = wall;
    state.counters["floor_s"] = floor_seconds;
    state.counters["wall_per_floor"] = wall / floor_seconds;
    state.counters["cpu_ms_per_photo"] = cpu * 1000.0 / photo_count;
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    state.counters["peak_rss_MB"] = static_cast<double>(self.ru_maxrss) / 1024.0;
    fs::remove_all(folder);
  }
}
BENCHMARK(BM_AlbumDownload)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_CommandDownload(benchmark::State& state) {
  const double floor_seconds = pacing_floor_seconds(1);  // the album list first
  for (auto _ : state) {
    SiteProcess site;
    if (!site.start(bench_site, built_in_album_port())) {
      state.SkipWithError("no demo site on the command's built-in port (is another one running?)");
      break;
    }
    fs::path folder = fresh_folder("velmora-bench", "command");
    const std::string address = "http://" + std::string(VELMORA_ALBUM_SITE_HOST) + "/photos/bench/albums/";
    const ChildRun run =
        run_to_end({VELMORA_CLI_BIN, "download", address, std::to_string(album_number), "--to", folder.string()});
    if (!run.started) {
      state.SkipWithError("velmora-cli could not be started");
      break;
    }
    const double wall = run.wall_s;
    state.SetIterationTime(wall);
    state.counters["exit_status"] = run.exit_status;
    state.counters["wall_s"] = wall;
    state.counters["floor_s"] = floor_seconds;
    state.counters["wall_per_floor"] = wall / floor_seconds;
    if (job_wall_seconds > 0) state.counters["wall_per_job"] = wall / job_wall_seconds;
    state.counters["cpu_ms_per_photo"] = cpu_seconds(run.usage) * 1000.0 / photo_count;
    // No peak memory: a spawned child's ru_maxrss starts from this
    // process's own, which it inherits across exec.
    fs::remove_all(folder);
  }
}
BENCHMARK(BM_CommandDownload)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The large album's pace: a start every 5 ms instead of 100 ms, so that
// 10,000 photos take about a minute; five at a time as always.
DownloadLimits large_album_limits() {
  DownloadLimits limits;
  limits.start_spacing = std::chrono::milliseconds(5);
  limits.final_pause = std::chrono::milliseconds(100);
  limits.wait_before_attempt = std::chrono::milliseconds(0);
  return limits;
}

// What one large-album run in its own process reports.
struct LargeAlbumRun {
  bool ok = false;
  double rss_before_mb = 0;  // resident size just before the double click
  double peak_mb = 0;        // the process's peak resident size, the job included
  double wall_s = 0;
  int saved = 0;
  bool whole = false;
};

// The child's side: downloads album `album` from the site on `port` and
// prints its figures on one line.
int run_large_album_child(std::int32_t album, int port) {
  fs::path folder = fresh_folder("velmora-bench", "large-" + std::to_string(album));
  BenchWindow window(folder, album);
  const std::string host = "127.0.0.1:" + std::to_string(port);
  double wall = 0;
  long before_kb = 0;
  {
    AppState app(window, Hosts{host, host}, ProgramFiles{folder / "velmora", folder});
    app.download.limits = large_album_limits();
    // The site's pace keeps the same 5 ms spacing.
    app.download.pace = std::make_shared<RequestPace>(PaceRule{.base_spacing = std::chrono::milliseconds(5)});
    app.catalogue.pace = app.download.pace;
    before_kb = status_kb("VmRSS");
    auto started = Clock::now();
    run_album_download(app.download, app.views, app.views, app.threads, app.hosts, folder,
                       AlbumOrder{bench_user, window.album(), "Bench"});
    auto finished = window.wait_finished(std::chrono::seconds(600));
    if (!finished) return 1;
    wall = std::chrono::duration<double>(*finished - started).count();
    app.threads.wait_idle(std::chrono::seconds(60));
  }
  std::printf("%ld %ld %.3f %d %d\n", before_kb, status_kb("VmHWM"), wall, window.completed(),
              window.ended_whole() ? 1 : 0);
  fs::remove_all(folder);
  return 0;
}

const char* const large_album_flag = "--large-album-child=";

// Runs album `album` in a fresh process of this program.
LargeAlbumRun run_large_album(std::int32_t album) {
  LargeAlbumRun run;
  // The shell popen starts would read /proc/self/exe as its own file.
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return run;
  std::string command = "'" + self.string() + "' " + std::string(large_album_flag) + std::to_string(album) + ":" +
                        std::to_string(site_process->port);
  FILE* child = popen(command.c_str(), "r");
  if (child == nullptr) return run;
  long before_kb = 0, peak_kb = 0;
  int whole = 0;
  run.ok = std::fscanf(child, "%ld %ld %lf %d %d", &before_kb, &peak_kb, &run.wall_s, &run.saved, &whole) == 5;
  run.ok = pclose(child) == 0 && run.ok;
  run.rss_before_mb = static_cast<double>(before_kb) / 1024.0;
  run.peak_mb = static_cast<double>(peak_kb) / 1024.0;
  run.whole = whole != 0;
  return run;
}

void BM_LargeAlbumMemory(benchmark::State& state) {
  for (auto _ : state) {
    LargeAlbumRun half = run_large_album(half_large_album.number);
    LargeAlbumRun full = run_large_album(large_album.number);
    if (!half.ok || !full.ok) {
      state.SkipWithError("a large-album run failed");
      break;
    }
    state.SetIterationTime(full.wall_s);
    state.counters["photos_saved"] = full.saved;
    state.counters["ended_whole"] = full.whole && half.whole;
    state.counters["wall_s"] = full.wall_s;
    state.counters["peak_rss_MB"] = full.peak_mb;
    const double half_growth = half.peak_mb - half.rss_before_mb;
    const double full_growth = full.peak_mb - full.rss_before_mb;
    state.counters["growth_MB"] = full_growth;
    state.counters["half_growth_MB"] = half_growth;
    // At most 2 when the memory grows no faster than the album.
    state.counters["growth_ratio_2x_album"] = half_growth > 0 ? full_growth / half_growth : 0;
    state.counters["peak_ratio_2x_album"] = half.peak_mb > 0 ? full.peak_mb / half.peak_mb : 0;
  }
}
BENCHMARK(BM_LargeAlbumMemory)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The same pictures through the picture request alone, one after the other,
// without the job, its threads or the name choice: what the HTTP transfer and
// the disk cost in any case. state.range(0) is the pause between requests:
// 0 runs them back to back (everything stays in the caches); 100 ms paces
// them like the job, so that each request finds the caches as cold as a
// worker does.
void BM_PictureRequestsAlone(benchmark::State& state) {
  const auto pause = std::chrono::milliseconds(state.range(0));
  // Paced, a sample of the album is enough for the CPU time per photo.
  const int count = pause.count() > 0 ? 100 : photo_count;
  for (auto _ : state) {
    fs::path folder = fresh_folder("velmora-bench", "requests");
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    auto started = Clock::now();
    auto next = started;
    int saved = 0;
    for (int photo = 1; photo <= count; ++photo) {
      std::this_thread::sleep_until(next);
      next += pause;
      const fs::path path = folder / (std::to_string(photo) + ".jpg");
      // A file made for the picture and held open, as the album job does.
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      const PictureAnswer answer =
          request_picture({.url = "http://" + site_host() + picture_path(photo),
                           .progress = [](std::int32_t, std::int32_t, std::int32_t, std::int32_t) {},
                           .user_value = photo,
                           .file = PictureFile{.fd = fd}});
      if (fd >= 0) ::close(fd);
      saved += answer.whole && answer.declared_length == photo_bytes;
    }
    double wall = std::chrono::duration<double>(Clock::now() - started).count();
    getrusage(RUSAGE_SELF, &after);
    state.SetIterationTime(wall);
    state.counters["photos_saved"] = saved;
    state.counters["wall_s"] = wall;
    state.counters["cpu_ms_per_photo"] = (cpu_seconds(after) - cpu_seconds(before)) * 1000.0 / count;
    fs::remove_all(folder);
  }
}
BENCHMARK(BM_PictureRequestsAlone)->Arg(0)->Arg(100)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// aria2c with five connections on the same 500 addresses.
void BM_Aria2cFiveConnections(benchmark::State& state) {
  for (auto _ : state) {
    fs::path folder = fresh_folder("velmora-bench", "aria2c");
    fs::path list = folder / "addresses.txt";
    {
      std::ofstream out(list);
      for (int photo = 1; photo <= photo_count; ++photo)
        out << "http://" << site_host() << picture_path(photo) << "\n  out=" << photo << ".jpg\n";
    }
    const ChildRun run = run_to_end({"aria2c", "-j5", "-q", "--allow-overwrite=true", "--auto-file-renaming=false",
                                     "-d", folder.string(), "-i", list.string()});
    if (!run.started) {
      state.SkipWithError("aria2c could not be started");
      break;
    }
    const double wall = run.wall_s;
    state.SetIterationTime(wall);
    std::size_t saved = 0;
    for (const auto& entry : fs::directory_iterator(folder))
      saved += entry.path().extension() == ".jpg" && fs::file_size(entry.path()) == photo_bytes;
    state.counters["photos_saved"] = static_cast<double>(saved);
    state.counters["exit_status"] = run.exit_status;
    state.counters["wall_s"] = wall;
    state.counters["cpu_ms_per_photo"] = cpu_seconds(run.usage) * 1000.0 / photo_count;
    state.counters["peak_rss_MB"] = static_cast<double>(run.usage.ru_maxrss) / 1024.0;
    fs::remove_all(folder);
  }
}
BENCHMARK(BM_Aria2cFiveConnections)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  // A large-album run in a process of its own, started by BM_LargeAlbumMemory.
  if (const auto album_and_port = velmora::bench::flag_value(argc, argv, velmora::large_album_flag)) {
    int album = 0, port = 0;
    if (std::sscanf(album_and_port->c_str(), "%d:%d", &album, &port) != 2) return 2;
    return velmora::run_large_album_child(album, port);
  }
  // The site's process is forked before this one starts any thread.
  velmora::bench::SiteProcess site;
  if (!site.start(velmora::bench_site)) {
    std::fprintf(stderr, "the demo site could not be started\n");
    return 1;
  }
  velmora::site_process = &site;
  return velmora::bench::run_benchmarks(argc, argv);
}
