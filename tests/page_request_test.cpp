/*
 * Exercises the page-fetching calls end to end over real loopback sockets. RawHttpServer records
 * each request's exact head and body and answers with hand-built bytes, so the tests pin the
 * request's header lines and their order, address handling, redirects, body framing, content
 * decoding, the size cap and every timer. fetch_page and fetch_page_bytes are the simple entry
 * points, giving text or raw bytes. request_page takes a PageRequest and gives a PageAnswer whose
 * transport cause, whole() and verdict() tell how the transfer ended. The TLS fixture starts one
 * nginx per site with certificates made for the test, trusted only through VELMORA_CA_FILE.
 */
#include "web/page_request.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "demo/demo_site.h"
#include "support/env_guard.h"
#include "support/nginx_server.h"
#include "support/raw_http_server.h"
#include "support/test_certificates.h"
#include "support/test_text.h"
#include "text/gbk_text.h"
#include "web/http_limits.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::chunked_body;
using testing::closed_loopback_port;
using testing::EnvGuard;
using testing::http_answer;
using testing::RawHttpServer;
using testing::ReceivedRequest;
using testing::Reply;

// The fixed User-Agent line the library sends whenever the caller's headers bring no User-Agent of
// their own.
const std::string user_agent_line = "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";
// The fixed Accept line, sent unless the caller's headers contain the Accept marker (see
// DefaultLinesGiveWayToTheCallersMarkers).
const std::string accept_line =
    "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*";
// Given to http_answer as extra head lines. Each line must end in CRLF, because the helper appends
// it as it stands.
const std::string octet_stream_header = "Content-Type: application/octet-stream\r\n";

// Builds a handler that sends the same prepared bytes to every request. The answer is captured by
// value, so the lambda owns its copy after this returns.
RawHttpServer::Handler answer_with(std::string answer) {
  return [answer](const ReceivedRequest&, Reply& reply) { reply.send(answer); };
}

// The start of an answer whose body is sent piece by piece afterwards.
std::string answer_head(std::string_view length_header) {
  // The result ends with the blank line that closes the head. With an empty length_header, no
  // framing line is sent at all, and the body then runs until the connection closes.
  return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n" + std::string(length_header) + "\r\n";
}

// Shrinks only the idle limit to one second, so the idle-timer tests finish quickly. The other
// limits keep their defaults.
PageRequestLimits short_limits() {
  PageRequestLimits limits;
  limits.idle = 1000ms;
  return limits;
}

// Elapsed wall time in seconds, as a double, for the lower and upper bounds the timing tests
// check.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A bare fetch_page call must produce exactly these five header lines, in this order, with Referer
// set to the requested URL itself.
TEST(PageRequest, SendsThePlainGetOnTheWire) {
  RawHttpServer server(answer_with(http_answer(200, "hello", octet_stream_header)));
  const std::string url = server.url("/list/a?b=1");
  EXPECT_EQ(fetch_page(url), "hello");
  ASSERT_EQ(server.requests().size(), 1u);
  const ReceivedRequest request = server.requests()[0];
  // The path and query go on the request line unchanged. The host part is carried only by the Host
  // line.
  EXPECT_EQ(request.request_line(), "GET /list/a?b=1 HTTP/1.1");
  const std::vector<std::string> expected = {
      "Host: 127.0.0.1:" + std::to_string(server.port()),
      user_agent_line,
      accept_line,
      "Referer: " + url,
      "Accept-Language: zh-cn",
  };
  // No Accept-Encoding, no Expect, no cache or connection lines of the
  // library's own.
  EXPECT_EQ(request.header_lines(), expected) << request.head;
  // A GET carries no body, so nothing follows the head.
  EXPECT_EQ(request.body, "");
}

