#include "web/page_request.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "text/gbk_text.h"
#include "web/content_decoding.h"
#include "web/http_limits.h"
#include "web/http_transfer.h"
#include "web/request_handle.h"
#include "web/tls_trust.h"
#include "web/url.h"

namespace velmora {
namespace {

constexpr const char* user_agent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";
constexpr const char* accept_line =
    "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*\r\n";
constexpr std::size_t response_header_buffer = 1024;

// The last answer's header block is read whole, up to this much: a head
// beyond it is no answer any server sends, and is read as far as it came.
constexpr std::size_t whole_head_cap = std::size_t{64} << 10;

struct PageTransfer {
  PageTransfer(std::chrono::milliseconds idle_limit, std::size_t body_cap, const std::vector<curl_socket_t>* sockets)
      : max_body(body_cap), idle(idle_limit), acknowledged(sockets) {}
  CURL* easy = nullptr;
  std::string body;
  std::size_t max_body;
  bool too_large = false;  // the body went beyond max_body: the result is empty
  std::string headers;     // of the latest answer only, as a 1024-byte reader gets them
  bool headers_overflowed = false;
  std::string whole_head;  // of the latest answer only, up to whole_head_cap
  http::IdleTimer idle;
  std::function<bool()> cut;
  bool stopped = false;            // the cut check ended the transfer
  bool on_tls = false;             // a request of the chain went out over https
  bool downgraded = false;         // a redirect led from https down to http, and was not followed
  AcknowledgedReads acknowledged;  // on a kept handle's connections
};

// Ends the transfer as too large and lets go of what was read.
std::size_t give_up_as_too_large(PageTransfer& transfer) {
  transfer.too_large = true;
  std::string().swap(transfer.body);
  return 0;
}

// Makes room for `needed` bytes without letting the buffer's capacity pass
// the cap: std::string's own growth may double past it. Room for the whole
// body goes in up front: a buffer that grows holds its old and its new copy
// while it moves, twice the page. That is the declared length, or without
// one (a chunked page) the cap: room reserved and never written takes
// address space only, no memory.
void make_room(PageTransfer& transfer, std::size_t needed) {
  std::string& body = transfer.body;
  if (needed <= body.capacity()) return;
  std::size_t room = std::max(needed, body.capacity() * 2);
  if (body.empty()) {
    curl_off_t declared = -1;
    const bool declares =
        curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) == CURLE_OK && declared > 0;
    room = std::max(room, declares ? static_cast<std::size_t>(declared) : transfer.max_body);
  }
  room = std::min(room, transfer.max_body);
  std::string larger;
  larger.reserve(room);  // an empty string reserves exactly what it is asked for
  larger.append(body);
  body.swap(larger);
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<PageTransfer*>(user);
  transfer->idle.note_activity();
  const std::size_t bytes = size * count;
  if (transfer->body.empty()) {
    // A declared length beyond the cap is not worth reading at all.
    curl_off_t declared = -1;
    if (curl_easy_getinfo(transfer->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) == CURLE_OK && declared > 0 &&
        static_cast<std::uint64_t>(declared) > transfer->max_body) {
      return give_up_as_too_large(*transfer);
    }
  }
  if (bytes > transfer->max_body - transfer->body.size()) return give_up_as_too_large(*transfer);
  transfer->acknowledged.body(data, bytes);
  try {
    make_room(*transfer, transfer->body.size() + bytes);
    transfer->body.append(data, bytes);
  } catch (...) {
    return 0;  // out of memory: end the transfer with what arrived
  }
  return bytes;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<PageTransfer*>(user);
  transfer->idle.note_activity();
  const std::string_view line(data, size * count);
  // Each answer of a redirect chain (and each interim answer) starts with its
  // status line; only the last answer's block is handed back.
  if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
    transfer->acknowledged.head();
    transfer->headers.clear();
    transfer->headers_overflowed = false;
    transfer->whole_head.clear();
  }
  if (transfer->whole_head.size() + line.size() <= whole_head_cap) transfer->whole_head.append(line);
  if (transfer->headers.size() + line.size() < response_header_buffer) {
    transfer->headers.append(line);
  } else {
    transfer->headers_overflowed = true;
  }
  return size * count;
}

// The idle limit and the caller's cut check, about once a second.
int on_transfer_info(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
  auto* transfer = static_cast<PageTransfer*>(user);
  if (transfer->cut && !transfer->stopped) {
    try {
      transfer->stopped = transfer->cut();
    } catch (...) {
      transfer->stopped = true;
    }
  }
  const bool idle = transfer->idle.expired(received, sent);
  return transfer->stopped || idle ? 1 : 0;
}

