#pragma once
// The HTTP library handle of one request, for the page and picture requests
// alone: taken from the owner's kept connections (web/kept_connections.h)
// and given back, options reset, when the request ends; or made for this
// request alone when there is no owner or no handle to spare.
#include <curl/curl.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "web/http_transfer.h"
#include "web/kept_connections.h"

namespace velmora {

struct KeptHandle;

class RequestHandle {
 public:
  explicit RequestHandle(KeptConnections* connections);
  ~RequestHandle();
  RequestHandle(const RequestHandle&) = delete;
  RequestHandle& operator=(const RequestHandle&) = delete;
  // Null when the library could not make a handle.
  CURL* get() const;
  // The sockets of the kept handle's connections; null for a handle of this
  // request alone, whose one connection is new.
  const std::vector<curl_socket_t>* kept_sockets() const;

 private:
  KeptConnections* connections_;
  std::unique_ptr<KeptHandle> kept_;
  http::EasyHandle own_;
};

// Has what has arrived of an answer on a kept handle's connections
// (`sockets`; null for a new connection, which does nothing here)
// acknowledged at once, and what comes next too for a while: after the
// answer's head and after each read of its body. A connection that has
// carried a request and its answer before delays its acknowledgements
// (40 ms on Linux), and a server that holds back a small segment until the
// one before is acknowledged (Nagle's rule, which some servers leave on,
// the demo site among them) would then stall every answer sent in small
// writes by that much, once after its head and again between pieces of its
// body; a new connection acknowledges at once anyway. The library hands
// each read over in pieces of at most 16 KB, one right after another in its
// buffer, and the system sends no acknowledgement between two pieces of
// one read: only a piece that does not continue the one before begins a
// read and goes to the system.
class AcknowledgedReads {
 public:
  explicit AcknowledgedReads(const std::vector<curl_socket_t>* sockets) : sockets_(sockets) {}
  void head();
  void body(const char* data, std::size_t size);

 private:
  const std::vector<curl_socket_t>* sockets_;  // of a kept handle's connections, else null
  const char* piece_end_ = nullptr;            // where the last piece of the body ended
};

}  // namespace velmora
