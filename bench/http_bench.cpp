// Throughput of the picture request and the page request against a loopback
// server, each measured side by side with the curl command-line tool fetching
// the same body in the same run. Counters:
//   velmora_MBps, curl_tool_MBps  throughput of each (body bytes / wall time)
//   ratio                         velmora_MBps / curl_tool_MBps
//   peak_rss_growth_MB            growth of the process's peak resident size
//                                 over the benchmark (the picture is streamed,
//                                 so it stays flat; the page is held whole)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/bench_support.h"
#include "web/page_request.h"
#include "web/picture_request.h"

// Declared here so that posix_spawnp can hand curl this process's environment.
extern char** environ;

namespace {

// 256 << 20 is 268,435,456 bytes; the page below is 20 << 20, or 20,971,520 bytes.
constexpr std::size_t picture_bytes = 256u << 20;
constexpr std::size_t page_bytes = 20u << 20;

// Answers every request with a body of the size its path names
// ("/bytes/N"), sent from one buffer in large pieces so that the server is
// never the bottleneck.
class BulkServer {
 public:
  // Byte i of the 1 MiB buffer gets i * 131 mod 251, so the values run from 0 to 250 and repeat
  // every 251 bytes. The listener is opened before the acceptor thread starts, because that thread
  // reads listener_.
  BulkServer() : chunk_(1u << 20) {
    for (std::size_t i = 0; i < chunk_.size(); ++i) chunk_[i] = static_cast<char>(i * 131 % 251);
    listener_ = velmora::bench::listen_on_loopback(port_);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  // Setting stopping_ and shutting the listener down makes the blocked accept4 fail, which ends
  // accept_loop. The acceptor is joined before mutex_ is taken, so no connection thread can be
  // added while the others are being joined.
  ~BulkServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    std::lock_guard lock(mutex_);
    for (std::thread& t : connections_) t.join();
  }
  std::string url(std::size_t bytes) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/bytes/" + std::to_string(bytes);
  }

 private:
  // Each accepted socket gets a thread of its own, kept in connections_ under mutex_ until the
  // destructor joins it.
  void accept_loop() {
    while (!stopping_) {
      const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (socket < 0) return;
      std::lock_guard lock(mutex_);
      connections_.emplace_back([this, socket] { serve(socket); });
    }
  }
  // Reads until the blank line that ends the headers, or until the peer closes or fails.
  void serve(int socket) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    const std::size_t at = request.find("/bytes/");
    // std::stoull stops at the first non-digit, so "GET /bytes/20971520 HTTP/1.1" gives 20971520.
    // A request without "/bytes/" gets an empty body.
    const std::size_t size = at == std::string::npos ? 0 : std::stoull(request.substr(at + 7));
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(size) +
        "\r\nConnection: close\r\n\r\n";
    bool ok = send_all(socket, head.data(), head.size());
    // The body goes out in 1 MiB pieces, with the last piece cut to what remains: 2.5 MiB is sent
    // as 1, 1 and 0.5 MiB. Sending stops at the first failed send.
    for (std::size_t sent = 0; ok && sent < size; sent += chunk_.size()) {
      ok = send_all(socket, chunk_.data(), std::min(chunk_.size(), size - sent));
    }
    ::shutdown(socket, SHUT_WR);
    // Only the write side was shut down, so the client's remaining bytes are drained until it
    // closes before the socket is closed.
    while (::recv(socket, buffer, sizeof buffer, 0) > 0) {}
    ::close(socket);
  }
  // Loops over partial sends. MSG_NOSIGNAL turns a closed peer into an error return instead of a
  // SIGPIPE.
  static bool send_all(int socket, const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t sent = ::send(socket, data, size, MSG_NOSIGNAL);
      if (sent <= 0) return false;
      data += sent;
      size -= static_cast<std::size_t>(sent);
    }
    return true;
  }

  std::vector<char> chunk_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

// A function-local static: the server is built on first use, only once, and its destructor runs at
// exit.
BulkServer& server() {
  static BulkServer instance;
  return instance;
}

std::filesystem::path scratch_file(const char* name) {
  // The folder is made once, on the first call; mkdtemp replaces the XXXXXX in place, and every
  // scratch file shares the folder.
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-http-bench-XXXXXX").string();
    return std::filesystem::path(::mkdtemp(pattern.data()));
  }();
  return folder / name;
}