// Called once a connection stands and a request is about to go out, the
// first and each redirected one: once the chain has been on https, a
// redirect down to plain http is refused before a byte of it is sent.
int on_request_ready(void* user, char*, char*, int, int) {
  auto* transfer = static_cast<PageTransfer*>(user);
  transfer->idle.note_activity();
  char* address = nullptr;
  curl_easy_getinfo(transfer->easy, CURLINFO_EFFECTIVE_URL, &address);
  const bool tls = address != nullptr && ascii_lower(std::string_view(address).substr(0, 8)) == "https://";
  if (transfer->on_tls && !tls) {
    transfer->downgraded = true;
    return CURL_PREREQFUNC_ABORT;
  }
  transfer->on_tls = transfer->on_tls || tls;
  return CURL_PREREQFUNC_OK;
}

// The whole exchange driven by hand, so that the pump runs between reads and
// never inside a callback of the HTTP library (the pump may start a page
// request of its own).
CURLcode perform_with_pump(CURL* easy, const std::function<void()>& pump) {
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) return CURLE_OUT_OF_MEMORY;
  CURLcode result = CURLE_FAILED_INIT;
  if (curl_multi_add_handle(multi, easy) == CURLM_OK) {
    int running = 1;
    while (running != 0) {
      try {
        pump();
      } catch (...) {}
      if (curl_multi_perform(multi, &running) != CURLM_OK) break;
      if (running == 0) break;
      if (curl_multi_poll(multi, nullptr, 0, 20, nullptr) != CURLM_OK) break;
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left))
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) result = message->data.result;
    curl_multi_remove_handle(multi, easy);
  }
  curl_multi_cleanup(multi);
  return result;
}

// What the library's result says about how the transfer ended.
FailureCause transport_cause(CURLcode result, const PageTransfer& transfer) {
  if (transfer.too_large) return FailureCause::too_large;
  if (transfer.stopped) return FailureCause::stopped;
  if (transfer.idle.fired()) return FailureCause::stalled;
  if (transfer.downgraded) return FailureCause::insecure_redirect;
  if (const std::optional<FailureCause> certificate = http::certificate_failure(transfer.easy, result))
    return *certificate;
  switch (result) {
    case CURLE_OK: return FailureCause::none;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return FailureCause::bad_address;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_GOT_NOTHING:
    // No TLS could be agreed on: a server that does not speak it on that
    // port, or one whose protocol versions or ciphers meet none of ours.
    case CURLE_SSL_CONNECT_ERROR: return FailureCause::no_answer;
    case CURLE_OPERATION_TIMEDOUT: return FailureCause::timed_out;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING: return FailureCause::broken_off;
    default: return FailureCause::other;
  }
}

// Whether a transfer that ended with `cause` cannot have had an answer to its
// last request: no secure connection stood, or the request was refused
// before it went out.
bool before_any_answer(FailureCause cause) {
  return cause == FailureCause::untrusted_certificate || cause == FailureCause::expired_certificate ||
         cause == FailureCause::wrong_host_certificate || cause == FailureCause::insecure_redirect;
}

// Undoes the content coding of a whole body in place. False when the coding
// is one this program cannot undo or the body does not decode to its end;
// `too_large` when the decoded body passes `cap`.
bool decode_body(std::string& body, const std::string& content_encoding, std::size_t cap, bool& too_large) {
  const std::optional<http::ContentCoding> coding = http::content_coding(content_encoding);
  if (!coding) return false;
  if (*coding == http::ContentCoding::identity) return true;
  // Room for the cap up front, as for the body on the wire: the decoded
  // page never moves, so it is never held twice.
  std::string decoded;
  decoded.reserve(cap);
  http::BodyDecoder decoder(*coding, [&](const char* data, std::size_t size) {
    if (size > cap - decoded.size()) {
      too_large = true;
      return false;
    }
    decoded.append(data, size);
    return true;
  });
  if (!decoder.feed(body) || !decoder.complete()) return false;
  body.swap(decoded);
  return true;
}

std::string build_header_text(const std::string& url, const std::string& request_headers, bool post,
                              const std::string& post_data) {
  std::string text = request_headers;
  // A caller's last line without its "\r\n" would run into the first default.
  if (!text.empty() && !text.ends_with("\r\n")) text += "\r\n";
  if (find_text(text, "Accept: ", 0, true) == npos) text += accept_line;
  if (find_text(text, "Referer: ", 0, true) == npos) text += "Referer: " + http::without_line_breaks(url) + "\r\n";
  if (find_text(text, "Accept-Language: ", 0, true) == npos) text += "Accept-Language: zh-cn\r\n";
  if (post && !post_data.empty()) {
    text += "Content-Type: application/x-www-form-urlencoded\r\n";
    text += "Content-Length: " + std::to_string(post_data.size()) + "\r\n";
  }
  return text;
}

// The handle for `url`: an address that begins with "https://" in any letter
// case goes over TLS to the host and port it names (443 when it names none);
// any other text is read by split_url's rules as an http address.
http::UrlHandle page_target(const std::string& url) {
  const bool tls = url.size() >= 8 && ascii_lower(std::string_view(url).substr(0, 8)) == "https://";
  if (!tls) {
    const SplitUrl parts = split_url(url);
    return http::http_url(parts.host, parts.port, parts.path);
  }
  const SplitUrl parts = split_url("http://" + url.substr(8));
  const std::string_view rest = std::string_view(url).substr(8);
  const bool port_named = rest.substr(0, rest.find('/')).find(':') != std::string_view::npos;
  return http::http_url(parts.host, port_named ? parts.port : 0, parts.path, /*tls=*/true);
}

