#pragma once
// The bundled demo album site: a small HTTP server on loopback that serves
// what the program reads from the photo-album site and from the update server.
// The run command starts it for a newcomer's first look; the tests start it
// in-process on a free port, with faults where a test needs them. This part
// is the server: routing, the request log and the answer on the wire. What it
// serves is demo/demo_content.h; the pages are written by demo/site_pages.h.
//
// Addresses it answers (any Host header; path form and sub-domain form alike):
//   /photos/<user>/albums/                        a user's album list (UTF-8)
//   /photos/<user>/albums/<n>/page<k>/?style=thumbnail   thumbnail page k of album n
//   /photos/<user>/albums/<n>/                    its first thumbnail page (the album's link)
//   /photos/<user>/albums/<n>/<photo>/square.jpg  a thumbnail (JPEG)
//   /photos/<user>/albums/<n>/<photo>/big.jpg     the large picture (JPEG)
//   /                                             with Host <user>.<album host>: that user's album list;
//                                                 with any other Host: a page linking every user
//   /quillbay/velmoraget/banner.htm               the update information page (GBK)
//   /quillbay/velmoraget/banner2.png              its background picture
//   /quillbay/velmoraget/velmoraget.exe           the new program, when one is offered (else 404)
//   /quillbay/velmoraget/velmoraget.exe.sig       its signature, when it has one (else 404)
//   /img/set_case.gif, /img/set_case_star.gif     the frames of the preview card
// Anything else is answered 404. Pages name pictures and links with absolute
// addresses on the Host of the request, less a user's sub-domain.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "demo/demo_content.h"

namespace velmora::demo {

// How to answer one request, decided by a test.
struct Answer {
  int status = 200;
  std::string content_type = "application/octet-stream";
  std::string body;
  bool declare_length = true;                        // false: no Content-Length (chunked)
  std::optional<std::size_t> drop_after{};           // close the connection after this many body bytes
  std::chrono::milliseconds delay_before_answer{0};  // silence before the status line
  std::chrono::milliseconds delay_each_block{0};     // pause between blocks of the body
  std::size_t block_size = 4096;                     // bytes per block of the body
  // Further header lines ("Content-Encoding", "gzip"); the body is sent as
  // given whatever they say.
  std::vector<std::pair<std::string, std::string>> headers{};
};

// The answer that sends `picture` (its plain bytes) as `delivery`.
Answer picture_answer(const std::string& picture, PictureDelivery delivery);

// `data` compressed by zlib as a server sends it: window_bits 31 gives gzip,
// 15 the zlib wrapping, -15 bare deflate. Throws when zlib refuses.
std::string compressed(const std::string& data, int window_bits);

struct RequestRecord {
  std::string method;
  std::string target;  // path and query as sent
  std::string host;    // Host header
  // The client's port of the connection the request came on: the requests
  // of one kept-alive connection share it, and a new connection has another.
  int client_port = 0;
  // Its header lines as the server library parsed them: grouped by name
  // (letter case ignored) in the order of the names, lines of one name in
  // the order sent, %XX escapes in values decoded. The lines exactly as sent
  // are the raw test server's to show (tests/support/raw_http_server.h).
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;                               // the request body (POST), as received
  std::chrono::steady_clock::time_point started;  // when the request had arrived
  // When the last byte of the answer was handed to the connection, or the
  // answer broke off; time_point::max() while it is still being sent.
  std::chrono::steady_clock::time_point finished = std::chrono::steady_clock::time_point::max();
};

// A picture transfer as the site counts it (see DemoSite::set_picture_watcher).
struct PictureEvent {
  bool ended = false;  // false: the request has just arrived; true: its answer has just ended
  std::string target;  // path and query as sent
  // Picture transfers under way once this one is counted in (on its arrival)
  // or out (at its end).
  int in_flight = 0;
};

class DemoSite {
 public:
  // Serves `content` on 127.0.0.1:`port` (0: a free port).
  explicit DemoSite(SiteContent content, int port = 0);
  ~DemoSite();  // stops the server
  DemoSite(const DemoSite&) = delete;
  DemoSite& operator=(const DemoSite&) = delete;

  // Starts listening and returns once the server answers; false when the port
  // cannot be bound.
  bool start();
  void stop();
  int port() const;

  // A test may take over any request: return an Answer to send it, or nullopt
  // to let the site answer as usual. `attempt` counts requests for the same
  // target, from 1. It runs on the connection's own thread, so several calls
  // may overlap. Bodies are always sent exactly as given, never compressed.
  // Content, log and override outlast stop() and a new start().
  using Override = std::function<std::optional<Answer>(const RequestRecord& request, int attempt)>;
  void set_override(Override override_answer);

  // Every request so far, in the order they arrived.
  std::vector<RequestRecord> requests() const;
  // The most picture transfers served at the same time. A picture transfer is
  // a request for a .jpg path other than the site's thumbnails and covers
  // and any other path ending in /square.jpg, the form of every thumbnail's
  // address: those are what a preview shows, not what a download fetches.
  int max_concurrent_pictures() const;

  // Hears of every picture transfer as it arrives and as its answer ends
  // (sent whole, broken off, cut by the client, or ended by stop()), in the
  // order the count of transfers under way changed: calls never overlap. It
  // runs with the site's log locked, so it must be quick and must not call
  // the site. nullptr: nobody listens.
  using PictureWatcher = std::function<void(const PictureEvent& event)>;
  void set_picture_watcher(PictureWatcher watcher);

  // Holds back the answer to every picture transfer by `delay` before its
  // status line (0: none), the site's own answers and an override's alike.
  void set_picture_delay(std::chrono::milliseconds delay);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::demo