// Checks the test server itself: header_lines() must keep order and spelling, since the other
// tests compare whole vectors.
TEST(RawHttpServer, KeepsHeaderLinesInTheOrderAndSpellingSent) {
  // Header lines out of alphabetical order, one spelled in an odd case: the
  // header-order tests rely on getting them exactly as they came.
  RawHttpServer server(answer_with(http_answer(200, "ok", octet_stream_header)));
  const std::string request = testing::unordered_header_request;
  // A raw socket bypasses the library, so the bytes on the wire are exactly those of
  // unordered_header_request.
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(server.port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // MSG_NOSIGNAL keeps a peer that has already closed from raising SIGPIPE and killing the test
  // process. It gets an error return instead.
  ASSERT_EQ(::send(sock, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  // The socket is closed before the ASSERT, so a failed wait cannot return early and leak the
  // descriptor.
  const bool arrived = server.wait_for_requests(1);
  ::close(sock);
  ASSERT_TRUE(arrived);
  const ReceivedRequest received = server.requests().at(0);
  EXPECT_EQ(received.request_line(), "GET /photos/bob/albums/?style=list HTTP/1.1");
  const std::vector<std::string> expected = {"Zeta: last letter",      "Accept: */*",
                                             "Host: bob.localhost:1",  "referer: http://localhost",
                                             "Accept-Language: zh-cn", "Connection: close"};
  EXPECT_EQ(received.header_lines(), expected) << received.head;
  // The lookup by name ignores case: "Referer" finds the line sent as "referer".
  EXPECT_EQ(received.header("Referer"), "http://localhost");
}

// Each case gives caller header text and the lines expected after Host and User-Agent. The
// caller's own lines come first, then whichever default lines have no marker among them.
TEST(PageRequest, DefaultLinesGiveWayToTheCallersMarkers) {
  struct Case {
    std::string request_headers;
    std::vector<std::string> lines_after_user_agent;  // "{url}" stands for the URL
  };
  // The fifth case supplies both Accept-Language and Referer in odd case, so only the Accept line
  // is added.
  const std::vector<Case> cases = {
      {"", {accept_line, "Referer: {url}", "Accept-Language: zh-cn"}},
      {"accept: text/html\r\n", {"accept: text/html", "Referer: {url}", "Accept-Language: zh-cn"}},
      // A plain substring test: X-Accept counts as the Accept marker, and the
      // library must not add an Accept line of its own either.
      {"X-Accept: 1\r\n", {"X-Accept: 1", "Referer: {url}", "Accept-Language: zh-cn"}},
      {"Referer: http://elsewhere/\r\n", {"Referer: http://elsewhere/", accept_line, "Accept-Language: zh-cn"}},
      {"accept-language: en\r\nREFERER: r\r\n", {"accept-language: en", "REFERER: r", accept_line}},
      // A last line without its line end still stays a line of its own.
      {"X-Custom: 1", {"X-Custom: 1", accept_line, "Referer: {url}", "Accept-Language: zh-cn"}},
  };
  RawHttpServer server(answer_with(http_answer(200, "ok", octet_stream_header)));
  const std::string url = server.url("/p");
  // One server serves every case, so each iteration checks requests().back(), the request that
  // case just made.
  for (const Case& c : cases) {
    SCOPED_TRACE("request_headers: " + c.request_headers);
    ASSERT_EQ(fetch_page(url, "", std::nullopt, c.request_headers), "ok");
    std::vector<std::string> expected = {"Host: 127.0.0.1:" + std::to_string(server.port()), user_agent_line};
    for (std::string line : c.lines_after_user_agent) {
      if (const auto at = line.find("{url}"); at != std::string::npos) line.replace(at, 5, url);
      expected.push_back(line);
    }
    const ReceivedRequest request = server.requests().back();
    EXPECT_EQ(request.header_lines(), expected) << request.head;
  }
}

// A caller User-Agent must replace the fixed one, not sit beside it. Counting names catches a
// duplicate that header() lookup alone would hide.
TEST(PageRequest, CallerUserAgentReplacesTheFixedOne) {
  RawHttpServer server(answer_with(http_answer(200, "ok", octet_stream_header)));
  ASSERT_EQ(fetch_page(server.url("/"), "", std::nullopt, "User-Agent: Other\r\n"), "ok");
  const auto names = server.requests().at(0).header_names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "User-Agent"), 1) << server.requests()[0].head;
  EXPECT_EQ(server.requests()[0].header("User-Agent"), "Other");
}

TEST(PageRequest, MethodAndBodyLines) {
  struct Case {
    std::string method, post_data;
    std::string request_method;
    bool body_lines;
  };
  // As the cases show, only a method equal to "post" in any case, with non-empty post data, is
  // sent as given with form body lines. Every other method or data pair falls back to GET, and
  // POST with empty data keeps its method but gets no body lines.
  const std::vector<Case> cases = {
      {"", "", "GET", false},        {"get", "x=1", "GET", false},      {"PUT", "x=1", "GET", false},
      {"HEAD", "", "GET", false},    {"POST", "a=1&b=2", "POST", true}, {"post", "a=1", "post", true},
      {"PoSt", "z=9", "PoSt", true}, {"POST", "", "POST", false},
  };
  RawHttpServer server(answer_with(http_answer(200, "ok", octet_stream_header)));
  const std::string url = server.url("/form");
  for (const Case& c : cases) {
    SCOPED_TRACE("method '" + c.method + "', post_data '" + c.post_data + "'");
    ASSERT_EQ(fetch_page(url, c.method, std::nullopt, "", c.post_data), "ok");
    const ReceivedRequest request = server.requests().back();
    EXPECT_EQ(request.request_line(), c.request_method + " /form HTTP/1.1");
    std::vector<std::string> expected = {"Host: 127.0.0.1:" + std::to_string(server.port()), user_agent_line,
                                         accept_line, "Referer: " + url, "Accept-Language: zh-cn"};
    if (c.body_lines) {
      expected.push_back("Content-Type: application/x-www-form-urlencoded");
      // Content-Length counts the post data bytes. For "a=1&b=2" that is 7.
      expected.push_back("Content-Length: " + std::to_string(c.post_data.size()));
    }
    EXPECT_EQ(request.header_lines(), expected) << request.head;
    // GET cases send nothing even when post data was given. A POST with empty data sends an empty
    // body.
    EXPECT_EQ(request.body, c.request_method == "GET" ? "" : c.post_data);
  }
}

TEST(PageRequest, UrlShapesAsTheProxySeesThem) {
  // Through a proxy the request line carries the whole address, which shows
  // the host, port and path the request is made of without needing a server
  // on port 80.
  struct Case {
    std::string url, request_line, host;
  };
  // Shows the URL normalisation: a missing scheme means http, scheme and host are lowercased, and
  // an empty path becomes "/". A port stops at its first non-digit ("8z" gives 8). The fragment is
  // dropped from the request line, and a space is percent-encoded.
  const std::vector<Case> cases = {
      {"X.Y/a", "GET http://x.y/a HTTP/1.1", "x.y"},
      {"http://X.Y", "GET http://x.y/ HTTP/1.1", "x.y"},
      {"http://x.y:/a", "GET http://x.y/a HTTP/1.1", "x.y"},  // port 0 is port 80
      {"http://x.y:8z/a", "GET http://x.y:8/a HTTP/1.1", "x.y:8"},
      {"HTTP://X.Y:81/a?b#c", "GET http://x.y:81/a?b HTTP/1.1", "x.y:81"},
      {"http://x.y/a b", "GET http://x.y/a%20b HTTP/1.1", "x.y"},
  };
  RawHttpServer proxy(answer_with(http_answer(200, "via proxy", octet_stream_header)));
  const std::string proxy_address = "127.0.0.1:" + std::to_string(proxy.port());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // The proxy is given as host:port with no scheme. Every request goes to it whatever host the
    // URL names.
    ASSERT_EQ(fetch_page(c.url, "", proxy_address), "via proxy");
    const ReceivedRequest request = proxy.requests().back();
    EXPECT_EQ(request.request_line(), c.request_line);
    EXPECT_EQ(request.header("Host"), c.host);
    // Referer keeps the caller's string untouched, uppercase scheme and "#c" included, unlike the
    // normalised request line.
    EXPECT_EQ(request.header("Referer"), c.url);  // exactly as given, fragment included
    EXPECT_EQ(request.header("Accept-Language"), "zh-cn") << request.head;
  }
}

TEST(PageRequest, EnvironmentProxiesAreIgnored) {
  RawHttpServer server(answer_with(http_answer(200, "direct", octet_stream_header)));
  RawHttpServer env_proxy(answer_with(http_answer(200, "env proxy", octet_stream_header)));
  RawHttpServer given_proxy(answer_with(http_answer(200, "given proxy", octet_stream_header)));
  // EnvGuard clears and sets proxy variables for this test only. Its destructor is relied on to
  // put the environment back.
  EnvGuard env;
  env.clear_proxies();
  const std::string env_proxy_url = env_proxy.url("");
  // Both spellings of both variables point at env_proxy. A direct answer then proves none of them
  // was read.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) env.set(name, env_proxy_url);

  EXPECT_EQ(fetch_page(server.url("/")), "direct");

  // A given proxy is used even for hosts the environment exempts.
  env.set("no_proxy", "*");
  env.set("NO_PROXY", "*");
  EXPECT_EQ(fetch_page("http://x.y/a", "", "127.0.0.1:" + std::to_string(given_proxy.port())), "given proxy");
  // Holds for the whole test: neither the direct fetch nor the proxied one touched the
  // environment's proxy.
  EXPECT_TRUE(env_proxy.requests().empty());
}

