/*
 * Starts the demo site in a forked child that sends back its port through one pipe and serves
 * until the other pipe's write end closes, which the parent's destructor does before reaping it.
 * BenchWindow counts per-photo status texts under a mutex and wakes a waiting thread only when the
 * job's end text arrives. The rest builds the bench user's albums, spawns a program and waits for
 * it while collecting its resource use, and reads figures of this process from /proc/self/status.
 */
#include "support/bench_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "build_config.h"
#include "demo/demo_site.h"

namespace velmora::bench {

int listen_on_loopback(int& port) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Left at zero, sin_port asks the system for any free port.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0) {
    std::perror("bench server");
    std::exit(1);
  }
  // Reads back the port the system actually bound.
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return listener;
}

bool SiteProcess::start(const std::function<demo::SiteContent()>& content, int wanted_port) {
  int port_pipe[2], alive_pipe[2];
  if (pipe(port_pipe) != 0 || pipe(alive_pipe) != 0) return false;
  pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    close(port_pipe[0]);
    // The child drops its copy of the write end, otherwise its read below would never see end of
    // file.
    close(alive_pipe[1]);
    demo::DemoSite site(content(), wanted_port);
    // A port of 0 tells the parent the site failed, and the parent's port > 0 check then fails.
    int served_port = site.start() ? site.port() : 0;
    if (write(port_pipe[1], &served_port, sizeof served_port) != sizeof served_port) _exit(1);
    char byte;
    // Read returns 0 only once every write end is closed, by the destructor or by the parent's
    // exit.
    while (read(alive_pipe[0], &byte, 1) > 0) {}
    site.stop();
    _exit(0);
  }
  close(port_pipe[1]);
  close(alive_pipe[0]);
  keep_alive_fd = alive_pipe[1];
  // Needs a whole int and a nonzero port.
  const bool ok = read(port_pipe[0], &port, sizeof port) == sizeof port && port > 0;
  close(port_pipe[0]);
  return ok;
}

SiteProcess::~SiteProcess() {
  // Closing comes first: it ends the child's read loop, so the waitpid below returns instead of
  // waiting forever.
  if (keep_alive_fd >= 0) close(keep_alive_fd);
  if (pid > 0) waitpid(pid, nullptr, 0);
}

// For a host of "name:8080" this gives 8080; text after the colon that is not a number gives 0.
int built_in_album_port() {
  const std::string host = VELMORA_ALBUM_SITE_HOST;
  const std::size_t colon = host.rfind(':');
  return colon == std::string::npos ? 80 : std::atoi(host.c_str() + colon + 1);
}

void BenchWindow::set_status_text(const std::string& text) {
  {
    std::lock_guard lock(mutex_);
    // Per-photo texts begin with "第 ".
    if (text.rfind("第 ", 0) == 0) {
      ++completed_;
      // Only the end is waited for: waking the waiting thread for every
      // photo would add its wake-ups to the job's measured time.
      return;
    }
    if (text == "下载开始") return;
    // A later end text overwrites both the time and the text.
    finished_ = Clock::now();  // the job's end text, whatever it says
    end_text_ = text;
  }
  // Notifies after the lock is released, so the woken thread does not block on the mutex.
  changed_.notify_all();
}

std::optional<Clock::time_point> BenchWindow::wait_finished(std::chrono::seconds timeout) {
  std::unique_lock lock(mutex_);
  // Returns when an end text has come or the timeout passes; finished_ is still nullopt in the
  // second case.
  changed_.wait_for(lock, timeout, [&] { return finished_.has_value(); });
  return finished_;
}

int BenchWindow::completed() {
  std::lock_guard lock(mutex_);
  return completed_;
}

bool BenchWindow::ended_whole() {
  std::lock_guard lock(mutex_);
  return end_text_ == "下载完成";
}

namespace {

// The address path of photo `photo` of album `album`, up to its picture's name.
std::string bench_photo_path(std::int32_t album, int photo) {
  return "/photos/" + std::string(bench_user) + "/albums/" + std::to_string(album) + "/" + std::to_string(photo);
}

}  // namespace

std::string bench_picture_path(std::int32_t album, int photo) { return bench_photo_path(album, photo) + "/big.jpg"; }

demo::DemoAlbum bench_album(std::int32_t number, const std::string& title, int photos, std::size_t photo_bytes) {
  demo::DemoAlbum album;
  album.number = number;
  album.title_html = title;
  album.cover_path = bench_photo_path(number, 1) + "/square.jpg";
  album.photos_per_page = bench_photos_per_page;
  std::string bytes(photo_bytes, '\0');
  // Fills the picture with a multiplicative pattern so that its bytes do not repeat.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  album.photos.reserve(static_cast<std::size_t>(photos));
  for (int photo = 1; photo <= photos; ++photo) {
    // Stamps the photo number into the leading bytes, low byte first: photo 258 gives 02 01 00 00.
    // A picture shorter than an int takes only as many bytes as it has.
    for (std::size_t at = 0; at < std::min<std::size_t>(bytes.size(), sizeof photo); ++at)
      bytes[at] = static_cast<char>(photo >> (8 * at));
    album.photos.push_back(demo::DemoPhoto{bench_picture_path(number, photo), bytes});
  }
  return album;
}

demo::SiteContent bench_user_site(std::vector<demo::DemoAlbum> albums) {
  demo::SiteContent content;
  demo::DemoUser user;
  user.name = bench_user;
  user.display_name = bench_user;
  user.albums = std::move(albums);
  content.users.push_back(std::move(user));
  return content;
}

std::optional<std::string> flag_value(int argc, char** argv, std::string_view flag) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    // Prefix match on the first argument that fits: flag "--job-child=" and argument
    // "--job-child=3" give "3"; an argument equal to the flag gives an empty string.
    if (argument.starts_with(flag)) return std::string(argument.substr(flag.size()));
  }
  return std::nullopt;
}

int run_benchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

ChildRun run_to_end(std::vector<std::string> arguments, const std::filesystem::path& output, bool quiet_errors,
                    const std::filesystem::path& working_folder) {
  ChildRun run;
  std::vector<char*> argv;
  // These pointers point into `arguments`, which is held by value here and so outlives the spawn.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The redirection happens in the child only; the file is created with mode 0600.
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (quiet_errors) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (!working_folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_folder.c_str());
  const auto started = Clock::now();
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // A failed spawn returns with started false and exit_status -1.
  if (failed != 0) return run;
  run.started = true;
  int status = 0;
  // Retried when a signal interrupts the wait; wait4 also fills in the child's resource use.
  while (wait4(pid, &status, 0, &run.usage) < 0 && errno == EINTR) {}
  run.wall_s = std::chrono::duration<double>(Clock::now() - started).count();
  // A child killed by a signal keeps exit_status at -1.
  if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  return run;
}

double cpu_seconds(const rusage& usage) {
  // User plus system time: 1.2 s and 0.5 s give 1.7.
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long status_kb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line))
    if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
  return -1;
}

std::filesystem::path fresh_folder(const std::string& prefix, const std::string& name) {
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(getpid()) + "-" + name);
  // Clears whatever an earlier run with the same pid left under this name.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

}  // namespace velmora::bench
