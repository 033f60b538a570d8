#pragma once
// The page request: one complete, blocking HTTP exchange whose whole body is
// handed back with the answer's head and, when the transfer did not end as
// it should, why. Nothing is thrown, nothing is logged.
#include <functional>
#include <optional>
#include <string>

#include "web/failure_cause.h"
#include "web/http_limits.h"
#include "web/kept_connections.h"
#include "web/response_head.h"

namespace velmora {

struct PageRequest {
  // An http or https address; redirects are followed to either, except from
  // https down to http (web/tls_trust.h says how a site's TLS is checked).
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
  // server sends nothing; true ends the request at once (FailureCause::stopped).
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
  // Read from the last answer's whole header block; empty when a redirect
  // led to a certificate failure or to insecure_redirect, whose request had
  // no answer.
  ResponseHead head;
  // Why the transfer ended other than by the answer's own end: none when
  // the transport had no complaint (the status may still be an error), else
  // bad_address, no_answer, a certificate cause (untrusted_, expired_ or
  // wrong_host_certificate), insecure_redirect, stalled, timed_out,
  // too_large, broken_off, stopped, undecodable or other.
  FailureCause transport = FailureCause::none;
  // The one rule every reader of pages applies (judge_answer).
  AnswerVerdict verdict() const { return judge_answer(head, body); }
  // Whether the body came whole by its framing (see `body`).
  bool whole() const { return transport == FailureCause::none; }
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
