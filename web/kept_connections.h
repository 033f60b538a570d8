#pragma once
// Connections kept open between the requests of one owner (an album job: its
// pages, then its pictures), so that a server that keeps its connections
// alive is not asked for a new one for every request. A request takes a
// connection (idle or new) for itself alone and gives it back when it ends;
// requests never share one at the same time, so as many are kept as ever ran
// at once, and no more. A connection the server has closed meanwhile is
// noticed by the next request on it, which opens a new one; a transfer that
// was cut, failed or broken off leaves no connection behind. Safe to use from
// several threads; closes every kept connection when it goes. The requests
// on the wire are the same, byte for byte, on a kept connection as on a new
// one.
#include <memory>

namespace velmora {

class KeptConnections {
 public:
  KeptConnections();
  ~KeptConnections();
  KeptConnections(const KeptConnections&) = delete;
  KeptConnections& operator=(const KeptConnections&) = delete;

 private:
  struct Kept;                          // the library's handles, each with the connections it keeps
  friend struct KeptConnectionsAccess;  // the requests' way in (web/request_handle.h)
  std::unique_ptr<Kept> kept_;
};

}  // namespace velmora
