#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "web/request_handle.h"

namespace velmora {

// One kept library handle and the sockets of its live connections, which
// the library opens and closes through it (so a request on the handle knows
// the socket it is answered on; the library does not tell it during a
// transfer).
struct KeptHandle {
  // Declared before the handle, which closes its connections through it as
  // it goes.
  std::vector<curl_socket_t> sockets;
  http::EasyHandle easy;
};

namespace {

curl_socket_t open_socket(void* kept, curlsocktype, curl_sockaddr* address) {
  const curl_socket_t socket = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (socket == CURL_SOCKET_BAD) return socket;
  try {
    static_cast<KeptHandle*>(kept)->sockets.push_back(socket);
  } catch (...) {
    ::close(socket);
    return CURL_SOCKET_BAD;
  }
  return socket;
}

int close_socket(void* kept, curl_socket_t socket) {
  std::vector<curl_socket_t>& sockets = static_cast<KeptHandle*>(kept)->sockets;
  sockets.erase(std::remove(sockets.begin(), sockets.end(), socket), sockets.end());
  return ::close(socket);
}

// Settings of the handle itself rather than of a request, made again after
// every reset. No signals: a handle that closes its connections when it
// goes would otherwise change the process's SIGPIPE handling meanwhile,
// under the other threads' feet.
void set_up_kept(KeptHandle& kept) {
  CURL* easy = kept.easy.get();
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, open_socket);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &kept);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, close_socket);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, &kept);
}

}  // namespace

struct KeptConnections::Kept {
  std::mutex mutex;
  // Handles no request uses now, the one given back last at the end: its
  // connection has had the least time to be closed by the server.
  std::vector<std::unique_ptr<KeptHandle>> idle;  // guarded by mutex
};

KeptConnections::KeptConnections() : kept_(std::make_unique<Kept>()) {}
KeptConnections::~KeptConnections() = default;

// Takes a handle out of the kept ones and gives it back; the one way in to
// them.
struct KeptConnectionsAccess {
  // An idle handle, with its live connections, or a new one; null when the
  // library cannot make one.
  static std::unique_ptr<KeptHandle> take(KeptConnections& connections) {
    {
      std::lock_guard lock(connections.kept_->mutex);
      std::vector<std::unique_ptr<KeptHandle>>& idle = connections.kept_->idle;
      if (!idle.empty()) {
        std::unique_ptr<KeptHandle> kept = std::move(idle.back());
        idle.pop_back();
        return kept;
      }
    }
    auto kept = std::make_unique<KeptHandle>();
    kept->easy.reset(curl_easy_init());
    if (!kept->easy) return nullptr;
    set_up_kept(*kept);
    return kept;
  }
  // The request is over: its options go back to the library's defaults (so
  // the idle handle points at nothing of the request's), and its live
  // connections, which a reset keeps, wait for the next request.
  static void give_back(KeptConnections& connections, std::unique_ptr<KeptHandle> kept) noexcept {
    curl_easy_reset(kept->easy.get());
    set_up_kept(*kept);
    try {
      std::lock_guard lock(connections.kept_->mutex);
      connections.kept_->idle.push_back(std::move(kept));
    } catch (...) {
      // No room to keep it (out of memory): it goes with its connections.
    }
  }
};

RequestHandle::RequestHandle(KeptConnections* connections) : connections_(connections) {
  http::ensure_library_ready();
  if (connections != nullptr) {
    kept_ = KeptConnectionsAccess::take(*connections);
  } else {
    own_.reset(curl_easy_init());
  }
}

RequestHandle::~RequestHandle() {
  if (kept_) KeptConnectionsAccess::give_back(*connections_, std::move(kept_));
}

CURL* RequestHandle::get() const { return kept_ ? kept_->easy.get() : own_.get(); }

const std::vector<curl_socket_t>* RequestHandle::kept_sockets() const { return kept_ ? &kept_->sockets : nullptr; }

namespace {

void acknowledge_at_once(const std::vector<curl_socket_t>* sockets) {
  if (sockets == nullptr) return;
  const int on = 1;
  for (const curl_socket_t socket : *sockets) ::setsockopt(socket, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

}  // namespace

void AcknowledgedReads::head() {
  acknowledge_at_once(sockets_);
  piece_end_ = nullptr;
}

void AcknowledgedReads::body(const char* data, std::size_t size) {
  if (data != piece_end_) acknowledge_at_once(sockets_);
  piece_end_ = data + size;
}

}  // namespace velmora