TEST(PageRequest, RedirectsAreFollowed) {
  RawHttpServer other(
      [](const ReceivedRequest&, Reply& reply) { reply.send(http_answer(200, "elsewhere", octet_stream_header)); });
  const std::string other_url = other.url("/there");
  RawHttpServer server([&](const ReceivedRequest& request, Reply& reply) {
    const std::string line = request.request_line();
    // Matching includes the space after the path, so "/old" cannot also match a longer path such
    // as "/older".
    if (line.starts_with("GET /old ")) {
      // A relative Location, resolved against the current page, so the second hop goes to /new on
      // the same server.
      reply.send(http_answer(302, "moved", "Location: /new\r\n"));
    } else if (line.starts_with("GET /new ")) {
      reply.send(http_answer(200, "final page", octet_stream_header));
    } else if (line.starts_with("GET /away ")) {
      reply.send(http_answer(301, "", "Location: " + other_url + "\r\n"));
    } else {
      reply.send(http_answer(404, "?", octet_stream_header));
    }
  });
  std::string headers;
  EXPECT_EQ(fetch_page(server.url("/old"), "", std::nullopt, "", "", &headers), "final page");
  // The returned head is the final answer's, not the 302's.
  EXPECT_TRUE(headers.starts_with("HTTP/1.1 200 OK\r\n")) << headers;
  EXPECT_EQ(fetch_page(server.url("/away")), "elsewhere");
  ASSERT_EQ(other.requests().size(), 1u);
  // After a redirect, Referer is the address of the page that redirected, not the first URL given.
  EXPECT_EQ(other.requests()[0].header("Referer"), server.url("/away"));
}

// A site that listens on ::1 alone is reached by its address literal and by
// a name that resolves to both loopback addresses ("localhost": the library
// tries the IPv6 one too); its Host line keeps the brackets.
TEST(PageRequest, ASiteOnIpv6AloneIsReached) {
  RawHttpServer server(
      [](const ReceivedRequest&, Reply& reply) { reply.send(http_answer(200, "over IPv6", octet_stream_header)); },
      RawHttpServer::RequestBody::read, RawHttpServer::Loopback::ipv6);
  const std::string port = std::to_string(server.port());
  for (const std::string& url : {"http://[::1]:" + port + "/p", "http://localhost:" + port + "/p"}) {
    EXPECT_EQ(fetch_page(url), "over IPv6") << url;
  }
  ASSERT_EQ(server.requests().size(), 2u);
  // Only the first request, the literal address, is checked. Its Host keeps the brackets an IPv6
  // literal needs before the port.
  EXPECT_EQ(server.requests()[0].header("Host"), "[::1]:" + port);
}

TEST(PageRequest, BodiesComeBackAsTheyArrived) {
  std::string binary;
  // The bytes cycle through every value. At i = 0 the first byte is already '\0', so the text form
  // of this page is empty.
  for (int i = 0; i < 300 * 1024; ++i) binary.push_back(static_cast<char>(i * 7 % 256));
  // The length argument 32 makes the string take the embedded zero bytes too. Without it,
  // construction would stop at the first '\0'.
  const std::string gzip_body(
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x2b\x4b\xcd\xc9\xcd\x2f\x4a\x54\x28\xc3\x4e\x73\x01\x00\xf9\x24\xdc"
      "\x2f\x20\x00\x00\x00",
      32);
  RawHttpServer server([&](const ReceivedRequest& request, Reply& reply) {
    const std::string line = request.request_line();
    if (line.starts_with("GET /missing ")) {
      reply.send(http_answer(404, "<h1>not here</h1>", octet_stream_header));
    } else if (line.starts_with("GET /zeros ")) {
      reply.send(http_answer(200, std::string(6, '\0'), octet_stream_header));
    } else if (line.starts_with("GET /zero-inside ")) {
      reply.send(http_answer(200, std::string("ab\0cd", 5), octet_stream_header));
    } else if (line.starts_with("GET /empty ")) {
      reply.send(http_answer(200, "", octet_stream_header));
    } else if (line.starts_with("GET /binary ")) {
      reply.send(http_answer(200, binary, octet_stream_header));
    } else if (line.starts_with("GET /gzip ")) {
      reply.send(http_answer(200, gzip_body, "Content-Type: text/plain\r\nContent-Encoding: gzip\r\n"));
    } else if (line.starts_with("GET /chunked ")) {
      reply.send(answer_head("Transfer-Encoding: chunked\r\n"));
      reply.send("5\r\nfirst\r\n");
      // The pause makes the two pieces arrive in separate reads, so chunk decoding must carry on
      // across reads.
      reply.pause(20ms);
      reply.send("7\r\n, then \r\n4\r\nlast\r\n0\r\n\r\n");
    } else if (line.starts_with("GET /until-close ")) {
      // An HTTP/1.0 answer with neither a length nor chunking: its body ends only when the server
      // closes.
      reply.send("HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\nno length given");
    }
  });
  struct Case {
    std::string path, bytes, text;
  };
  const std::vector<Case> cases = {
      {"/missing", "<h1>not here</h1>", "<h1>not here</h1>"},
      {"/zeros", std::string(6, '\0'), ""},
      {"/zero-inside", std::string("ab\0cd", 5), "ab"},
      {"/empty", "", ""},
      {"/binary", binary, binary.substr(0, binary.find('\0'))},
      // Sent compressed although the request offered no coding: decoded.
      {"/gzip", "velmora velmora velmora velmora\n", "velmora velmora velmora velmora\n"},
      {"/chunked", "first, then last", "first, then last"},
      {"/until-close", "no length given", "no length given"},
  };
  // Each path is fetched twice, once for bytes and once as text, so every handler branch sees two
  // requests.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(fetch_page_bytes(server.url(c.path)), c.bytes);
    EXPECT_EQ(fetch_page(server.url(c.path)), c.text);
  }
  for (const ReceivedRequest& request : server.requests()) {
    // No request in the test offered a coding, yet the gzip answer was still decoded.
    EXPECT_FALSE(request.header("Accept-Encoding").has_value()) << request.head;
  }
}

