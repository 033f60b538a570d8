// velmora-cli albums on an album list of 57.6 MB (some 98,500 albums, as
// the demo site writes them), the real program as a child process: its peak
// resident size against the size of the page it read. The page is the
// reference, measured in the same run: the site (a child process of its own)
// writes it and says how long it is. The figure to watch is
// peak_per_page, at most 1.5 when the command holds no more than one copy
// of the page and a little besides.
//
// The page comes three ways: as the site serves it (with its length), with
// no length (chunked, so the body grows as it comes) and gzip-compressed
// (decoded after it came).
//
// The command reaches the album site on the port it was built for, so the
// site listens there.
//
//   build/bench/cli_list_bench
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "build_config.h"
#include "demo/demo_site.h"
#include "demo/site_pages.h"
#include "support/bench_support.h"

namespace velmora {
namespace {

using bench::ChildRun;
using bench::run_to_end;
namespace fs = std::filesystem;

constexpr std::size_t page_target_bytes = 57'600'000;
const char* const list_user = "big";

// How the list page travels; the argument of the benchmark.
enum Delivery : int { plain = 0, chunked = 1, gzip = 2 };

const char* delivery_user(int delivery) {
  switch (delivery) {
    case chunked: return "bigchunked";
    case gzip: return "biggzip";
    default: return list_user;
  }
}

demo::DemoAlbum list_album(std::int32_t number) {
  demo::DemoAlbum album;
  album.number = number;
  album.title_html = demo::utf8_text(u8"春天的花园 · 第") + std::to_string(number) + demo::utf8_text(u8"号");
  album.cover_path = "/photos/big/albums/" + std::to_string(number) + "/cover/square.jpg";
  album.listed_count = number % 300;
  return album;
}

// A user with albums enough for a list page of about page_target_bytes.
demo::DemoUser large_list_user(const std::string& host) {
  demo::DemoUser user{list_user, demo::utf8_text(u8"林小雨"), {}};
  constexpr int sample = 1000;
  for (int i = 1; i <= sample; ++i) user.albums.push_back(list_album(100000 + i));
  const std::size_t sample_bytes = demo::album_list_page(user, host).size();
  const std::size_t albums = page_target_bytes * sample / sample_bytes;
  for (std::size_t i = sample + 1; i <= albums; ++i) user.albums.push_back(list_album(100000 + static_cast<int>(i)));
  return user;
}

int built_in_album_port() {
  const std::string host = VELMORA_ALBUM_SITE_HOST;
  const std::size_t colon = host.rfind(':');
  return colon == std::string::npos ? 80 : std::atoi(host.c_str() + colon + 1);
}

// What the site's process says once it listens.
struct SiteFigures {
  int port = 0;
  std::size_t page_bytes = 0;
  std::size_t gzip_bytes = 0;
  std::size_t albums = 0;
};

// The site in a child process, started before this one holds anything large
// or starts a thread: a spawned command's peak resident size starts from
// the size of the process that spawned it, so this one stays small.
struct SiteProcess {
  pid_t pid = -1;
  SiteFigures figures;
  int keep_alive_fd = -1;  // the child serves until this is closed