// The curl command-line tool fetching `url` into `output`; its wall time.
double curl_tool_seconds(const std::string& url, const std::string& output) {
  // --noproxy "*" makes curl ignore proxy settings and connect to loopback directly.
  std::vector<std::string> args = {"curl", "--silent", "--noproxy", "*", "--output", output, url};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // The clock starts before the spawn, so curl's own process start-up counts in its time. The
  // function returns -1 if the spawn fails or curl exits non-zero.
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

template <typename Fetch>
double timed(Fetch&& fetch) {
  const auto start = std::chrono::steady_clock::now();
  fetch();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// VmHWM is the peak resident size in kB. substr(6) drops "VmHWM:", and std::stol skips the spaces
// and stops at " kB". The function returns 0 if the line is absent.
long peak_rss_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// Throughput comes from the summed seconds: 6 iterations of 268,435,456 bytes in 1.2 s give
// 1,610,612,736 / 1.2 / 1e6 ≈ 1342 MB/s.
void report(benchmark::State& state, std::size_t bytes, double own_seconds, double curl_seconds, long rss_before) {
  const double own = static_cast<double>(bytes) * static_cast<double>(state.iterations()) / own_seconds / 1e6;
  const double tool = static_cast<double>(bytes) * static_cast<double>(state.iterations()) / curl_seconds / 1e6;
  state.counters["velmora_MBps"] = own;
  state.counters["curl_tool_MBps"] = tool;
  state.counters["ratio"] = own / tool;
  state.counters["peak_rss_growth_MB"] = static_cast<double>(peak_rss_kb() - rss_before) / 1024.0;
}

void BM_PictureToDisk(benchmark::State& state) {
  const std::string url = server().url(picture_bytes);
  const std::string own_file = scratch_file("velmora.bin").string();
  const std::string curl_file = scratch_file("curl.bin").string();
  const long rss_before = peak_rss_kb();
  double own_seconds = 0;
  double curl_seconds = 0;
  std::int64_t progress_calls = 0;
  for (auto _ : state) {
    // Each iteration runs curl first and then velmora on the same URL, so both see the same server
    // and caches.
    const double tool = curl_tool_seconds(url, curl_file);
    velmora::PictureAnswer answer;
    const double own = timed([&] {
      // The file is made and opened as the album job makes its own, inside
      // the timing as the curl tool's is.
      const int fd = ::open(own_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      answer = velmora::request_picture(
          {.url = url,
           .progress = [&](std::int32_t, std::int32_t, std::int32_t, std::int32_t) { ++progress_calls; },
           .file = velmora::PictureFile{.fd = fd}});
      if (fd >= 0) ::close(fd);
    });
    // The iteration counts only if curl succeeded and velmora reports the full declared length, a
    // whole body and a file of exactly that size.
    if (tool < 0 || answer.declared_length != picture_bytes || !answer.whole ||
        std::filesystem::file_size(own_file) != picture_bytes) {
      state.SkipWithError("a transfer failed");
      break;
    }
    own_seconds += own;
    curl_seconds += tool;
    // Only velmora's time goes in as the iteration time; curl's is kept just for the ratio.
    state.SetIterationTime(own);
  }
  report(state, picture_bytes, own_seconds, curl_seconds, rss_before);
  // kAvgIterations reports the progress calls per iteration rather than their total.
  state.counters["progress_calls"] =
      benchmark::Counter(static_cast<double>(progress_calls), benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(static_cast<std::int64_t>(picture_bytes) * state.iterations());
  std::filesystem::remove(own_file);
  std::filesystem::remove(curl_file);
}

void BM_PageToMemory(benchmark::State& state) {
  const std::string url = server().url(page_bytes);
  const long rss_before = peak_rss_kb();
  double own_seconds = 0;
  double curl_seconds = 0;
  for (auto _ : state) {
    // The page goes to memory and curl's copy goes to /dev/null, so neither side writes to disk.
    const double tool = curl_tool_seconds(url, "/dev/null");
    std::string page;
    const double own = timed([&] { page = velmora::fetch_page_bytes(url); });
    if (tool < 0 || page.size() != page_bytes) {
      state.SkipWithError("a transfer failed");
      break;
    }
    own_seconds += own;
    curl_seconds += tool;
    state.SetIterationTime(own);
  }
  report(state, page_bytes, own_seconds, curl_seconds, rss_before);
  state.SetBytesProcessed(static_cast<std::int64_t>(page_bytes) * state.iterations());
}

BENCHMARK(BM_PictureToDisk)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageToMemory)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
