#pragma once
// The page request: one complete, blocking HTTP exchange whose whole body is
// handed back with the answer's head and, when the transfer did not end as
// it should, why. Nothing is thrown, nothing is logged.
#include <functional>
#include <optional>
#include <string>

#include "web/http_limits.h"
#include "web/kept_connections.h"
#include "web/response_head.h"

namespace velmora {

// Why a transfer ended other than by the answer's own end. `none`: the
// transport had no complaint (the status may still be an error).
enum class TransportCause {
  none,
  bad_address,    // the address names no host or port the HTTP library takes
  no_connection,  // the host could not be found or reached, or it closed without answering
  stalled,        // no byte sent or received for the idle limit
  timed_out,      // the whole exchange ran past its time limit
  too_large,      // the body passed the size cap; nothing of it is kept
  broken_off,     // the answer ended before its declared end (cut, malformed framing)
  stopped,        // the caller's cut check ended it
  undecodable,    // the body came in a content coding this program cannot undo, or does not decode
  other,          // any other failure of the HTTP library or the system
};

struct PageRequest {
  std::string url;
  // "POST" in any letter case is sent as spelled; anything else as GET.
  std::string method;
  // host:port of an HTTP proxy; absent means a direct connection (the proxy
  // variables of the environment are ignored).
  std::optional<std::string> proxy;
  // Extra header lines, each ending in "\r\n"; the default Accept, Referer and
  // Accept-Language lines are appended unless already named.
  std::string headers;
  std::string post_data;
  // Called on the requesting thread between reads, also while the request
  // waits for the server: a request made on the window's thread passes the
  // window's event pump here, so the window stays alive. It may start a
  // request of its own. Empty: the request simply blocks.
  std::function<void()> between_reads;
  // Asked on the requesting thread about once a second, also while the
  // server sends nothing; true ends the request at once (TransportCause::stopped).
  // Empty: only the limits end it.
  std::function<bool()> cut;
  PageRequestLimits limits;
  // The owner's kept connections (an album job's), taken from and given
  // back to when given and `between_reads` is empty; else the request
  // opens a connection of its own and closes it at its end.
  KeptConnections* connections = nullptr;
};

struct PageAnswer {
  // The bytes that arrived (a broken-off transfer's part); empty after
  // too_large and undecodable. A page is whole only when `transport` is
  // none: its declared length was reached, its final chunk came, or,
  // without either, the server closed the connection cleanly after it, as
  // HTTP/1.0 allows. A whole body sent with a content coding (gzip,
  // deflate) is handed back decoded, although the request offers none: a
  // request without Accept-Encoding accepts any coding, and some servers
  // send their stored compressed copy. The decoded bytes keep the size cap.
  std::string body;
  // The last answer's raw header block as a reader with a 1024-byte buffer
  // would get it: empty when it was longer.
  std::string raw_headers;
  ResponseHead head;  // read from the last answer's whole header block
  TransportCause transport = TransportCause::none;
  // The one rule every reader of pages applies (judge_answer).
  AnswerVerdict verdict() const { return judge_answer(head, body); }
  // Whether the body came whole by its framing (see `body`).
  bool whole() const { return transport == TransportCause::none; }
};

// Runs `request` and hands back what came.
PageAnswer request_page(const PageRequest& request);

// A body as text: the bytes before its first zero byte.
std::string bytes_as_text(std::string bytes);

// The request as the page readers of the program make it: `url` with the
// default limits; the body only (empty on failure). The response header block,
// when asked for, goes to `response_headers`.
std::string fetch_page_bytes(const std::string& url, const std::string& method = {},
                             const std::optional<std::string>& proxy = std::nullopt,
                             const std::string& request_headers = {}, const std::string& post_data = {},
                             std::string* response_headers = nullptr);

// The same request; the body as text, up to its first zero byte.
std::string fetch_page(const std::string& url, const std::string& method = {},
                       const std::optional<std::string>& proxy = std::nullopt, const std::string& request_headers = {},
                       const std::string& post_data = {}, std::string* response_headers = nullptr);

}  // namespace velmora
