// What a large picture cut part-way costs on the wire: a 50 MB picture whose
// first answer breaks off at 80 %, fetched by two picture requests (the
// second continuing the first), beside the curl command-line tool doing the
// same with "-C -", against the same loopback server in the same run. The
// server serves byte ranges as a plain file server does and counts the body
// bytes it sends to each client. Counters:
//   wire_per_picture       velmora's body bytes over the picture's size (at
//                          most 1.25; 1.8 when the second request fetches
//                          the picture again from its first byte)
//   curl_wire_per_picture  the same for the curl tool
//   ratio                  velmora's bytes over the curl tool's
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/bench_support.h"
#include "web/picture_request.h"

extern char** environ;

namespace {

constexpr std::size_t picture_bytes = 50u << 20;
constexpr std::size_t cut_at = picture_bytes / 10 * 8;
constexpr const char* etag = "\"bench-picture\"";

// Serves one picture: a request without a Range line gets a 200 that breaks
// off at 80 %, one with "Range: bytes=N-" the 206 of the rest. Counts the
// body bytes sent.
class RangeServer {
 public:
  RangeServer() : picture_(picture_bytes, '\0') {
    std::uint32_t state = 7;
    for (char& c : picture_) {
      state = state * 1664525u + 1013904223u;
      c = static_cast<char>(state >> 24);
    }
    listener_ = velmora::bench::listen_on_loopback(port_);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~RangeServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    std::lock_guard lock(mutex_);
    for (std::thread& t : connections_) t.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/big.jpg"; }
  const std::string& picture() const { return picture_; }
  // The body bytes sent since the last call.
  std::size_t take_sent() { return sent_.exchange(0); }

 private:
  void accept_loop() {
    while (!stopping_) {
      const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (socket < 0) return;
      std::lock_guard lock(mutex_);
      connections_.emplace_back([this, socket] { serve(socket); });
    }
  }
  void serve(int socket) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    const std::size_t range = request.find("\r\nRange: bytes=");
    const std::size_t from = range == std::string::npos ? 0 : std::stoull(request.substr(range + 15));
    std::string head = "HTTP/1.1 200 OK\r\n";
    std::size_t end = cut_at;
    if (range != std::string::npos) {
      head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(from) + "-" +
             std::to_string(picture_bytes - 1) + "/" + std::to_string(picture_bytes) + "\r\n";
      end = picture_bytes;
    }
    head += "Accept-Ranges: bytes\r\nETag: " + std::string(etag) +
            "\r\nContent-Length: " + std::to_string(picture_bytes - from) + "\r\nConnection: close\r\n\r\n";
    bool ok = send_all(socket, head.data(), head.size());
    for (std::size_t at = from; ok && at < end; at += 1u << 20) {
      const std::size_t n = std::min<std::size_t>(1u << 20, end - at);
      ok = send_all(socket, picture_.data() + at, n);
      if (ok) sent_ += n;
    }
    ::shutdown(socket, SHUT_WR);
    while (::recv(socket, buffer, sizeof buffer, 0) > 0) {}
    ::close(socket);
  }
  static bool send_all(int socket, const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t sent = ::send(socket, data, size, MSG_NOSIGNAL);
      if (sent <= 0) return false;
      data += sent;
      size -= static_cast<std::size_t>(sent);
    }
    return true;
  }

  std::string picture_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> sent_{0};
  std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

std::filesystem::path scratch_file(const char* name) {
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-resume-bench-XXXXXX").string();
    return std::filesystem::path(::mkdtemp(pattern.data()));
  }();
  return folder / name;
}

// The curl command-line tool with `extra` arguments, fetching `url` into
// `output`; its exit status, -1 when it did not run.
int curl_tool(const std::string& url, const std::string& output, std::vector<std::string> extra) {
  std::vector<std::string> args = {"curl", "--silent", "--noproxy", "*", "--output", output};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(url);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool file_is(const std::string& path, const std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  const std::string held((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return held == bytes;
}

void BM_PictureCutAt80Percent(benchmark::State& state) {
  RangeServer server;
  const std::string own_file = scratch_file("velmora.jpg").string();
  const std::string curl_file = scratch_file("curl.jpg").string();
  std::size_t own_bytes = 0;
  std::size_t curl_bytes = 0;
  for (auto _ : state) {
    std::filesystem::remove(curl_file);
    server.take_sent();
    // The tool's first run breaks off (18: a partial file); "-C -" continues
    // from the file's end.
    const bool tool_ok = curl_tool(server.url(), curl_file, {}) == 18 &&
                         curl_tool(server.url(), curl_file, {"-C", "-"}) == 0 && file_is(curl_file, server.picture());
    curl_bytes += server.take_sent();

    const int fd = ::open(own_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    const velmora::PictureAnswer cut =
        velmora::request_picture({.url = server.url(), .file = velmora::PictureFile{.fd = fd}});
    const velmora::PictureAnswer rest = velmora::request_picture(
        {.url = server.url(), .file = velmora::PictureFile{.fd = fd}, .resume = cut.resume_point});
    if (fd >= 0) ::close(fd);
    own_bytes += server.take_sent();
    if (!tool_ok || cut.whole || !rest.whole || !file_is(own_file, server.picture())) {
      state.SkipWithError("a transfer failed");
      break;
    }
  }
  const double pictures = static_cast<double>(picture_bytes) * static_cast<double>(state.iterations());
  state.counters["wire_per_picture"] = static_cast<double>(own_bytes) / pictures;
  state.counters["curl_wire_per_picture"] = static_cast<double>(curl_bytes) / pictures;
  state.counters["ratio"] = static_cast<double>(own_bytes) / static_cast<double>(curl_bytes);
  std::filesystem::remove(own_file);
  std::filesystem::remove(curl_file);
}

BENCHMARK(BM_PictureCutAt80Percent)->Iterations(4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
