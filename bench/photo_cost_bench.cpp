// What one photo of an album download costs the machine, against a plain
// command-line downloader fetching the same pictures at the same pace.
//
// The album (500 photos of 200 KB, on the demo site in a child process) is
// downloaded the way a double click does it: a start every 100 ms, five at
// most at a time, the album record kept. The job runs in a fresh process of
// this program, so that its CPU time and its peak resident size are its own;
// that process reports the CPU time of the job alone (not of its start-up)
// and its peak resident size at the end.
//
// References, in the same run and from the same site: wget with a 100 ms wait
// between pictures, and curl limited to ten requests a second. Both keep one
// connection for the whole list and create and write each picture's file
// once, straight under its name. The figures to
// watch are the job's CPU time per photo over theirs (cpu_per_wget,
// cpu_per_curl) and its wall time over the pacing floor: the album's 63
// pages and then its 500 photos each start 100 ms after the request before,
// and the end text comes 2 s after the last start.
#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "demo/demo_site.h"
#include "download/album_download.h"
#include "shell/app_state.h"
#include "support/bench_support.h"
#include "window/window_port.h"

namespace velmora {
namespace {

using namespace bench;
namespace fs = std::filesystem;

constexpr int photo_count = 500;
constexpr std::size_t photo_bytes = 200 * 1024;
constexpr int page_count = (photo_count + bench_photos_per_page - 1) / bench_photos_per_page;
constexpr std::int32_t album_number = 1;

std::string picture_path(int photo) { return bench_picture_path(album_number, photo); }

demo::SiteContent bench_site() {
  return bench_user_site({bench_album(album_number, "Bench", photo_count, photo_bytes)});
}

SiteProcess* site_process = nullptr;

std::string site_address(int port) { return "http://127.0.0.1:" + std::to_string(port); }

// The whole files of `folder` and below that hold a picture's size.
int whole_pictures(const fs::path& folder) {
  int count = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    count += entry.is_regular_file() && entry.file_size() == photo_bytes;
  return count;
}

// What the job's process reports.
struct JobRun {
  bool ok = false;
  double cpu_s = 0;   // the job's, from the double click to its last thread
  double wall_s = 0;  // from the double click to the end text
  double peak_mb = 0;
  int saved = 0;
  int whole_files = 0;
  bool ended_whole = false;
};

// The child's side: downloads the album from the site on `port` and prints
// its figures on one line.
int run_job_child(int port) {
  fs::path folder = fresh_folder("velmora-photo-cost", "job");
  BenchWindow window(folder);
  const std::string host = "127.0.0.1:" + std::to_string(port);
  double wall = 0, cpu = 0;
  {
    AppState app(window, Hosts{host, host}, ProgramFiles{folder / "velmora", folder});
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const auto started = Clock::now();
    run_album_download(app.download, app.views, app.views, app.threads, app.hosts, folder,
                       AlbumOrder{bench_user, album_number, "Bench"});
    const auto finished = window.wait_finished(std::chrono::seconds(600));
    if (!finished) return 1;
    wall = std::chrono::duration<double>(*finished - started).count();
    app.threads.wait_idle(std::chrono::seconds(60));
    getrusage(RUSAGE_SELF, &after);
    cpu = cpu_seconds(after) - cpu_seconds(before);
  }
  std::printf("%.6f %.6f %ld %d %d %d\n", cpu, wall, status_kb("VmHWM"), window.completed(), whole_pictures(folder),
              window.ended_whole() ? 1 : 0);
  fs::remove_all(folder);
  return 0;
}

const char* const job_child_flag = "--photo-cost-job-child=";

JobRun run_job() {
  JobRun run;
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return run;
  const std::string command = "'" + self.string() + "' " + job_child_flag + std::to_string(site_process->port);
  FILE* child = popen(command.c_str(), "r");
  if (child == nullptr) return run;
  long peak_kb = 0;
  int whole = 0;
  run.ok = std::fscanf(child, "%lf %lf %ld %d %d %d", &run.cpu_s, &run.wall_s, &peak_kb, &run.saved, &run.whole_files,
                       &whole) == 6;
  run.ok = pclose(child) == 0 && run.ok;
  run.peak_mb = static_cast<double>(peak_kb) / 1024.0;
  run.ended_whole = whole != 0;
  return run;
}

// A reference downloader's run: its CPU time and how many pictures it saved.
struct ReferenceRun {
  bool ok = false;
  double cpu_s = 0;
  double wall_s = 0;
  int whole_files = 0;
};

ReferenceRun run_program(std::vector<std::string> arguments, const fs::path& folder) {
  const ChildRun child = run_to_end(std::move(arguments), "/dev/null", true, folder);
  return ReferenceRun{.ok = child.exit_status == 0,
                      .cpu_s = cpu_seconds(child.usage),
                      .wall_s = child.wall_s,
                      .whole_files = child.started ? whole_pictures(folder) : 0};
}

// wget, one picture every 100 ms after the one before. The pictures all have
// one file name, and wget would look for a free "big.jpg.N" among all the
// earlier ones (or, told to keep the site's folders, make one for each): a
// query part of its own gives each picture a name of its own ("big.jpg?N"),
// which the site does not read.
ReferenceRun run_wget() {
  fs::path folder = fresh_folder("velmora-photo-cost", "wget");
  const fs::path list = folder / "addresses.txt";
  {
    std::ofstream out(list);
    for (int photo = 1; photo <= photo_count; ++photo)
      out << site_address(site_process->port) << picture_path(photo) << "?" << photo << "\n";
  }
  ReferenceRun run = run_program({"wget", "--wait=0.1", "-q", "-i", list.string()}, folder);
  fs::remove_all(folder);
  return run;
}

// curl with at most ten requests a second, one output file a picture.
ReferenceRun run_curl() {
  fs::path folder = fresh_folder("velmora-photo-cost", "curl");
  const fs::path config = folder / "addresses.conf";
  {
    std::ofstream out(config);
    for (int photo = 1; photo <= photo_count; ++photo)
      out << "url = \"" << site_address(site_process->port) << picture_path(photo) << "\"\noutput = \"" << photo
          << ".jpg\"\n";
  }
  ReferenceRun run = run_program({"curl", "--silent", "--fail", "--rate", "10/s", "-K", config.string()}, folder);
  fs::remove_all(folder);
  return run;
}

// A reference's CPU time per photo and wall time, and the job's CPU time
// over its (cpu_per_NAME); NAME_failed when it did not save every picture.
void report_reference(benchmark::State& state, const std::string& name, const ReferenceRun& run, double job_ms) {
  if (!run.ok || run.whole_files != photo_count) {
    state.counters[name + "_failed"] = 1;
    return;
  }
  const double reference_ms = run.cpu_s * 1000.0 / photo_count;
  state.counters[name + "_cpu_ms_per_photo"] = reference_ms;
  state.counters[name + "_wall_s"] = run.wall_s;
  state.counters["cpu_per_" + name] = job_ms / reference_ms;
}

void BM_PhotoCostAgainstPacedDownloaders(benchmark::State& state) {
  const double floor_seconds = (page_count - 1 + photo_count) * 0.1 + 2.0;
  for (auto _ : state) {
    const JobRun job = run_job();
    if (!job.ok) {
      state.SkipWithError("the job's process failed");
      break;
    }
    const ReferenceRun wget = run_wget();
    const ReferenceRun curl = run_curl();
    state.SetIterationTime(job.wall_s);
    state.counters["photos_saved"] = job.saved;
    state.counters["whole_files"] = job.whole_files;
    state.counters["ended_whole"] = job.ended_whole;
    state.counters["wall_s"] = job.wall_s;
    state.counters["floor_s"] = floor_seconds;
    state.counters["wall_per_floor"] = job.wall_s / floor_seconds;
    state.counters["peak_rss_MB"] = job.peak_mb;
    const double job_ms = job.cpu_s * 1000.0 / photo_count;
    state.counters["cpu_ms_per_photo"] = job_ms;
    report_reference(state, "wget", wget, job_ms);
    report_reference(state, "curl", curl, job_ms);
  }
}
BENCHMARK(BM_PhotoCostAgainstPacedDownloaders)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  // The job in a process of its own, started by the benchmark.
  if (const auto port = velmora::bench::flag_value(argc, argv, velmora::job_child_flag))
    return velmora::run_job_child(std::atoi(port->c_str()));
  velmora::bench::SiteProcess site;
  if (!site.start(velmora::bench_site)) {
    std::fprintf(stderr, "the demo site could not be started\n");
    return 1;
  }
  velmora::site_process = &site;
  return velmora::bench::run_benchmarks(argc, argv);
}