  bool start() {
    int figures_pipe[2], alive_pipe[2];
    if (pipe(figures_pipe) != 0 || pipe(alive_pipe) != 0) return false;
    pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      close(figures_pipe[0]);
      close(alive_pipe[1]);
      const std::string host = VELMORA_ALBUM_SITE_HOST;
      demo::SiteContent content;
      content.users.push_back(large_list_user(host));
      SiteFigures told;
      told.albums = content.users[0].albums.size();
      const std::string page = demo::album_list_page(content.users[0], host);
      const std::string packed = demo::compressed(page, 31);
      told.page_bytes = page.size();
      told.gzip_bytes = packed.size();
      demo::DemoSite site(std::move(content), built_in_album_port());
      site.set_override([&](const demo::RequestRecord& request, int) -> std::optional<demo::Answer> {
        const bool as_chunked = request.target == "/photos/" + std::string(delivery_user(chunked)) + "/albums/";
        const bool as_gzip = request.target == "/photos/" + std::string(delivery_user(gzip)) + "/albums/";
        if (!as_chunked && !as_gzip) return std::nullopt;
        demo::Answer answer;
        answer.content_type = "text/html; charset=utf-8";
        answer.block_size = 64 * 1024;
        if (as_gzip) {
          answer.body = packed;
          answer.headers.emplace_back("Content-Encoding", "gzip");
        } else {
          answer.body = page;
          answer.declare_length = false;
        }
        return answer;
      });
      told.port = site.start() ? site.port() : 0;
      if (write(figures_pipe[1], &told, sizeof told) != sizeof told) _exit(1);
      char byte;
      while (read(alive_pipe[0], &byte, 1) > 0) {}
      site.stop();
      _exit(0);
    }
    close(figures_pipe[1]);
    close(alive_pipe[0]);
    keep_alive_fd = alive_pipe[1];
    const bool ok = read(figures_pipe[0], &figures, sizeof figures) == sizeof figures && figures.port > 0;
    close(figures_pipe[0]);
    return ok;
  }
  ~SiteProcess() {
    if (keep_alive_fd >= 0) close(keep_alive_fd);
    if (pid > 0) waitpid(pid, nullptr, 0);
  }
};

SiteProcess* site_process = nullptr;

// Lines in a file, read a block at a time (this process must stay small).
std::size_t count_lines(const fs::path& file) {
  std::FILE* in = std::fopen(file.c_str(), "rb");
  if (in == nullptr) return 0;
  std::size_t lines = 0;
  char block[65536];
  for (std::size_t got; (got = std::fread(block, 1, sizeof block, in)) > 0;)
    for (std::size_t i = 0; i < got; ++i) lines += block[i] == '\n';
  std::fclose(in);
  return lines;
}

void BM_CommandAlbumList(benchmark::State& state) {
  const SiteFigures& site = site_process->figures;
  const fs::path out = fs::temp_directory_path() / ("velmora-cli-list-bench-" + std::to_string(getpid()));
  for (auto _ : state) {
    const std::string address = "http://" + std::string(VELMORA_ALBUM_SITE_HOST) + "/photos/" +
                                delivery_user(static_cast<int>(state.range(0))) + "/albums/";
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    const ChildRun run = run_to_end({VELMORA_CLI_BIN, "albums", address}, out);
    if (!run.started) {
      state.SkipWithError("velmora-cli could not be started");
      break;
    }
    const double wall = run.wall_s;
    state.SetIterationTime(wall);
    const double peak_bytes = static_cast<double>(run.usage.ru_maxrss) * 1024.0;
    state.counters["exit_status"] = run.exit_status;
    state.counters["albums_listed"] = static_cast<double>(count_lines(out));
    state.counters["albums_on_page"] = static_cast<double>(site.albums);
    state.counters["page_MB"] = static_cast<double>(site.page_bytes) / 1e6;
    state.counters["wire_MB"] = static_cast<double>(state.range(0) == gzip ? site.gzip_bytes : site.page_bytes) / 1e6;
    state.counters["peak_rss_MB"] = peak_bytes / 1e6;
    state.counters["peak_per_page"] = peak_bytes / static_cast<double>(site.page_bytes);
    // The floor under the command's figure: what it inherits from this
    // process. The figure is the command's own while this stays below it.
    state.counters["launcher_rss_MB"] = static_cast<double>(self.ru_maxrss) * 1024.0 / 1e6;
    state.counters["wall_s"] = wall;
  }
  fs::remove(out);
}
BENCHMARK(BM_CommandAlbumList)
    ->ArgName("delivery")
    ->Arg(plain)
    ->Arg(chunked)
    ->Arg(gzip)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  // The site's process is forked before this one starts any thread.
  velmora::SiteProcess site;
  if (!site.start()) {
    std::fprintf(stderr, "the demo site could not listen on %s (is another one running?)\n", VELMORA_ALBUM_SITE_HOST);
    return 1;
  }
  velmora::site_process = &site;
  return velmora::bench::run_benchmarks(argc, argv);
}
