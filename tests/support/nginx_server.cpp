/*
 * Writes a static copy of the demo album site to disk and runs nginx over such a folder for tests.
 * write_static_site walks users, albums and photos and writes each page and picture at its address
 * path. NginxServer writes a configuration into its work folder, spawns nginx with its output sent
 * there, polls the loopback port until it accepts, and ends the process in stop(). serve_tls() has
 * effect only before start(), and pid_ is -1 whenever no child is known.
 */
#include "support/nginx_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "demo/demo_site.h"
#include "demo/site_pages.h"
#include "support/test_text.h"

extern char** environ;

namespace velmora::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Each page is an index.html in its own folder, so the index directive answers the folder's
// address; the .gz copy sits beside it.
void write_page(const fs::path& folder, const std::string& page, bool gzip_copy) {
  fs::create_directories(folder);
  write_file(folder / "index.html", page);
  if (gzip_copy) write_file(folder / "index.html.gz", demo::compressed(page, 31));
}

void write_at(const fs::path& root, const std::string& address_path, const std::string& bytes) {
  // Leading slashes are stripped because joining an absolute path onto root would replace root:
  // "/pics/a.jpg" under R becomes R/pics/a.jpg.
  const fs::path file = root / address_path.substr(address_path.find_first_not_of('/'));
  fs::create_directories(file.parent_path());
  write_file(file, bytes);
}

// A fresh connection, closed at once with nothing sent; true only when connect succeeds.
bool port_takes_connections(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

}  // namespace

void write_static_site(const demo::SiteContent& content, const std::string& host, const fs::path& root,
                       bool gzip_copies) {
  for (const demo::DemoUser& user : content.users) {
    const fs::path albums = root / "photos" / user.name / "albums";
    write_page(albums, demo::album_list_page(user, host), gzip_copies);
    for (const demo::DemoAlbum& album : user.albums) {
      // Thumbnail pages count from 1, one folder each: with a page count of 3 an album gets page1,
      // page2 and page3.
      const fs::path album_folder = albums / std::to_string(album.number);
      for (int page = 1; page <= demo::thumbnail_page_count(album); ++page)
        write_page(album_folder / ("page" + std::to_string(page)), demo::thumbnail_page(user, album, page, host),
                   gzip_copies);
      for (const demo::DemoPhoto& photo : album.photos) {
        write_at(root, photo.picture_path, photo.jpeg);
        const std::string thumbnail = demo::thumbnail_path_of(photo);
        // A thumbnail sharing the large picture's path is skipped, since that file was just
        // written; otherwise it gets its own bytes, or the large picture's when it has none.
        if (thumbnail != photo.picture_path)
          write_at(root, thumbnail, photo.thumbnail_jpeg.empty() ? photo.jpeg : photo.thumbnail_jpeg);
      }
      if (!album.cover_path.empty() && !album.cover_jpeg.empty()) write_at(root, album.cover_path, album.cover_jpeg);
    }
  }
}

// Only these two locations are checked, in order; an nginx elsewhere on PATH is not found.
std::optional<fs::path> NginxServer::program() {
  for (const char* candidate : {"/usr/sbin/nginx", "/usr/local/sbin/nginx"})
    if (::access(candidate, X_OK) == 0) return fs::path(candidate);
  return std::nullopt;
}

NginxServer::NginxServer(fs::path work, fs::path root, int port, std::string http_lines, std::string server_lines)
    : work_(std::move(work)),
      root_(std::move(root)),
      port_(port),
      http_lines_(std::move(http_lines)),
      server_lines_(std::move(server_lines)) {}

NginxServer::~NginxServer() { stop(); }

bool NginxServer::start(std::string& error) {
  const std::optional<fs::path> nginx = program();
  if (!nginx) {
    error = "nginx is not installed (scripts/setup.sh installs nginx-light)";
    return false;
  }
  const fs::path temp = work_ / "temp";
  fs::create_directories(temp);
  const std::string w = work_.string();
  // The http block gets http_lines_ after the fixed settings; the single server block gets "ssl"
  // and certificate lines only when tls_ is set, with server_lines_ last.
  const std::string config =
      "daemon off;\n"
      "master_process off;\n"
      "worker_processes 1;\n"
      "pid " +
      w +
      "/nginx.pid;\n"
      "error_log " +
      w +
      "/error.log warn;\n"
      "events { worker_connections 256; }\n"
      "http {\n"
      "  log_format status '$status $request';\n"
      "  access_log " +
      w +
      "/access.log status;\n"
      "  client_body_temp_path " +
      w +
      "/temp/body;\n"
      "  proxy_temp_path " +
      w +
      "/temp/proxy;\n"
      "  fastcgi_temp_path " +
      w +
      "/temp/fastcgi;\n"
      "  uwsgi_temp_path " +
      w +
      "/temp/uwsgi;\n"
      "  scgi_temp_path " +
      w +
      "/temp/scgi;\n"
      "  types { text/html html; image/jpeg jpg; image/gif gif; image/png png; }\n"
      "  default_type application/octet-stream;\n"
      "  sendfile on;\n" +
      http_lines_ +
      "\n  server {\n"
      "    listen 127.0.0.1:" +
      std::to_string(port_) + (tls_ ? " ssl" : "") + ";\n" +
      (tls_ ? "    ssl_certificate " + tls_->certificate.string() + ";\n    ssl_certificate_key " + tls_->key.string() +
                  ";\n"
            : std::string()) +
      "    server_name _;\n"
      "    root " +
      root_.string() +
      ";\n"
      "    index index.html;\n" +
      server_lines_ +
      "\n  }\n"
      "}\n";
  write_file(work_ / "nginx.conf", config);

  // -e sends errors nginx meets before reading the configuration to the same error.log in the work
  // folder.
  std::vector<std::string> arguments{nginx->string(), "-p", w, "-e", w + "/error.log", "-c", w + "/nginx.conf"};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdin is /dev/null; stdout goes to output.log and stderr is duplicated from it, so start() can
  // show both on failure.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const std::string output = w + "/output.log";
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const int failed = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    pid_ = -1;
    error = "cannot start " + nginx->string();
    return false;
  }
  // Polls every 20 ms for up to 10 s; when waitpid reaps the child, nginx has exited, so pid_ is
  // cleared and the loop ends early.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (port_takes_connections(port_)) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  error = "nginx did not take connections on port " + std::to_string(port_) + ":\n" + read_file(output) +
          read_file(work_ / "error.log");
  stop();
  return false;
}

void NginxServer::stop() {
  // No child started, or already reaped: repeated calls do nothing.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  // Up to 250 rounds of 20 ms, 5 s in all, after SIGTERM. If the loop reaped the child, the next
  // waitpid returns -1, not 0, so SIGKILL goes only to a child still running.
  for (int i = 0; i < 250 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(20ms);
  if (::waitpid(pid_, &status, WNOHANG) == 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
  pid_ = -1;
}

std::string NginxServer::access_log() const { return read_file(work_ / "access.log"); }

}  // namespace velmora::testing
