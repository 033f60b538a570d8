// velmora-demo-site [--port N] [--latest-version V] [--new-program FILE] [--update-signing-key FILE] [--fault-album]
//
// Serves the bundled demo album site and update server on 127.0.0.1 until it
// is ended by SIGINT or SIGTERM. --latest-version makes the update page
// announce another version (so the program offers an update) and
// --new-program names the file handed out as the new program;
// --update-signing-key names the Ed25519 private key (PEM) that signs it, so
// that its signature is served beside it. --fault-album
// adds the user "faults", whose album 900 sends its pictures compressed,
// chunked and broken off (see add_fault_album).
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "demo/demo_site.h"
#include "demo/site_pages.h"
#include "demo/update_signing.h"

namespace {

const char* const usage_line =
    "usage: velmora-demo-site [--port N] [--latest-version V] [--new-program FILE] [--update-signing-key FILE] "
    "[--fault-album]\n";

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
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--fault-album") {
      fault_album = true;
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

  velmora::demo::DemoSite site(std::move(content), port);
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