PageAnswer run_page_request(const PageRequest& request) {
  const std::string& url = request.url;
  const std::string& method = request.method;
  const std::optional<std::string>& proxy = request.proxy;
  const std::string& post_data = request.post_data;
  const PageRequestLimits& limits = request.limits;
  PageAnswer answer;
  // With a pump the exchange runs in a multi handle of its own, which keeps
  // no connection beyond it: only a plain request takes a kept one.
  const RequestHandle easy(request.between_reads ? nullptr : request.connections);
  if (easy.get() == nullptr) {
    answer.transport = FailureCause::other;
    return answer;
  }

  http::UrlHandle target = page_target(url);
  if (!target) {
    answer.transport = FailureCause::bad_address;
    return answer;
  }

  const bool post = ascii_lower(method) == "post";
  http::HeaderList headers;
  answer.transport = FailureCause::other;  // until the exchange has run
  if (!http::append_header_lines(headers, build_header_text(url, request.headers, post, post_data))) return answer;
  // Header lines the HTTP library would add on its own but this request does
  // not send: its default Accept line (when the caller's marker test left the
  // Accept line out), the Expect handshake, and for an empty POST the body
  // description.
  if (!headers.append("Accept:") || !headers.append("Expect:")) return answer;
  if (post && post_data.empty() && (!headers.append("Content-Type:") || !headers.append("Content-Length:"))) {
    return answer;
  }

  PageTransfer transfer(limits.idle, limits.max_body_bytes, easy.kept_sockets());
  CURL* h = easy.get();
  transfer.easy = h;
  curl_easy_setopt(h, CURLOPT_CURLU, target.get());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // A site may move its pages to https; the way back down to http is
  // refused as each request goes out (on_request_ready).
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  http::verify_peers(h);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(max_redirects));
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
  // Only the caller's proxy counts: the proxy variables of the environment,
  // no_proxy included, are ignored.
  const bool through_proxy = proxy.has_value() && !proxy->empty();
  curl_easy_setopt(h, CURLOPT_PROXY, through_proxy ? proxy->c_str() : "");
  curl_easy_setopt(h, CURLOPT_NOPROXY, "");
  if (through_proxy) curl_easy_setopt(h, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
  if (post) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, post_data.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_data.size()));
    // "post" in another letter case goes out as spelled.
    if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  http::watch_idle_time(h, transfer.idle);
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, on_request_ready);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &transfer);
  transfer.cut = request.cut;
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_transfer_info);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);

  // A failed or broken transfer leaves the body with the bytes that arrived,
  // possibly none; its cause goes with them.
  const CURLcode result = request.between_reads ? perform_with_pump(h, request.between_reads) : curl_easy_perform(h);

  answer.transport = transport_cause(result, transfer);
  if (before_any_answer(answer.transport)) {
    // The head read last is a redirect's, whose next request failed before
    // an answer came: the page has no answer, and no status of its own.
    return answer;
  }
  answer.head = parse_response_head(transfer.whole_head);
  if (!transfer.headers_overflowed) answer.raw_headers = std::move(transfer.headers);
  if (!transfer.too_large) answer.body = std::move(transfer.body);
  if (answer.transport == FailureCause::none && !answer.body.empty()) {
    bool too_large = false;
    if (!decode_body(answer.body, answer.head.content_encoding, limits.max_body_bytes, too_large)) {
      answer.transport = too_large ? FailureCause::too_large : FailureCause::undecodable;
      answer.body.clear();
    }
  }
  return answer;
}

}  // namespace

PageAnswer request_page(const PageRequest& request) {
  try {
    return run_page_request(request);
  } catch (...) {
    PageAnswer failed;
    failed.transport = FailureCause::other;
    return failed;
  }
}

std::string fetch_page_bytes(const std::string& url, const std::string& method, const std::optional<std::string>& proxy,
                             const std::string& request_headers, const std::string& post_data,
                             std::string* response_headers) {
  PageAnswer answer = request_page(
      PageRequest{.url = url, .method = method, .proxy = proxy, .headers = request_headers, .post_data = post_data});
  if (response_headers != nullptr) *response_headers = std::move(answer.raw_headers);
  return std::move(answer.body);
}

std::string bytes_as_text(std::string bytes) {
  const std::size_t zero = bytes.find('\0');
  if (zero != std::string::npos) bytes.resize(zero);
  return bytes;
}

std::string fetch_page(const std::string& url, const std::string& method, const std::optional<std::string>& proxy,
                       const std::string& request_headers, const std::string& post_data,
                       std::string* response_headers) {
  return bytes_as_text(fetch_page_bytes(url, method, proxy, request_headers, post_data, response_headers));
}

}  // namespace velmora
