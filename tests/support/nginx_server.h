#pragma once
// Real web servers that nobody here wrote, for the tests and benchmarks that
// must see the program against one: a static copy of the demo album site on
// disk, and nginx serving a folder on loopback with a configuration of the
// caller's. nginx runs in the foreground as a single process of the current
// user (no daemon, no master, so no user switch is needed), with its
// configuration, logs, pid and temporary files in a work folder of its own.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "demo/demo_content.h"
#include "support/test_certificates.h"

namespace velmora::testing {

// Writes every address the album site serves for `content` under `root`, as
// the demo site's page writers write them, naming `host` in the pages: each
// user's album list at photos/USER/albums/index.html, each thumbnail page at
// photos/USER/albums/N/pageK/index.html (the query of its address does not
// matter to a static server), every large picture, thumbnail and cover at its
// address path. With `gzip_copies`, each page also gets an index.html.gz
// beside it, as gzip_static serves.
void write_static_site(const demo::SiteContent& content, const std::string& host, const std::filesystem::path& root,
                       bool gzip_copies);

class NginxServer {
 public:
  // The nginx program, when installed (Debian's nginx-light).
  static std::optional<std::filesystem::path> program();

  // Serves `root` on 127.0.0.1:`port`. `http_lines` go into the http block
  // (limit_req_zone, gzip settings); `server_lines` into the server block.
  NginxServer(std::filesystem::path work, std::filesystem::path root, int port, std::string http_lines,
              std::string server_lines);
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  // Before start(): the port speaks TLS alone, presenting `leaf`. A plain
  // http request that comes to it is answered as nginx's own "497" rule in
  // the server lines says (a redirect to https, say).
  void serve_tls(const KeyPair& leaf) { tls_ = leaf; }

  // Writes the configuration, starts nginx and waits until the port takes
  // connections. False with the cause (nginx's own error log included) in
  // `error`.
  bool start(std::string& error);
  // Ends nginx and waits for it; called by the destructor.
  void stop();
  // The access log: one line a request, "$status $request".
  std::string access_log() const;

 private:
  std::filesystem::path work_;
  std::filesystem::path root_;
  int port_;
  std::string http_lines_;
  std::string server_lines_;
  std::optional<KeyPair> tls_;
  pid_t pid_ = -1;
};

}  // namespace velmora::testing