TEST(PageRequest, BrokenTransferGivesTheBytesThatArrived) {
  RawHttpServer server([](const ReceivedRequest&, Reply& reply) {
    // Declares 10000 bytes but sends 4000, after which the handler returns and the connection
    // closes.
    reply.send(answer_head("Content-Length: 10000\r\n"));
    reply.send(std::string(4000, 'p'));
  });  // the connection closes after 4000 of 10000 bytes
  // A short transfer is not thrown away: the bytes that did arrive come back.
  EXPECT_EQ(fetch_page_bytes(server.url("/")), std::string(4000, 'p'));
}

// A page is whole only by its framing: its declared length reached, its
// final chunk seen, or, with neither, a clean close after it.
TEST(PageRequest, APageIsWholeOnlyByItsFraming) {
  RawHttpServer server([](const ReceivedRequest& request, Reply& reply) {
    const std::string line = request.request_line();
    if (line.starts_with("GET /length ")) {
      reply.send(answer_head("Content-Length: 10\r\n") + "0123456789");
    } else if (line.starts_with("GET /short ")) {
      // 920 of a declared 1612 bytes, then the close: the page counts as broken off.
      reply.send(answer_head("Content-Length: 1612\r\n") + std::string(920, 'p'));
    } else if (line.starts_with("GET /chunks ")) {
      reply.send(answer_head("Transfer-Encoding: chunked\r\n") + "5\r\nfirst\r\n0\r\n\r\n");
    } else if (line.starts_with("GET /no-last-chunk ")) {
      reply.send(answer_head("Transfer-Encoding: chunked\r\n") + "5\r\nfirst\r\n");
    } else if (line.starts_with("GET /cut-chunk ")) {
      // Chunk sizes are hexadecimal, so "100" announces 256 bytes, of which only the 9 of "only
      // part" arrive.
      reply.send(answer_head("Transfer-Encoding: chunked\r\n") + "100\r\nonly part");
    } else if (line.starts_with("GET /close ")) {
      // With no length line the head ends at once, so a clean close is the only framing, and it
      // counts as whole.
      reply.send(answer_head("") + "until the close");
    }
  });
  struct Case {
    const char* path;
    FailureCause transport;
    std::string body;
  };
  const Case cases[] = {
      {"/length", FailureCause::none, "0123456789"},
      {"/short", FailureCause::broken_off, std::string(920, 'p')},
      {"/chunks", FailureCause::none, "first"},
      {"/no-last-chunk", FailureCause::broken_off, "first"},
      {"/cut-chunk", FailureCause::broken_off, "only part"},
      {"/close", FailureCause::none, "until the close"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const PageAnswer answer = request_page(PageRequest{.url = server.url(c.path)});
    EXPECT_EQ(answer.transport, c.transport);
    // whole() is true exactly when the transport cause is none, in every case here.
    EXPECT_EQ(answer.whole(), c.transport == FailureCause::none);
    // The status is kept even for a broken-off transfer.
    EXPECT_EQ(answer.head.status, 200);
    EXPECT_EQ(answer.body, c.body);
  }
}

// The cut check ends a request within about a second, whatever the server
// does, before its answer and during its body.
TEST(PageRequest, TheCutCheckEndsTheRequest) {
  RawHttpServer server([](const ReceivedRequest& request, Reply& reply) {
    if (request.request_line().starts_with("GET /part ")) {
      reply.send(answer_head("Content-Length: 100000\r\n"));
      reply.send(std::string(3000, 's'));
    }
    // After the part, or at once for /silent, the handler stalls, so only the cut check can end
    // the request.
    reply.stall();
  });
  for (const char* path : {"/part", "/silent"}) {
    SCOPED_TRACE(path);
    const auto start = std::chrono::steady_clock::now();
    const PageAnswer answer = request_page(PageRequest{
        .url = server.url(path), .cut = [start] { return std::chrono::steady_clock::now() - start >= 300ms; }});
    const double took = seconds_since(start);
    EXPECT_EQ(answer.transport, FailureCause::stopped);
    EXPECT_FALSE(answer.whole());
    EXPECT_GE(took, 0.29);
    EXPECT_LT(took, 3.0) << "the cut, plus the library's one-second tick";
  }
}

// A page sent in a content coding is decoded before anything reads it; a
// coding this program cannot undo, or a body that does not decode, makes the
// page unreadable, never an empty or garbled page. The decoded page keeps
// the size cap.
TEST(PageRequest, ACompressedPageIsDecodedOrUnreadable) {
  // A non-ASCII UTF-8 title and 20000 filler bytes make sure the decoded result is compared byte
  // for byte beyond a short prefix.
  const std::string page = "<html><title>林的相册</title>" + std::string(20000, 'p') + "</html>";
  // The second argument chooses the wrapping, as the case names below show: 31 for gzip, 15 for
  // zlib-wrapped, -15 for bare deflate.
  const std::string gzip = demo::compressed(page, 31);
  std::string bad_crc = gzip;
  // A gzip stream ends with a 4-byte checksum and a 4-byte length, so size - 6 falls inside the
  // checksum. The stream still inflates, but the check fails.
  bad_crc[bad_crc.size() - 6] ^= 0x55;
  struct Case {
    const char* what;
    std::string encoding, body;
    bool chunked;
    FailureCause transport;
    std::string decoded;
  };
  const Case cases[] = {
      {"gzip with a length", "gzip", gzip, false, FailureCause::none, page},
      {"gzip in chunks", "gzip", gzip, true, FailureCause::none, page},
      {"zlib-wrapped deflate", "deflate", demo::compressed(page, 15), false, FailureCause::none, page},
      {"bare deflate", "deflate", demo::compressed(page, -15), false, FailureCause::none, page},
      {"identity", "identity", page, false, FailureCause::none, page},
      {"a coding this program cannot undo", "br", page, false, FailureCause::undecodable, ""},
      {"two codings", "gzip, gzip", gzip, false, FailureCause::undecodable, ""},
      {"a wrong check sum", "gzip", bad_crc, false, FailureCause::undecodable, ""},
      {"a stream that stops short", "gzip", gzip.substr(0, gzip.size() / 2), false, FailureCause::undecodable, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh server per case keeps requests() to that case's single request, checked below.
    RawHttpServer server([&](const ReceivedRequest&, Reply& reply) {
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Encoding: " + c.encoding + "\r\n";
      if (c.chunked) {
        reply.send(head + "Transfer-Encoding: chunked\r\n\r\n" +
                   chunked_body({c.body.substr(0, 10), c.body.substr(10)}));
      } else {
        reply.send(head + "Content-Length: " + std::to_string(c.body.size()) + "\r\n\r\n" + c.body);
      }
    });
    const PageAnswer answer = request_page(PageRequest{.url = server.url("/photos/lin/albums/")});
    EXPECT_EQ(answer.transport, c.transport);
    // EXPECT_TRUE on == keeps a 20 KB mismatch out of the failure message. Only the received size
    // is printed.
    EXPECT_TRUE(answer.body == c.decoded) << answer.body.size() << " bytes";
    EXPECT_EQ(answer.whole(), c.transport == FailureCause::none);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_FALSE(server.requests()[0].header("Accept-Encoding").has_value()) << "the request offers no coding";
  }

  // Decoded past the cap: too large, like a page that is so on the wire.
  RawHttpServer bomb_server([](const ReceivedRequest&, Reply& reply) {
    // 5 << 20 is 5 MiB of spaces, which compresses very small, against a 1 MiB cap (1 << 20). Only
    // decoding reveals that the page is too large.
    reply.send(http_answer(200, demo::compressed(std::string(5 << 20, ' '), 31), "Content-Encoding: gzip\r\n"));
  });
  PageRequestLimits small;
  small.max_body_bytes = 1 << 20;
  const PageAnswer bomb = request_page(PageRequest{.url = bomb_server.url("/"), .limits = small});
  EXPECT_EQ(bomb.transport, FailureCause::too_large);
  // A page over the cap yields no partial body.
  EXPECT_TRUE(bomb.body.empty());
}

TEST(PageRequest, UnreachableServerGivesEmpty) {
  // Starting from "stale" shows that a failed request resets the caller's header string rather
  // than leaving it as it was.
  std::string headers = "stale";
  const auto start = std::chrono::steady_clock::now();
  // closed_loopback_port supplies a loopback port for a refused connection.
  EXPECT_EQ(fetch_page_bytes("http://127.0.0.1:" + std::to_string(closed_loopback_port()) + "/", "", std::nullopt, "",
                             "", &headers),
            "");
  EXPECT_EQ(headers, "");
  // 99999 lies beyond the 16-bit port range, so the URL itself cannot be reached.
  EXPECT_EQ(fetch_page("http://127.0.0.1:99999/"), "");  // no such port
  EXPECT_EQ(fetch_page(""), "");
  // A refused or malformed address must fail fast, well short of the idle or overall timers.
  EXPECT_LT(seconds_since(start), 5.0);
}

TEST(PageRequest, ResponseHeadersOnlyWhenAskedAndOnlyWhenTheyFit) {
  RawHttpServer server([](const ReceivedRequest& request, Reply& reply) {
    if (request.request_line().starts_with("GET /big ")) {
      // About 1100 bytes in one line push the head past the 1024-byte buffer named below.
      reply.send(http_answer(200, "body", "X-Filler: " + std::string(1100, 'f') + "\r\n"));
    } else {
      reply.send(http_answer(200, "body", "X-One: 1\r\n"));
    }
  });
  std::string headers;
  EXPECT_EQ(fetch_page(server.url("/small"), "", std::nullopt, "", "", &headers), "body");
  // The returned block is the full raw head, down to the closing blank line, including the lines
  // http_answer adds.
  EXPECT_EQ(headers, "HTTP/1.1 200 OK\r\nX-One: 1\r\nContent-Length: 4\r\nConnection: close\r\n\r\n");
  // A block that does not fit the 1024-byte buffer is not handed back cut.
  EXPECT_EQ(fetch_page(server.url("/big"), "", std::nullopt, "", "", &headers), "body");
  EXPECT_EQ(headers, "");
}

TEST(PageRequest, LineBreaksInTheAddressCannotAddHeaderLines) {
  RawHttpServer server(answer_with(http_answer(200, "ok", octet_stream_header)));
  // CR and LF inside the path must be encoded on the request line, not start new header lines.
  const std::string url = server.url("/a\r\nX-Injected: 1");
  // A bare LF in the caller's header text must not split off an extra header line either.
  EXPECT_EQ(fetch_page(url, "", std::nullopt, "X-Own: 1\nX-Smuggled: 2\r\n"), "ok");
  const ReceivedRequest request = server.requests().at(0);
  // Lowercasing the whole line leaves the letter case of the hex escapes unpinned. Only the %0D%0A
  // and %20 encodings are checked.
  EXPECT_EQ(ascii_lower(request.request_line()), "get /a%0d%0ax-injected:%201 http/1.1");
  EXPECT_FALSE(request.header("X-Injected").has_value()) << request.head;
  EXPECT_FALSE(request.header("X-Smuggled").has_value()) << request.head;
  // In Referer the CR and LF are removed, not encoded. The rest of the address stays as given.
  EXPECT_EQ(request.header("Referer"), server.url("/aX-Injected: 1"));
}

// The idle timer: a server that goes silent ends the request after the limit,
// whatever has arrived by then; a slow but steady one is never cut off.
TEST(PageRequestIdleTimer, SilentServerEndsTheRequest) {
  RawHttpServer server([](const ReceivedRequest& request, Reply& reply) {
    if (request.request_line().starts_with("GET /part ")) {
      reply.send(answer_head("Content-Length: 100000\r\n"));
      reply.send(std::string(3000, 's'));
    }
    reply.stall();
  });
  struct Case {
    std::string path, body;
  };
  // /part sends 3000 of 100000 declared bytes, then goes silent. /silent never answers. Both must
  // end near the one-second idle limit with what arrived.
  for (const Case& c : {Case{"/part", std::string(3000, 's')}, Case{"/silent", ""}}) {
    SCOPED_TRACE(c.path);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(request_page(PageRequest{.url = server.url(c.path), .limits = short_limits()}).body, c.body);
    const double took = seconds_since(start);
    // With idle at 1000 ms, finishing before 0.9 s would mean something other than the idle timer
    // ended the request.
    EXPECT_GE(took, 0.9);
    EXPECT_LT(took, 6.0);
  }
}

TEST(PageRequestIdleTimer, ServerThatTakesNoBodyEndsTheRequest) {
  RawHttpServer server([](const ReceivedRequest&, Reply& reply) { reply.stall(); },
                       RawHttpServer::RequestBody::left_unread);
  // 64 << 20 is 64 MiB, far more than both ends' buffers can take in while nobody reads.
  const std::string post_data(64 << 20, 'd');  // more than the socket buffers hold
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(
      request_page(
          PageRequest{.url = server.url("/upload"), .method = "POST", .post_data = post_data, .limits = short_limits()})
          .body,
      "");
  EXPECT_LT(seconds_since(start), 8.0);
}

TEST(PageRequestIdleTimer, ConnectionThatNeverStandsEndsAtTheConnectLimit) {
  // A listener that never completes connections, so the request is still connecting when its limit
  // runs out.
  testing::UnansweredListener listener;
  PageRequestLimits limits;
  limits.connect = 1000ms;
  // The idle limit is raised to 60 s, so finishing near 1 s can only come from the 1000 ms connect
  // limit.
  limits.idle = 60s;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(
      request_page(PageRequest{.url = "http://127.0.0.1:" + std::to_string(listener.port()) + "/", .limits = limits})
          .body,
      "");
  const double took = seconds_since(start);
  EXPECT_GE(took, 0.9);
  EXPECT_LT(took, 6.0);
}

TEST(PageRequestIdleTimer, SlowSteadyServerIsNotCutOff) {
  RawHttpServer server([](const ReceivedRequest&, Reply& reply) {
    reply.pause(600ms);
    reply.send(answer_head("Content-Length: 10\r\n"));
    for (char digit = '0'; digit <= '9'; ++digit) {
      reply.pause(300ms);
      // send returns false once the client has gone. The handler then stops instead of pacing out
      // the rest.
      if (!reply.send(std::string(1, digit))) return;
    }
  });
  // Three and a half seconds in all, never more than 0.6 s without a byte.
  EXPECT_EQ(request_page(PageRequest{.url = server.url("/"), .limits = short_limits()}).body, "0123456789");
}

// fetch_page uses the default limits. The bounds show its idle wait is about 18 seconds, and that
// "first" still comes back after the stall.
TEST(PageRequestIdleTimer, PublicRequestWaitsEighteenSeconds) {
  RawHttpServer server([](const ReceivedRequest&, Reply& reply) {
    reply.send(answer_head("Content-Length: 100\r\n"));
    reply.send("first");
    reply.stall();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(fetch_page(server.url("/")), "first");
  const double took = seconds_since(start);
  EXPECT_GE(took, 17.5);
  EXPECT_LT(took, 25.0);
}

// A page larger than the cap gives nothing, however its size is announced;
// the request stops reading at the cap instead of taking the rest in.
TEST(PageRequestSizeCap, LargerPageGivesNothingAndIsNotReadToTheEnd) {
  constexpr std::size_t cap = 64 * 1024;
  // 32u << 20 is 32 MiB against a 64 KiB cap, sent in 16 KiB blocks, so a client that read
  // everything would show up as a full count.
  constexpr std::size_t oversized = 32u << 20;  // far more than the socket buffers hold
  const std::string block(16 * 1024, 'b');
  // Atomic, because the handler's count is read by the test body while requests are served.
  std::atomic<std::size_t> sent_before_hang_up{0};
  RawHttpServer server([&](const ReceivedRequest& request, Reply& reply) {
    const std::string line = request.request_line();
    std::size_t size = oversized;
    if (line.starts_with("GET /declared ")) {
      reply.send(answer_head("Content-Length: " + std::to_string(size) + "\r\n"));
    } else if (line.starts_with("GET /chunked ")) {
      reply.send(answer_head("Transfer-Encoding: chunked\r\n"));
    } else if (line.starts_with("GET /until-close ")) {
      reply.send("HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n");
    } else {  // /at-cap: exactly as large as allowed
      // Exactly 64 KiB, four full blocks, which must come back whole: the cap is inclusive.
      size = cap;
      reply.send(answer_head("Content-Length: " + std::to_string(size) + "\r\n"));
    }
    const bool chunked = line.starts_with("GET /chunked ");
    std::size_t sent = 0;
    while (sent < size) {
      const std::string piece = block.substr(0, std::min(block.size(), size - sent));
      // For the chunked path each piece is framed with its size. The decimal 16384 equals hex
      // 0x16384, so the size is wrong in hex, and the piece is rejected as soon as its framing is
      // read.
      const std::string framed = chunked ? (std::to_string(piece.size()) + "\r\n" + piece + "\r\n") : piece;
      // A failed send means the client has closed, which is how a client that stops at the cap
      // shows up here.
      if (!reply.send(framed)) break;
      sent += piece.size();
    }
    // The final chunk is sent only if the whole page went out, which with the cap in force does
    // not happen.
    if (chunked && sent == size) reply.send("0\r\n\r\n");
    sent_before_hang_up = sent;
  });
  PageRequestLimits limits;
  limits.max_body_bytes = cap;
  struct Case {
    std::string path;
    std::size_t body_size;
  };
  // The first three cases announce the oversized page in the three framings: length, chunks,
  // close. All must yield an empty body.
  for (const Case& c : {Case{"/declared", 0}, Case{"/chunked", 0}, Case{"/until-close", 0}, Case{"/at-cap", cap}}) {
    SCOPED_TRACE(c.path);
    const std::size_t requests_before = server.requests().size();
    const std::string body = request_page(PageRequest{.url = server.url(c.path), .limits = limits}).body;
    EXPECT_EQ(body.size(), c.body_size);
    if (c.body_size > 0) {
      EXPECT_EQ(body, std::string(cap, 'b'));
    }
    ASSERT_TRUE(server.wait_for_requests(requests_before + 1));
    // The handler ends once the client is gone; give it the time to see that.
    for (int i = 0; i < 100 && sent_before_hang_up == 0; ++i) std::this_thread::sleep_for(20ms);
    if (c.body_size == 0) {
      // A count short of 32 MiB shows the client hung up at the cap rather than draining the
      // stream.
      EXPECT_LT(sent_before_hang_up.load(), oversized) << "the oversized page was read to its end";
    }
    // Reset, so the next case's wait loop sees only its own handler's count.
    sent_before_hang_up = 0;
  }
}

// A server that sends a byte now and then, never going silent long enough
// for the idle limit, is still cut off at the overall limit; what arrived by
// then comes back, as for any transfer that breaks off.
TEST(PageRequestTimeLimit, TricklingServerEndsAtTheOverallLimit) {
  RawHttpServer server([](const ReceivedRequest&, Reply& reply) {
    reply.send(answer_head("Content-Length: 1000\r\n"));
    // 40 sends 250 ms apart last about ten seconds, far beyond the two-second overall limit.
    for (int i = 0; i < 40; ++i) {  // ten seconds at most
      if (!reply.send("t")) return;
      reply.pause(250ms);
    }
  });
  PageRequestLimits limits;
  limits.idle = 1000ms;
  // With a byte every 250 ms the one-second idle limit never fires, so only the 2000 ms total
  // limit can end the request.
  limits.total = 2000ms;
  // On the window's thread the request is driven between window events; the
  // limit holds there too.
  for (const bool with_pump : {false, true}) {
    SCOPED_TRACE(with_pump ? "with the window's pump" : "on a plain thread");
    const auto start = std::chrono::steady_clock::now();
    std::function<void()> pump;
    // An empty hook is still a set hook: it makes the request take the path that runs the pump
    // between reads.
    if (with_pump) pump = [] {};
    const std::string body =
        request_page(PageRequest{.url = server.url("/"), .between_reads = pump, .limits = limits}).body;
    const double took = seconds_since(start);
    EXPECT_GE(took, 1.9);
    EXPECT_LT(took, 4.0);
    // At one byte per 250 ms, about 2 s yields roughly eight bytes. At least four shows the
    // partial body is returned.
    EXPECT_GE(body.size(), 4u);
    EXPECT_EQ(body, std::string(body.size(), 't'));
  }
}

TEST(PageRequestPump, RunsBetweenReadsOfItsOwnRequestOnly) {
  RawHttpServer server([](const ReceivedRequest&, Reply& reply) {
    reply.pause(300ms);
    reply.send(http_answer(200, "late", octet_stream_header));
  });
  int calls = 0;
  const auto pump = [&] { ++calls; };
  EXPECT_EQ(request_page(PageRequest{.url = server.url("/"), .between_reads = pump}).body, "late");
  // The server waits 300 ms before answering, and the hook must run several times in that wait.
  EXPECT_GE(calls, 3);  // the window is served while the answer is awaited

  const int before = calls;
  std::string other_thread_result;
  // A request on another thread, and one here, pass no hook. The count staying the same shows the
  // hook is held per request, not globally.
  std::thread worker([&] { other_thread_result = fetch_page(server.url("/")); });
  worker.join();
  EXPECT_EQ(other_thread_result, "late");
  EXPECT_EQ(fetch_page(server.url("/")), "late");
  EXPECT_EQ(calls, before) << "a request without the hook never calls it";
}

TEST(PageRequestPump, PumpMayStartARequestOfItsOwn) {
  RawHttpServer server([](const ReceivedRequest& request, Reply& reply) {
    if (request.request_line().starts_with("GET /outer ")) {
      reply.pause(200ms);
      reply.send(http_answer(200, "outer", octet_stream_header));
    } else {
      reply.send(http_answer(200, "inner", octet_stream_header));
    }
  });
  std::string inner;
  bool started = false;
  int inner_calls = 0;
  const auto pump = [&] {
    // Without this flag, every call of the outer hook would start another inner request, each
    // nested inside the one before.
    if (started) return;
    started = true;
    // The inner request has a hook of its own, which runs inside.
    inner = request_page(PageRequest{.url = server.url("/inner"), .between_reads = [&] { ++inner_calls; }}).body;
  };
  EXPECT_EQ(request_page(PageRequest{.url = server.url("/outer"), .between_reads = pump}).body, "outer");
  EXPECT_EQ(inner, "inner");
  // The inner request's own hook ran while it waited, apart from the outer hook.
  EXPECT_GE(inner_calls, 1);
}

TEST(PageRequestPump, SameRequestAndSameLimitsWithThePump) {
  RawHttpServer server([](const ReceivedRequest& request, Reply& reply) {
    if (request.request_line().starts_with("GET /stall ")) {
      reply.send(answer_head("Content-Length: 100\r\n") + "some");
      reply.stall();
    }
    reply.send(http_answer(200, "plain", octet_stream_header));
  });
  int calls = 0;
  const auto pump = [&] { ++calls; };
  EXPECT_EQ(request_page(PageRequest{.url = server.url("/plain"), .between_reads = pump}).body, "plain");
  const auto start = std::chrono::steady_clock::now();
  const PageAnswer stalled =
      request_page(PageRequest{.url = server.url("/stall"), .between_reads = pump, .limits = short_limits()});
  EXPECT_EQ(stalled.body, "some");
  // An idle timeout reports the stalled cause, while the bytes already received are kept.
  EXPECT_EQ(stalled.transport, FailureCause::stalled);
  EXPECT_LT(seconds_since(start), 6.0);
  // About one second of stall with the hook set must give at least ten hook calls, so the hook
  // runs often between reads, not once per read.
  EXPECT_GE(calls, 10);
  const std::vector<std::string> expected = {"Host: 127.0.0.1:" + std::to_string(server.port()), user_agent_line,
                                             accept_line, "Referer: " + server.url("/plain"), "Accept-Language: zh-cn"};
  // The /plain request, made with the hook, carries the same header lines as a request without
  // one.
  EXPECT_EQ(server.requests().at(0).header_lines(), expected);
}

TEST(PageRequest, ParallelRequestsDoNotMix) {
  RawHttpServer server([](const ReceivedRequest& request, Reply& reply) {
    const std::string line = request.request_line();
    // Takes the path from after "GET ", up to the next space. "GET /page3 HTTP/1.1" gives
    // "/page3", and its last character '3' fills the 50000-byte body.
    const std::string path = line.substr(4, line.find(' ', 4) - 4);
    reply.send(http_answer(200, std::string(50000, path.back()), octet_stream_header));
  });
  std::vector<std::string> results(6);
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&, i] { results[i] = fetch_page_bytes(server.url("/page" + std::to_string(i))); });
  }
  for (auto& thread : threads) thread.join();
  // Each thread must get only its own page's digit, which a shared buffer or crossed connection
  // would break.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(results[i], std::string(50000, static_cast<char>('0' + i))) << i;
}

// ---------------------------------------------------------------------------
// Sites that serve TLS: nginx with certificates made for the test

class PageRequestTls : public ::testing::Test {
 protected:
  void SetUp() override {
    // The TLS tests need an nginx binary. Without one they are skipped, not failed.
    if (!testing::NginxServer::program()) GTEST_SKIP() << "nginx is not installed (scripts/setup.sh installs it)";
    std::string error;
    // Creates the authority and every leaf pair the rows use, under the temp folder.
    ASSERT_TRUE(testing::make_test_certificates(temp.path() / "certificates", certificates, error)) << error;
    std::filesystem::create_directories(temp.path() / "site");
    testing::write_file(temp.path() / "site" / "page.html", "secure page");
    // Proxy variables are cleared so each https request goes straight to the local nginx.
    env.clear_proxies();
  }

  // Starts nginx on a port of its own, presenting `leaf`: its https address
  // through `host`.
  std::string start_site(const testing::KeyPair& leaf, const std::string& server_lines = {},
                         const std::string& host = "localhost") {
    // The port is chosen before nginx starts. nginx is then given that port to listen on.
    const int port = testing::closed_loopback_port();
    nginx = std::make_unique<testing::NginxServer>(temp.path() / ("nginx" + std::to_string(++started)),
                                                   temp.path() / "site", port, "", server_lines);
    nginx->serve_tls(leaf);
    std::string error;
    EXPECT_TRUE(nginx->start(error)) << error;
    // The https address uses the given host name, so a row can reach the same site by name or by
    // the loopback address.
    return "https://" + host + ":" + std::to_string(port);
  }

  testing::TempDir temp;
  testing::TestCertificates certificates;
  testing::EnvGuard env;
  std::unique_ptr<testing::NginxServer> nginx;
  // Counts the sites started by this fixture, giving each nginx the folder name nginx1, nginx2 and
  // so on.
  int started = 0;  // each nginx has a work folder, and an access log, of its own
};

// Certificate and host name are always checked: the test authority is
// trusted only through VELMORA_CA_FILE, and each fault of a certificate
// fails the page with its own cause, never with a page.
TEST_F(PageRequestTls, TheCertificateIsCheckedAndItsFaultNamed) {
  struct Row {
    const char* name;
    // A pointer to member, so each row names which of the fixture's key pairs nginx presents.
    testing::KeyPair testing::TestCertificates::*leaf;
    bool authority_trusted;
    const char* host;
    FailureCause transport;
  };
  using T = testing::TestCertificates;
  const Row rows[] = {
      {"trusted_through_the_ca_file", &T::trusted, true, "localhost", FailureCause::none},
      {"trusted_for_the_loopback_address", &T::trusted, true, "127.0.0.1", FailureCause::none},
      {"the_authority_not_trusted", &T::trusted, false, "localhost", FailureCause::untrusted_certificate},
      {"self_signed", &T::self_signed, true, "localhost", FailureCause::untrusted_certificate},
      {"made_out_to_another_host", &T::wrong_host, true, "localhost", FailureCause::wrong_host_certificate},
      {"expired", &T::expired, true, "localhost", FailureCause::expired_certificate},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::EnvGuard trust;
    // The test authority is given through VELMORA_CA_FILE only in the rows that trust it. The
    // others set it to no value, so the same chain fails as untrusted.
    trust.set("VELMORA_CA_FILE",
              row.authority_trusted ? std::optional<std::string>(certificates.authority.string()) : std::nullopt);
    const std::string site = start_site(certificates.*row.leaf, "", row.host);
    const PageAnswer answer = request_page(PageRequest{.url = site + "/page.html"});
    EXPECT_EQ(answer.transport, row.transport) << static_cast<int>(answer.transport);
    EXPECT_EQ(answer.body, row.transport == FailureCause::none ? "secure page" : "");
    // A certificate failure gives no_answer, not a page with an error status.
    EXPECT_EQ(answer.verdict(), row.transport == FailureCause::none ? AnswerVerdict::good : AnswerVerdict::no_answer);
    if (row.transport != FailureCause::none) {
      // An empty access log shows the request was refused during the handshake, before any HTTP
      // request reached nginx.
      EXPECT_EQ(nginx->access_log(), "") << "a request went out";
    }
    // Each row starts its own nginx, so the previous one is stopped before the next row starts.
    nginx->stop();
  }
}

// A CA file that cannot be read fails the request; it never lets the
// check go.
TEST_F(PageRequestTls, AnUnreadableCaFileFailsTheRequest) {
  // Points VELMORA_CA_FILE at a file that does not exist, then expects the request to fail.
  env.set("VELMORA_CA_FILE", (temp.path() / "missing.pem").string());
  const std::string site = start_site(certificates.trusted);
  const PageAnswer answer = request_page(PageRequest{.url = site + "/page.html"});
  EXPECT_NE(answer.transport, FailureCause::none);
  EXPECT_EQ(answer.body, "");
}

// A page may move up to https; from https it never goes back down to plain
// http, not even further along a chain: no request reaches the http server.
TEST_F(PageRequestTls, RedirectsGoUpToHttpsNeverDown) {
  env.set("VELMORA_CA_FILE", certificates.authority.string());
  RawHttpServer plain(
      [](const ReceivedRequest&, Reply& reply) { reply.send(http_answer(200, "in the clear", octet_stream_header)); });
  std::string site;
  RawHttpServer upward([&](const ReceivedRequest& request, Reply& reply) {
    // /up-and-down sends the client to the https site's /down, which nginx redirects on to plain
    // http. Any other path goes to the https page.
    const std::string to = request.request_line().starts_with("GET /up-and-down ") ? "/down" : "/page.html";
    reply.send(http_answer(301, "", "Location: " + site + to + "\r\n"));
  });
  // The handler above captures site by reference, so it must be set here, before any request
  // reaches the upward server.
  site = start_site(certificates.trusted, "location = /down { return 301 " + plain.url("/plain") + "; }");

  // A plain-http start that moves up to https is followed and gives the page.
  const PageAnswer up = request_page(PageRequest{.url = upward.url("/up")});
  EXPECT_EQ(up.transport, FailureCause::none) << static_cast<int>(up.transport);
  EXPECT_EQ(up.body, "secure page");
  EXPECT_EQ(up.head.status, 200);

  // Two routes down: straight from https, and a chain that first went up from http. Both must stop
  // with insecure_redirect.
  for (const std::string& start : {site + "/down", upward.url("/up-and-down")}) {
    SCOPED_TRACE(start);
    const PageAnswer down = request_page(PageRequest{.url = start});
    EXPECT_EQ(down.transport, FailureCause::insecure_redirect) << static_cast<int>(down.transport);
    EXPECT_EQ(down.body, "");
    // The redirect's own status is not the page's: no answer came.
    EXPECT_EQ(down.verdict(), AnswerVerdict::no_answer) << down.head.status;
  }
  // Neither route reached the plain server, so the redirect was refused before any request was
  // sent in the clear.
  EXPECT_TRUE(plain.requests().empty()) << "a request went out in the clear";
}

}  // namespace
}  // namespace velmora
