// velmora-demo-site [--port N] [--latest-version V] [--new-program FILE] [--update-signing-key FILE] [--fault-album]
//                   [--stall-album] [--slow-pictures MS] [--request-log FILE]
//
// Serves the bundled demo album site and update server on 127.0.0.1 until it
// is ended by SIGINT or SIGTERM. --latest-version makes the update page
// announce another version (so the program offers an update) and
// --new-program names the file handed out as the new program;
// --update-signing-key names the Ed25519 private key (PEM) that signs it, so
// that its signature is served beside it. --fault-album
// adds the user "faults", whose album 900 sends its pictures compressed,
// chunked and broken off (see add_fault_album).
//
// For watching downloads from outside, as the end-to-end scripts do:
// --stall-album adds the user "stalls", whose album 950 sends photos 1-4 at
// once and only the first 1000 bytes of photos 5-10, then holds their
// connections open and silent for as long as the client waits; a download
// of it hangs until it is stopped. Album 951 beside it sends its three photos
// plainly, to wait in the queue behind the hung one (see add_stall_album).
// --slow-pictures MS holds back the answer to every picture transfer (a
// photo's large picture; thumbnails and covers come at once) by MS
// milliseconds before its status line, so that an album takes long enough
// to act on while it runs. --request-log FILE empties FILE and then writes
// one line as each picture transfer arrives and one as its answer ends, sent
// whole or cut:
//   start <target> <transfers under way, this one counted in>
//   end <target> <transfers under way, this one counted out>
// Each line is flushed as it is written, in the order the count changed, so
// a script may read the file while the site runs: count the requests for a
// photo, or the most transfers the site ever served at once. Lines are
// appended, so the script may also empty the file to count afresh.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "demo/demo_site.h"
#include "demo/site_pages.h"
#include "demo/update_signing.h"

namespace {

const char* const usage_line =
    "usage: velmora-demo-site [--port N] [--latest-version V] [--new-program FILE] [--update-signing-key FILE] "
    "[--fault-album] [--stall-album] [--slow-pictures MS] [--request-log FILE]\n";

// The longest hold --slow-pictures takes: a minute is already the program's
// idle limit for a silent transfer, and a longer one would only look hung.
constexpr long longest_picture_delay_ms = 60000;

int usage(const char* problem) {
  std::cerr << "velmora-demo-site: " << problem << "\n" << usage_line;
  return 2;
}

bool read_whole_file(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "velmora-demo-site: cannot read " << path << "\n";
    return false;
  }
  std::ostringstream read;
  read << in.rdbuf();
  bytes = read.str();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 47180;
  std::string latest_version;
  std::string new_program_path;
  std::string signing_key_path;
  bool fault_album = false;
  bool stall_album = false;
  long picture_delay_ms = 0;
  std::string request_log_path;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--fault-album") {
      fault_album = true;
      continue;
    }
    if (option == "--stall-album") {
      stall_album = true;
      continue;
    }
    if (option == "--help" || option == "-h") {
      std::cout << usage_line;
      return 0;
    }
    if (i + 1 >= argc) return usage(("missing value after " + option).c_str());
    const std::string value = argv[++i];
    if (option == "--port") {
      char* end = nullptr;
      const long parsed = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || parsed < 0 || parsed > 65535) return usage("the port must be 0 to 65535");
      port = static_cast<int>(parsed);
    } else if (option == "--latest-version") {
      latest_version = value;
    } else if (option == "--new-program") {
      new_program_path = value;
    } else if (option == "--update-signing-key") {
      signing_key_path = value;
    } else if (option == "--slow-pictures") {
      char* end = nullptr;
      const long parsed = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || parsed < 0 || parsed > longest_picture_delay_ms)
        return usage("the picture delay must be 0 to 60000 milliseconds");
      picture_delay_ms = parsed;
    } else if (option == "--request-log") {
      if (value.empty()) return usage("the request log needs a file name");
      request_log_path = value;
    } else {
      return usage(("unknown option " + option).c_str());
    }
  }

  // Block the ending signals before any thread starts, so that every thread
  // inherits the mask and sigwait below receives them.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);

  velmora::demo::SiteContent content;
  try {
    content = velmora::demo::SiteContent::demo();
    if (fault_album) velmora::demo::add_fault_album(content);
    if (stall_album) velmora::demo::add_stall_album(content);
    if (!latest_version.empty()) content.update.banner_gbk = velmora::demo::demo_banner_gbk(latest_version);
    if (!new_program_path.empty() && !read_whole_file(new_program_path, content.update.new_program)) return 1;
    if (!signing_key_path.empty() && !content.update.new_program.empty()) {
      std::string pem;
      if (!read_whole_file(signing_key_path, pem)) return 1;
      const velmora::demo::UpdateSigningKey key = velmora::demo::update_signing_key_from_pem(pem);
      content.update.new_program_signature = velmora::demo::sign_update(key, content.update.new_program);
    }
  } catch (const std::exception& error) {
    std::cerr << "velmora-demo-site: " << error.what() << "\n";
    return 1;
  }

  // Opened before the site starts, so that no transfer goes unwritten.
  // Appending puts every line at the file's end even after a script has
  // emptied it; a line written at the old offset would leave a run of NULs.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> request_log(nullptr, &std::fclose);
  if (!request_log_path.empty()) {
    const int fd = ::open(request_log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      request_log.reset(::fdopen(fd, "a"));
      if (!request_log) ::close(fd);
    }
    if (!request_log) {
      std::cerr << "velmora-demo-site: cannot write the request log " << request_log_path << "\n";
      return 1;
    }
  }

  velmora::demo::DemoSite site(std::move(content), port);
  if (picture_delay_ms > 0) site.set_picture_delay(std::chrono::milliseconds(picture_delay_ms));
  if (request_log) {
    site.set_picture_watcher([log = request_log.get()](const velmora::demo::PictureEvent& event) {
      std::fprintf(log, "%s %s %d\n", event.ended ? "end" : "start", event.target.c_str(), event.in_flight);
      std::fflush(log);
    });
  }
  if (!site.start()) {
    std::cerr << "velmora-demo-site: cannot listen on 127.0.0.1:" << port << "\n";
    return 1;
  }
  const std::string at = "localhost:" + std::to_string(site.port());
  std::cout << "velmora-demo-site: serving on http://127.0.0.1:" << site.port() << "/ (albums: http://" << at
            << "/photos/alice/albums/ or http://alice." << at << "/)" << std::endl;

  int received = 0;
  sigwait(&ending, &received);
  site.stop();
  return 0;
}
