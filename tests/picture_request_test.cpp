#include "web/picture_request.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "demo/demo_site.h"
#include "support/env_guard.h"
#include "support/nginx_server.h"
#include "support/raw_http_server.h"
#include "support/test_certificates.h"
#include "support/test_text.h"
#include "web/http_limits.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using demo::compressed;
using testing::chunked_body;
using testing::closed_loopback_port;
using testing::EnvGuard;
using testing::http_answer;
using testing::RawHttpServer;
using testing::read_file;
using testing::ReceivedRequest;
using testing::Reply;
using testing::TempDir;
using testing::write_file;

struct ProgressCall {
  std::int32_t total, received, elapsed_ms, user_value;
  std::uintmax_t file_size;  // at the time of the call
};

// One picture request and everything it reported.
struct Outcome {
  // What the caller learns of the declared length, as fetch_picture hands it
  // back: -1 without a final answer, else the Content-Length (0 when none,
  // or beyond 32 bits).
  std::int32_t result = 0;
  int status = -2;
  bool whole = false;
  std::optional<std::chrono::seconds> retry_after;
  FailureCause failure = FailureCause::none;
  std::string media_type;
  std::vector<ProgressCall> calls;

  std::vector<std::int32_t> received() const {
    std::vector<std::int32_t> counts;
    for (const ProgressCall& call : calls) counts.push_back(call.received);
    return counts;
  }
};

std::uintmax_t size_of_open_file(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 ? static_cast<std::uintmax_t>(status.st_size) : 0;
}

// The request as the album job makes it, into the open file `fd`, with 42 as
// the progress's user value; `written` gathers what the request said it
// wrote.
Outcome request_into(const std::string& url, int fd, std::string& written, KeptConnections* connections = nullptr,
                     const PictureRequestLimits& limits = {}, std::function<bool()> cut = {},
                     std::optional<std::string> referer = {}, bool empty_when_answered = false,
                     RateCap* rate_cap = nullptr) {
  Outcome outcome;
  PictureRequest request{
      .url = url,
      .referer = std::move(referer),
      .limits = limits,
      .cut = std::move(cut),
      .connections = connections,
      .rate_cap = rate_cap,
      .progress =
          [&](std::int32_t total, std::int32_t received, std::int32_t elapsed_ms, std::int32_t user_value) {
            outcome.calls.push_back({total, received, elapsed_ms, user_value, size_of_open_file(fd)});
          },
      .user_value = 42,
      .file = PictureFile{.fd = fd,
                          .empty_when_answered = empty_when_answered,
                          .written = [&written](std::string_view bytes) { written += bytes; }},
  };
  const PictureAnswer answer = request_picture(request);
  const std::uint64_t length = answer.declared_length.value_or(0);
  outcome.result = !answer.answered ? -1 : length <= INT32_MAX ? static_cast<std::int32_t>(length) : 0;
  outcome.status = answer.status;
  outcome.failure = answer.failure;
  outcome.media_type = answer.media_type;
  outcome.whole = answer.whole;
  outcome.retry_after = answer.retry_after;
  return outcome;
}

// The same request into the file at `file`, opened as it stands (made when
// missing) and emptied only once the answer has come, so that a request
// without an answer shows by the file's old content. What was told written
// must be exactly what the file holds.
Outcome fetch(const std::string& url, const std::filesystem::path& file, std::optional<std::string> referer = {},
              const PictureRequestLimits& limits = {}, std::function<bool()> cut = {}, RateCap* rate_cap = nullptr) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  EXPECT_GE(fd, 0) << file;
  std::string written;
  Outcome outcome = request_into(url, fd, written, nullptr, limits, std::move(cut), std::move(referer), true, rate_cap);
  ::close(fd);
  if (outcome.result != -1) {
    EXPECT_TRUE(written == read_file(file)) << written.size() << " bytes told";
  }
  return outcome;
}

// fetch_picture, the request by the file's path.
Outcome fetch_by_path(const std::string& url, const std::filesystem::path& file) {
  Outcome outcome;
  outcome.result =
      fetch_picture(url, file.string(), 42,
                    [&](std::int32_t total, std::int32_t received, std::int32_t elapsed_ms, std::int32_t user_value) {
                      std::error_code error;
                      const std::uintmax_t size = std::filesystem::file_size(file, error);
                      outcome.calls.push_back({total, received, elapsed_ms, user_value, error ? 0 : size});
                    });
  return outcome;
}

std::string path_of(const ReceivedRequest& request) {
  const std::string line = request.request_line();
  return line.substr(4, line.find(' ', 4) - 4);
}

std::string body_of_size(std::size_t size) {
  std::string body;
  for (std::size_t i = 0; i < size; ++i) body.push_back(static_cast<char>(i * 31 % 251));
  return body;
}

// A stand-in picture of `size` bytes: a JPEG's first bytes, then `letter`
// over and over, so that a test can tell its pieces apart by their letter
// and the request takes it for the picture it stands for.
std::string filler(std::size_t size, char letter) {
  std::string bytes(size, letter);
  bytes.replace(0, std::min<std::size_t>(size, 3), std::string_view("\xFF\xD8\xFF", std::min<std::size_t>(size, 3)));
  return bytes;
}

// A short stand-in picture that says which answer it came from.
std::string picture_named(std::string_view name) { return "\xFF\xD8\xFF" + std::string(name); }

// Bytes that do not compress, as in a JPEG.
std::string noise(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 12345;
  for (char& c : bytes) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}

// The start of an answer whose body is sent piece by piece afterwards.
std::string answer_head(std::string_view length_header) {
  return "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\n" + std::string(length_header) + "\r\n";
}

std::vector<std::string> picture_header_lines(const std::string& host_line, const std::string& referer) {
  return {
      host_line,
      "Accept: */*",
      "Accept-Language: zh-cn",
      "Accept-Encoding: gzip, deflate",
      "User-Agent: Mozilla/4.0(compatible; MSIE 6.0; Windows NT 5.0; MyIE2; .NET CLR 1.1.4322)",
      "Referer: " + referer,
      "Cache-Control: no-cache",
      "Pragma: no-cache",
  };
}

class PictureRequestTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.clear_proxies(); }
  std::filesystem::path file(const std::string& name = "picture.jpg") const { return dir_.path() / name; }
  std::string host_line(const RawHttpServer& server) const {
    return "Host: 127.0.0.1:" + std::to_string(server.port());
  }

  EnvGuard env_;
  TempDir dir_;
};

TEST_F(PictureRequestTest, HeaderSetAndReferer) {
  RawHttpServer server(
      [](const ReceivedRequest&, Reply& reply) { reply.send(http_answer(200, picture_named("jpeg"))); });
  const std::string port = std::to_string(server.port());
  struct Case {
    std::string url;
    std::optional<std::string> referer;
    std::string request_line, sent_referer;
  };
  const std::vector<Case> cases = {
      // The default Referer is the host alone: no port, no path.
      {server.url("/a/b/big.jpg?x=1"), std::nullopt, "GET /a/b/big.jpg?x=1 HTTP/1.1", "http://127.0.0.1"},
      {server.url("/p.jpg"), "http://album.example/u/1", "GET /p.jpg HTTP/1.1", "http://album.example/u/1"},
      // The default Referer looks for the scheme in lower case only.
      {"HTTP://127.0.0.1:" + port + "/C.jpg", std::nullopt, "GET /C.jpg HTTP/1.1", "http://http"},
      // Nothing a page says can add a header line.
      {server.url("/p.jpg"), "http://r/\r\nX-Injected: 1", "GET /p.jpg HTTP/1.1", "http://r/X-Injected: 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const Outcome outcome = fetch(c.url, file(), c.referer);
    EXPECT_EQ(outcome.result, 7);  // "jpeg" behind a JPEG's three first bytes
    EXPECT_EQ(read_file(file()), picture_named("jpeg"));
    const ReceivedRequest request = server.requests().back();
    EXPECT_EQ(request.request_line(), c.request_line);
    EXPECT_EQ(request.header_lines(), picture_header_lines(host_line(server), c.sent_referer)) << request.head;
  }
}

TEST_F(PictureRequestTest, ProgressComesPerBlockOfAtMost5120Bytes) {
  // The body is sent in pieces that do not match the blocks; the blocks are
  // the same whatever the pieces.
  struct Case {
    std::size_t size, piece;
    std::vector<std::int32_t> received;
  };
  const std::vector<Case> cases = {
      {0, 0, {}},
      {1, 1, {1}},
      {5120, 5120, {5120}},
      {5120, 1000, {5120}},
      {5121, 5121, {5120, 5121}},
      {9000, 3000, {5120, 9000}},
      {12000, 12000, {5120, 10240, 12000}},
      {30720, 7000, {5120, 10240, 15360, 20480, 25600, 30720}},
  };
  // "/SIZE/PIECE": a body of SIZE bytes, sent PIECE bytes at a time.
  RawHttpServer server([](const ReceivedRequest& request, Reply& reply) {
    const std::string path = path_of(request);
    const std::size_t size = std::stoul(path.substr(1));
    const std::size_t piece = std::stoul(path.substr(path.find('/', 1) + 1));
    const std::string body = body_of_size(size);
    reply.send(answer_head("Content-Length: " + std::to_string(size) + "\r\n"));
    for (std::size_t at = 0; at < size; at += piece) {
      if (!reply.send(std::string_view(body).substr(at, piece))) return;
      reply.pause(5ms);
    }
  });
  for (const Case& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size) + " in pieces of " + std::to_string(c.piece));
    const Outcome outcome = fetch(
        server.url("/" + std::to_string(c.size) + "/" + std::to_string(std::max<std::size_t>(c.piece, 1))), file());
    EXPECT_EQ(outcome.result, static_cast<std::int32_t>(c.size));
    EXPECT_EQ(read_file(file()), body_of_size(c.size));
    EXPECT_EQ(outcome.whole, c.size > 0) << "an empty body is no picture";
    EXPECT_EQ(outcome.received(), c.received);
    for (const ProgressCall& call : outcome.calls) {
      EXPECT_EQ(call.total, static_cast<std::int32_t>(c.size));
      EXPECT_EQ(call.user_value, 42);
      EXPECT_GT(call.elapsed_ms, 0);  // a block within the first millisecond reports 10
      EXPECT_GE(call.file_size, static_cast<std::uintmax_t>(call.received));  // reported bytes are on disk
    }
  }
}

TEST_F(PictureRequestTest, ElapsedTimeRunsFromTheFirstRead) {
  RawHttpServer server([](const ReceivedRequest&, Reply& reply) {
    reply.pause(300ms);  // time before the answer does not count
    reply.send(answer_head("Content-Length: 10240\r\n"));
    reply.send(filler(5120, 'a'));
    reply.pause(250ms);
    reply.send(filler(5120, 'b'));
  });
  const Outcome outcome = fetch(server.url("/p.jpg"), file());
  ASSERT_EQ(outcome.calls.size(), 2u);
  EXPECT_LT(outcome.calls[0].elapsed_ms, 200);
  EXPECT_GE(outcome.calls[1].elapsed_ms, 240);
  EXPECT_LT(outcome.calls[1].elapsed_ms, 1500);
}

// Whether the file holds the whole picture is told by the answer's own
// framing: its declared length, or a chunked body's final chunk. A body that
// only ends when the connection closes could have been cut off anywhere.
TEST_F(PictureRequestTest, WholeByItsFraming) {
  const std::string big = body_of_size(700 * 1024);
  RawHttpServer server([&](const ReceivedRequest& request, Reply& reply) {
    const std::string path = path_of(request);
    if (path == "/missing") {
      reply.send(http_answer(404, "<h1>no such picture</h1>"));
    } else if (path == "/chunked") {
      reply.send(answer_head("Transfer-Encoding: chunked\r\n"));
      reply.send("1800\r\n" + filler(0x1800, 'c') + "\r\n");
      reply.pause(10ms);
      reply.send("10\r\n0123456789abcdef\r\n0\r\n\r\n");
    } else if (path == "/trailer") {
      reply.send(answer_head("Transfer-Encoding: chunked\r\nTrailer: X-Check\r\n"));
      reply.send("1770\r\n" + filler(6000, 't') + "\r\n0\r\nX-Check: 1\r\n\r\n");
    } else if (path == "/chunked-cut") {
      reply.send(answer_head("Transfer-Encoding: chunked\r\n"));
      reply.send(chunked_body({filler(6000, 'x'), filler(100, 'y')}, true));
    } else if (path == "/chunked-empty") {
      reply.send(answer_head("Transfer-Encoding: chunked\r\n") + chunked_body({}));
    } else if (path == "/chunked-404") {
      reply.send("HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked_body({"gone"}));
    } else if (path == "/until-close") {
      reply.send("HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\n\r\n" + filler(6000, 'u'));
    } else if (path == "/unreadable-length") {
      reply.send(answer_head("Content-Length: 5000000000\r\n"));
      reply.send(std::string(100, 'L'));
    } else if (path == "/big") {
      reply.send(http_answer(200, big));
    }
  });
  struct Case {
    std::string path;
    std::string content;
    std::int32_t result;
    int status;
    bool whole;
  };
  const std::vector<Case> cases = {
      {"/big", big, static_cast<std::int32_t>(big.size()), 200, true},
      {"/missing", "<h1>no such picture</h1>", 24, 404, false},
      {"/chunked", filler(0x1800, 'c') + "0123456789abcdef", 0, 200, true},
      // A trailer after the body is no new answer.
      {"/trailer", filler(6000, 't'), 0, 200, true},
      {"/chunked-cut", filler(6000, 'x') + filler(100, 'y'), 0, 200, false},
      {"/chunked-empty", "", 0, 200, false},
      {"/chunked-404", "gone", 0, 404, false},
      {"/until-close", filler(6000, 'u'), 0, 200, false},
      // A length that does not fit 32 bits reports 0; beyond the size cap,
      // the body is not even read.
      {"/unreadable-length", "", 0, 200, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Outcome outcome = fetch(server.url(c.path), file());
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.whole, c.whole);
    EXPECT_EQ(read_file(file()), c.content);
    if (c.content.empty()) continue;
    ASSERT_FALSE(outcome.calls.empty());
    EXPECT_EQ(outcome.calls.back().received, static_cast<std::int32_t>(c.content.size()));
    EXPECT_EQ(outcome.calls.back().total, c.result);
  }
}

// A refusal for now (429, 503) hands back the wait its Retry-After asks for,
// read against the answer's own Date; no other answer does, not even one
// that carries the header.
TEST_F(PictureRequestTest, RefusalsTellHowLongToHoldOff) {
  RawHttpServer server([](const ReceivedRequest& request, Reply& reply) {
    const std::string path = path_of(request);
    if (path == "/seconds") {
      reply.send(http_answer(429, "slow down", "Retry-After: 2\r\n"));
    } else if (path == "/date") {
      reply.send(http_answer(503, "busy",
                             "date: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
                             "RETRY-AFTER:Sun, 06 Nov 1994 08:50:07 GMT  \r\n"));
    } else if (path == "/first-of-two") {
      reply.send(http_answer(429, "", "Retry-After: 3\r\nRetry-After: 50\r\n"));
    } else if (path == "/none") {
      reply.send(http_answer(503, "busy"));
    } else if (path == "/unreadable") {
      reply.send(http_answer(429, "", "Retry-After: -1\r\n"));
    } else if (path == "/not-a-refusal") {
      reply.send(http_answer(500, "broken", "Retry-After: 9\r\n"));
    } else if (path == "/picture") {
      reply.send(http_answer(200, picture_named("the picture"), "Retry-After: 9\r\n"));
    } else if (path == "/redirected") {
      // The redirect's header does not carry over to the answer it leads to.
      reply.send(http_answer(302, "", "Location: /none\r\nRetry-After: 9\r\n"));
    } else if (path == "/redirected-to-refusal") {
      reply.send(http_answer(302, "", "Location: /seconds\r\nRetry-After: 9\r\n"));
    }
  });
  struct Case {
    std::string path;
    int status;
    std::optional<std::chrono::seconds> retry_after;
  };
  const std::vector<Case> cases = {
      {"/seconds", 429, 2s},
      {"/date", 503, 30s},
      {"/first-of-two", 429, 3s},
      {"/none", 503, std::nullopt},
      {"/unreadable", 429, std::nullopt},
      {"/not-a-refusal", 500, std::nullopt},
      {"/picture", 200, std::nullopt},
      {"/redirected", 503, std::nullopt},
      {"/redirected-to-refusal", 429, 2s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Outcome outcome = fetch(server.url(c.path), file());
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_FALSE(c.status != 200 && outcome.whole);
    EXPECT_EQ(outcome.retry_after, c.retry_after);
  }
}

// A server that takes up the offer of gzip or deflate gets its picture
// stored decoded; the length check and the progress still count the bytes
// that crossed the wire.
TEST_F(PictureRequestTest, CompressedPicturesAreStoredDecoded) {
  const std::string picture = noise(150 * 1024) + body_of_size(300 * 1024);
  struct Case {
    std::string what, encoding, body;
    bool chunked = false;
  };
  const std::vector<Case> cases = {
      {"gzip", "gzip", compressed(picture, 31)},
      {"x-gzip", "x-gzip", compressed(picture, 31)},
      {"deflate, zlib-wrapped", "deflate", compressed(picture, 15)},
      {"deflate, bare as some servers send it", "deflate", compressed(picture, -15)},
      {"gzip, chunked", "gzip", compressed(picture, 31), true},
      // Two gzip members one after the other make one picture.
      {"gzip, two members", "GZIP", compressed(picture.substr(0, 1000), 31) + compressed(picture.substr(1000), 31)},
      {"identity", "identity", picture},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.body.empty());
    RawHttpServer server([&](const ReceivedRequest&, Reply& reply) {
      const std::string head =
          "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Encoding: " + c.encoding + "\r\n";
      if (c.chunked) {
        reply.send(head + "Transfer-Encoding: chunked\r\n\r\n" +
                   chunked_body({c.body.substr(0, 7777), c.body.substr(7777)}));
      } else {
        reply.send(head + "Content-Length: " + std::to_string(c.body.size()) + "\r\n\r\n");
        // In pieces, so that decoding goes on across many reads.
        for (std::size_t at = 0; at < c.body.size(); at += 3000) reply.send(c.body.substr(at, 3000));
      }
    });
    const Outcome outcome = fetch(server.url("/p.jpg"), file());
    EXPECT_TRUE(outcome.whole);
    EXPECT_EQ(outcome.status, 200);
    EXPECT_EQ(outcome.result, c.chunked ? 0 : static_cast<std::int32_t>(c.body.size()));
    EXPECT_TRUE(read_file(file()) == picture) << "stored " << std::filesystem::file_size(file()) << " bytes";
    ASSERT_FALSE(outcome.calls.empty());
    EXPECT_EQ(outcome.calls.back().received, static_cast<std::int32_t>(c.body.size())) << "raw bytes are counted";
  }
}

TEST_F(PictureRequestTest, CompressedBodiesThatDoNotDecodeAreNotWhole) {
  const std::string picture = noise(40 * 1024);
  const std::string gzip = compressed(picture, 31);
  std::string bad_check = gzip;
  bad_check[bad_check.size() - 6] ^= 0x55;  // the CRC of the gzip trailer
  std::string bad_data = gzip;
  for (std::size_t i = 20; i < 60; ++i) bad_data[i] = static_cast<char>(0xFF);
  struct Case {
    std::string what, encoding, body;
  };
  const std::vector<Case> cases = {
      {"a wrong check sum", "gzip", bad_check},
      {"broken data", "gzip", bad_data},
      // Its length as declared, but the compressed stream stops short.
      {"a stream that stops short", "gzip", gzip.substr(0, gzip.size() / 2)},
      {"not compressed at all", "deflate", "\xFF\xFF plain bytes, no deflate stream"},
      {"rubbish after the stream", "deflate", compressed(picture, 15) + "rubbish"},
      {"a coding that was not offered", "br", picture},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawHttpServer server([&](const ReceivedRequest&, Reply& reply) {
      reply.send(http_answer(200, c.body, "Content-Encoding: " + c.encoding + "\r\n"));
    });
    const Outcome outcome = fetch(server.url("/p.jpg"), file());
    EXPECT_FALSE(outcome.whole);
    EXPECT_EQ(outcome.status, 200);
    EXPECT_EQ(outcome.result, static_cast<std::int32_t>(c.body.size()));
  }
}

// A compressed picture sent with neither a length nor chunks ends when the
// connection closes: it is whole only when its stream reached its own end
// and that end was checked (gzip's CRC-32 and size, zlib's Adler-32), with
// nothing after it. A bare deflate stream carries no check, and a plain body
// none at all.
TEST_F(PictureRequestTest, CompressedBodiesWithoutFramingAreWholeOnlyByTheirCheckedEnd) {
  const std::string picture = noise(60 * 1024) + body_of_size(90 * 1024);
  const std::string gzip = compressed(picture, 31);
  std::string bad_crc = gzip;
  bad_crc[bad_crc.size() - 6] ^= 0x55;
  std::string bad_size = gzip;
  bad_size[bad_size.size() - 2] ^= 0x01;
  std::string bad_adler = compressed(picture, 15);
  bad_adler[bad_adler.size() - 1] ^= 0x01;
  struct Case {
    std::string what, encoding, body;
    bool whole;
    FailureCause failure;
  };
  const std::vector<Case> cases = {
      {"gzip", "gzip", gzip, true, FailureCause::none},
      {"gzip, two members", "gzip", compressed(picture.substr(0, 5000), 31) + compressed(picture.substr(5000), 31),
       true, FailureCause::none},
      {"zlib-wrapped deflate", "deflate", compressed(picture, 15), true, FailureCause::none},
      {"bare deflate: no check", "deflate", compressed(picture, -15), false, FailureCause::broken_off},
      {"no coding: no check", "identity", picture, false, FailureCause::broken_off},
      {"gzip cut inside its stream", "gzip", gzip.substr(0, gzip.size() / 2), false, FailureCause::broken_off},
      {"gzip cut inside its trailer", "gzip", gzip.substr(0, gzip.size() - 3), false, FailureCause::broken_off},
      {"gzip whose CRC is wrong", "gzip", bad_crc, false, FailureCause::undecodable},
      {"gzip whose size is wrong", "gzip", bad_size, false, FailureCause::undecodable},
      {"zlib whose Adler-32 is wrong", "deflate", bad_adler, false, FailureCause::undecodable},
      {"gzip with bytes after it", "gzip", gzip + "trailing", false, FailureCause::undecodable},
      {"gzip with zero bytes after it", "gzip", gzip + std::string(16, '\0'), false, FailureCause::undecodable},
      {"gzip with the start of a second member after it", "gzip", gzip + gzip.substr(0, 40), false,
       FailureCause::broken_off},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawHttpServer server([&](const ReceivedRequest&, Reply& reply) {
      reply.send("HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Encoding: " + c.encoding + "\r\n\r\n");
      for (std::size_t at = 0; at < c.body.size(); at += 3000) reply.send(c.body.substr(at, 3000));
    });  // the connection closes: the only end the body has
    const Outcome outcome = fetch(server.url("/p.jpg"), file());
    EXPECT_EQ(outcome.whole, c.whole);
    EXPECT_EQ(outcome.failure, c.failure);
    EXPECT_EQ(outcome.status, 200);
    if (c.whole) {
      EXPECT_TRUE(read_file(file()) == picture);
    }
  }
}

// A login wall or an error page answered with status 200 in a picture's
// place, however it is framed or coded, never reaches the file: the first
// bytes are judged before one is written. A picture passes whatever its
// type says, and so does a short one.
TEST_F(PictureRequestTest, OnlyPicturesReachTheFile) {
  const std::string login = "<!DOCTYPE html>\n<html><head><title>Sign in</title></head><body>" +
                            std::string(3000, ' ') + "<form action=\"/login\"></form></body></html>\n";
  const std::string jpeg = "\xFF\xD8\xFF\xE0" + noise(20000);
  struct Case {
    std::string what, head, body;
    FailureCause failure;
    std::string media_type;
  };
  const std::vector<Case> cases = {
      {"a login page of the right length", "Content-Type: text/html; charset=utf-8\r\n", login,
       FailureCause::not_a_picture, "text/html"},
      {"a login page called a JPEG", "Content-Type: image/jpeg\r\n", login, FailureCause::not_a_picture, "image/jpeg"},
      {"a gzip-coded login page", "Content-Type: text/html\r\nContent-Encoding: gzip\r\n", compressed(login, 31),
       FailureCause::not_a_picture, "text/html"},
      {"a short JSON error without a type", "", "{\"error\":\"forbidden\"}", FailureCause::not_a_picture, ""},
      {"a JPEG called text/html", "Content-Type: text/html\r\n", jpeg, FailureCause::none, ""},
      {"a three-byte JPEG", "Content-Type: image/jpeg\r\n", "\xFF\xD8\xFF", FailureCause::none, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawHttpServer server([&](const ReceivedRequest&, Reply& reply) {
      reply.send("HTTP/1.1 200 OK\r\n" + c.head + "Content-Length: " + std::to_string(c.body.size()) + "\r\n\r\n" +
                 c.body);
    });
    write_file(file(), "an older picture");
    const Outcome outcome = fetch(server.url("/p.jpg"), file());
    EXPECT_EQ(outcome.failure, c.failure);
    EXPECT_EQ(outcome.whole, c.failure == FailureCause::none);
    if (c.failure == FailureCause::none) {
      EXPECT_TRUE(read_file(file()) == (c.body.size() == 3 ? c.body : jpeg));
    } else {
      EXPECT_EQ(outcome.media_type, c.media_type);
      EXPECT_EQ(std::filesystem::file_size(file()), 0u) << "a page reached the file";
    }
  }
}

// A picture on a host that listens on ::1 alone comes by the address
// literal and by a name that resolves to both loopback addresses.
TEST_F(PictureRequestTest, APictureOnIpv6AloneComes) {
  const std::string jpeg = "\xFF\xD8\xFF\xE0" + noise(30000);
  RawHttpServer server([&](const ReceivedRequest&, Reply& reply) { reply.send(http_answer(200, jpeg)); },
                       RawHttpServer::RequestBody::read, RawHttpServer::Loopback::ipv6);
  const std::string port = std::to_string(server.port());
  for (const std::string& url : {"http://[::1]:" + port + "/p.jpg", "http://localhost:" + port + "/p.jpg"}) {
    SCOPED_TRACE(url);
    const Outcome outcome = fetch(url, file());
    EXPECT_TRUE(outcome.whole);
    EXPECT_TRUE(read_file(file()) == jpeg);
  }
  ASSERT_EQ(server.requests().size(), 2u);
  // The Referer names the host as the address wrote it.
  EXPECT_EQ(server.requests()[0].header("Referer"), "http://[::1]");
}

TEST_F(PictureRequestTest, EmptyBodyEmptiesTheFile) {
  RawHttpServer server([](const ReceivedRequest&, Reply& reply) { reply.send(http_answer(200, "")); });
  write_file(file(), "an older picture");
  const Outcome outcome = fetch(server.url("/p.jpg"), file());
  EXPECT_EQ(outcome.result, 0);
  EXPECT_FALSE(outcome.whole);
  EXPECT_TRUE(outcome.calls.empty());
  ASSERT_TRUE(std::filesystem::exists(file()));
  EXPECT_EQ(std::filesystem::file_size(file()), 0u);
}

TEST_F(PictureRequestTest, BrokenTransferKeepsWhatArrivedAndGivesTheDeclaredLength) {
  RawHttpServer server([](const ReceivedRequest&, Reply& reply) {
    reply.send(answer_head("Content-Length: 20000\r\n"));
    reply.send(filler(7000, 'k'));
  });  // the connection closes after 7000 of 20000 bytes
  const Outcome outcome = fetch(server.url("/p.jpg"), file());
  EXPECT_EQ(outcome.result, 20000);
  EXPECT_EQ(outcome.status, 200);
  EXPECT_FALSE(outcome.whole);
  EXPECT_EQ(read_file(file()), filler(7000, 'k'));
  EXPECT_EQ(outcome.received(), (std::vector<std::int32_t>{5120, 7000}));
}

TEST_F(PictureRequestTest, UnreachableAddressLeavesTheFileUntouched) {
  RawHttpServer redirector([](const ReceivedRequest&, Reply& reply) {
    reply.send(http_answer(302, "", "Location: http://127.0.0.1:" + std::to_string(closed_loopback_port()) + "/\r\n"));
  });
  RawHttpServer half_answer([](const ReceivedRequest&, Reply& reply) { reply.send("HTTP/1.1 200 OK\r\nContent-Le"); });
  const std::string closed = "http://127.0.0.1:" + std::to_string(closed_loopback_port());
  const std::vector<std::string> urls = {
      closed + "/p.jpg",
      "http://127.0.0.1:99999/p.jpg",
      redirector.url("/p.jpg"),                                     // to a closed port
      half_answer.url("/p.jpg"),                                    // the answer breaks off inside its header
      "127.0.0.1:" + std::to_string(redirector.port()) + "/p.jpg",  // no scheme
      "ftp://127.0.0.1/p.jpg",
      "",
  };
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    write_file(file(), "the picture saved before");
    const Outcome outcome = fetch(url, file());
    EXPECT_EQ(outcome.result, -1);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_FALSE(outcome.whole);
    EXPECT_TRUE(outcome.calls.empty());
    EXPECT_EQ(read_file(file()), "the picture saved before");
  }
  // The scheme-less address never reached the server.
  EXPECT_EQ(redirector.requests().size(), 1u);
}

TEST_F(PictureRequestTest, FileThatCannotBeCreatedGivesMinusOne) {
  RawHttpServer server(
      [](const ReceivedRequest&, Reply& reply) { reply.send(http_answer(200, picture_named("jpeg"))); });
  const Outcome outcome = fetch_by_path(server.url("/p.jpg"), dir_.path() / "no such folder" / "p.jpg");
  EXPECT_EQ(outcome.result, -1);
  EXPECT_TRUE(outcome.calls.empty());
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "no such folder"));
}

// By its path, an existing file is emptied by an answer, not before: an
// address that cannot be reached leaves the picture saved there as it was.
TEST_F(PictureRequestTest, ByPathAnExistingFileIsEmptiedOnlyByAnAnswer) {
  RawHttpServer server(
      [](const ReceivedRequest&, Reply& reply) { reply.send(http_answer(200, picture_named("jpeg"))); });
  write_file(file(), "a longer picture saved before");
  EXPECT_EQ(fetch_by_path(server.url("/p.jpg"), file()).result, 7);
  EXPECT_EQ(read_file(file()), picture_named("jpeg"));

  write_file(file(), "the picture saved before");
  const Outcome unreachable =
      fetch_by_path("http://127.0.0.1:" + std::to_string(closed_loopback_port()) + "/p.jpg", file());
  EXPECT_EQ(unreachable.result, -1);
  EXPECT_EQ(read_file(file()), "the picture saved before");
}

// The picture goes into a regular file at the path and nowhere else: a link
// put there is not followed, a second name of another file is not emptied,
// a pipe or a folder is not written to.
TEST_F(PictureRequestTest, LinksAndOtherNonFilesAreRefused) {
  RawHttpServer server(
      [](const ReceivedRequest&, Reply& reply) { reply.send(http_answer(200, picture_named("jpeg"))); });
  const std::filesystem::path outside = dir_.path() / "outside.txt";
  write_file(outside, "not to be touched");
  std::filesystem::create_symlink(outside, file("link.jpg"));
  std::filesystem::create_symlink(dir_.path() / "nothing there", file("dangling.jpg"));
  std::filesystem::create_hard_link(outside, file("second-name.jpg"));
  ASSERT_EQ(::mkfifo(file("pipe.jpg").c_str(), 0600), 0);
  std::filesystem::create_directory(file("folder.jpg"));
  for (const char* name : {"link.jpg", "dangling.jpg", "second-name.jpg", "pipe.jpg", "folder.jpg"}) {
    SCOPED_TRACE(name);
    const Outcome outcome = fetch_by_path(server.url("/p.jpg"), file(name));
    EXPECT_EQ(outcome.result, -1);
    EXPECT_TRUE(outcome.calls.empty());
  }
  EXPECT_EQ(read_file(outside), "not to be touched");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "nothing there"));
  EXPECT_TRUE(std::filesystem::is_symlink(file("link.jpg")));
  EXPECT_TRUE(std::filesystem::is_fifo(file("pipe.jpg")));
}

TEST_F(PictureRequestTest, RedirectsAreFollowedAndOnlyTheFinalBodySaved) {
  RawHttpServer server([](const ReceivedRequest& request, Reply& reply) {
    const std::string path = path_of(request);
    if (path == "/first.jpg") {
      reply.send(http_answer(301, "redirect body", "Location: /second.jpg\r\n"));
    } else if (path == "/second.jpg") {
      reply.send(http_answer(307, "another redirect body", "Location: /final.jpg?v=2\r\n"));
    } else if (path == "/final.jpg?v=2") {
      reply.send(http_answer(200, picture_named("the picture")));
    } else if (path == "/loop.jpg") {
      reply.send(http_answer(302, "", "Location: /loop.jpg\r\n"));
    }
  });
  write_file(file(), "older");
  const Outcome outcome = fetch(server.url("/first.jpg"), file());
  EXPECT_EQ(outcome.result, 14);
  EXPECT_EQ(outcome.status, 200);
  EXPECT_EQ(read_file(file()), picture_named("the picture"));
  EXPECT_EQ(outcome.received(), std::vector<std::int32_t>{14});
  ASSERT_EQ(server.requests().size(), 3u);
  for (const ReceivedRequest& request : server.requests()) {
    EXPECT_EQ(request.header_lines(), picture_header_lines(host_line(server), "http://127.0.0.1")) << request.head;
  }

  // Endless redirects end without an answer.
  write_file(file(), "older");
  const Outcome looped = fetch(server.url("/loop.jpg"), file());
  EXPECT_EQ(looped.result, -1);
  EXPECT_EQ(read_file(file()), "older");
}

TEST_F(PictureRequestTest, SystemProxyIsUsedAndPortZeroIsPort80) {
  RawHttpServer proxy(
      [](const ReceivedRequest&, Reply& reply) { reply.send(http_answer(200, picture_named("via proxy"))); });
  env_.set("http_proxy", proxy.url(""));
  const Outcome outcome = fetch("http://Photos.Example:0/u/7/big.jpg", file());
  EXPECT_EQ(outcome.result, 12);
  EXPECT_EQ(read_file(file()), picture_named("via proxy"));
  ASSERT_EQ(proxy.requests().size(), 1u);
  const ReceivedRequest request = proxy.requests()[0];
  EXPECT_EQ(request.request_line(), "GET http://photos.example/u/7/big.jpg HTTP/1.1");
  EXPECT_EQ(request.header("Referer"), "http://photos.example");
  // The lines a proxy's cache honours.
  EXPECT_EQ(request.header("Cache-Control"), "no-cache");
  EXPECT_EQ(request.header("Pragma"), "no-cache") << request.head;

  // Hosts the system exempts go direct.
  RawHttpServer direct(
      [](const ReceivedRequest&, Reply& reply) { reply.send(http_answer(200, picture_named("direct"))); });
  env_.set("no_proxy", "127.0.0.1");
  EXPECT_EQ(fetch(direct.url("/p.jpg"), file()).result, 9);
  EXPECT_EQ(read_file(file()), picture_named("direct"));
  EXPECT_EQ(proxy.requests().size(), 1u);
}

TEST_F(PictureRequestTest, SilentServerEndsTheTransfer) {
  RawHttpServer server([](const ReceivedRequest& request, Reply& reply) {
    if (path_of(request) == "/part.jpg") {
      reply.send(answer_head("Content-Length: 20000\r\n"));
      reply.send(filler(6000, 's'));
    }
    reply.stall();
  });
  PictureRequestLimits limits;
  limits.idle = 1000ms;

  auto start = std::chrono::steady_clock::now();
  const Outcome part = fetch(server.url("/part.jpg"), file(), std::nullopt, limits);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(part.result, 20000);
  EXPECT_EQ(read_file(file()), filler(6000, 's'));
  EXPECT_EQ(part.received(), (std::vector<std::int32_t>{5120, 6000}));
  EXPECT_GE(took, 0.9);
  EXPECT_LT(took, 6.0);

  write_file(file(), "older");
  start = std::chrono::steady_clock::now();
  const Outcome silent = fetch(server.url("/silent.jpg"), file(), std::nullopt, limits);
  took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(silent.result, -1);
  EXPECT_EQ(read_file(file()), "older");
  EXPECT_LT(took, 6.0);
}

// A server that keeps sending, but only a byte now and then, is never silent
// long enough for the idle limit; the speed floor ends it.
TEST_F(PictureRequestTest, TricklingServerIsEndedByTheSpeedFloor) {
  // "/body.jpg" trickles its body, "/head.jpg" already its header.
  RawHttpServer server([](const ReceivedRequest& request, Reply& reply) {
    const std::string head = answer_head("Content-Length: 100000\r\n");
    if (path_of(request) == "/head.jpg") {
      for (char c : head) {
        if (!reply.send(std::string(1, c))) return;
        reply.pause(100ms);
      }
    } else {
      reply.send(head);
    }
    for (int i = 0; i < 600; ++i) {
      if (!reply.send("t")) return;
      reply.pause(100ms);
    }
  });
  PictureRequestLimits limits;
  limits.minimum_bytes_per_second = 1000;
  limits.speed_window = 1500ms;
  struct Case {
    std::string path;
    std::int32_t result;
  };
  for (const Case& c : {Case{"/body.jpg", 100000}, Case{"/head.jpg", -1}}) {
    SCOPED_TRACE(c.path);
    write_file(file(), "older");
    const auto start = std::chrono::steady_clock::now();
    const Outcome outcome = fetch(server.url(c.path), file(), std::nullopt, limits);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_FALSE(outcome.whole);
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_GE(took, 1.4);
    EXPECT_LT(took, 1.5 + 1.5) << "the floor is judged over the window, plus the library's one-second tick";
  }
}

// An endless body, a compressed body that inflates without end, and a
// declared length beyond the cap all end at the size cap, counted on the
// bytes on the wire and again on the decoded bytes: the file never holds
// more than the cap, and the attempt fails as too large.
TEST_F(PictureRequestTest, TheSizeCapEndsEndlessAndExplodingBodies) {
  constexpr std::uint64_t cap = 1 << 20;
  const std::string bomb = compressed(std::string(std::size_t{64} << 20, '\0'), 31);  // some 64 KB of gzip
  ASSERT_LT(bomb.size(), cap);
  const std::string deflated_noise = compressed(noise(3 << 20), -15);  // larger on the wire than the cap
  RawHttpServer server([&](const ReceivedRequest& request, Reply& reply) {
    const std::string path = path_of(request);
    if (path == "/endless.jpg") {
      reply.send(answer_head("Transfer-Encoding: chunked\r\n"));
      const std::string chunk = chunked_body({filler(64 * 1024, 'e')}, true);
      while (reply.send(chunk)) {}
    } else if (path == "/bomb.jpg") {
      reply.send(answer_head("Content-Encoding: gzip\r\nContent-Length: " + std::to_string(bomb.size()) + "\r\n"));
      reply.send(bomb);
    } else if (path == "/wire.jpg") {
      reply.send(answer_head("Content-Encoding: deflate\r\n"));
      reply.send(deflated_noise);
    } else if (path == "/declared.jpg") {
      reply.send(answer_head("Content-Length: 10737418240\r\n"));
      reply.send(filler(10000, 'd'));
      reply.stall();
    }
  });
  PictureRequestLimits limits;
  limits.max_bytes = cap;
  for (const char* path : {"/endless.jpg", "/bomb.jpg", "/wire.jpg", "/declared.jpg"}) {
    SCOPED_TRACE(path);
    const auto start = std::chrono::steady_clock::now();
    const Outcome outcome = fetch(server.url(path), file(), std::nullopt, limits);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_FALSE(outcome.whole);
    EXPECT_EQ(outcome.failure, FailureCause::too_large);
    EXPECT_LE(std::filesystem::file_size(file()), cap);
    EXPECT_LT(took, 5.0);
  }
}

// A transfer that keeps above the speed floor for ever ends at the overall
// time cap.
TEST_F(PictureRequestTest, TheTimeCapEndsATransferThatNeverFinishes) {
  RawHttpServer server([](const ReceivedRequest&, Reply& reply) {
    reply.send(answer_head("Content-Length: 100000000\r\n"));
    while (reply.send(filler(2000, 't'))) reply.pause(100ms);
  });
  PictureRequestLimits limits;
  limits.total = 1500ms;
  const auto start = std::chrono::steady_clock::now();
  const Outcome outcome = fetch(server.url("/slow.jpg"), file(), std::nullopt, limits);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_FALSE(outcome.whole);
  EXPECT_EQ(outcome.failure, FailureCause::timed_out);
  EXPECT_GE(took, 1.4);
  EXPECT_LT(took, 1.5 + 1.5) << "the cap, plus the library's one-second tick";
}

// The cut check ends a transfer within about a second, before the answer
// and during a body that has stopped coming.
TEST_F(PictureRequestTest, TheCutCheckEndsAStalledTransfer) {
  RawHttpServer server([](const ReceivedRequest& request, Reply& reply) {
    if (path_of(request) == "/part.jpg") {
      reply.send(answer_head("Content-Length: 20000\r\n"));
      reply.send(filler(6000, 's'));
    }
    reply.stall();
  });
  struct Case {
    const char* path;
    std::int32_t result;
  };
  for (const Case& c : {Case{"/part.jpg", 20000}, Case{"/silent.jpg", -1}}) {
    SCOPED_TRACE(c.path);
    const auto start = std::chrono::steady_clock::now();
    const Outcome outcome = fetch(server.url(c.path), file(), std::nullopt, {},
                                  [start] { return std::chrono::steady_clock::now() - start >= 300ms; });
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_FALSE(outcome.whole);
    EXPECT_EQ(outcome.failure, FailureCause::stopped);
    EXPECT_GE(took, 0.29);
    EXPECT_LT(took, 3.0) << "the cut, plus the library's one-second tick";
  }
}

// The waits for a rate cap are the program's own: a cap far below the speed
// floor, with reads that wait longer than the idle limit and a whole
// transfer longer than the time limit, makes the transfer slow, not failed.
TEST_F(PictureRequestTest, ARateCapMakesATransferSlowNeverFailed) {
  const std::string picture = noise(3000);
  RawHttpServer server([&](const ReceivedRequest&, Reply& reply) {
    reply.send(answer_head("Content-Length: 3000\r\n"));
    reply.send(picture);
  });
  PictureRequestLimits limits;
  limits.idle = 1000ms;
  limits.minimum_bytes_per_second = 1000;
  limits.speed_window = 1000ms;
  limits.total = 1500ms;
  RateCap cap(500);  // reads of 1 KiB: a wait of two seconds each
  const auto start = std::chrono::steady_clock::now();
  const Outcome outcome = fetch(server.url("/p.jpg"), file(), std::nullopt, limits, {}, &cap);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_TRUE(outcome.whole) << "failed with cause " << static_cast<int>(outcome.failure);
  EXPECT_EQ(read_file(file()), picture);
  EXPECT_GE(took, 0.8 * (3000 - 500) / 500.0) << "the cap was not kept";
}

// The library asks nothing while the body callback waits for the cap: the
// wait asks the cut itself, and a stop ends the transfer within a second.
TEST_F(PictureRequestTest, TheCutEndsATransferWaitingForTheRateCap) {
  RawHttpServer server([](const ReceivedRequest&, Reply& reply) {
    reply.send(answer_head("Content-Length: 20000\r\n"));
    reply.send(std::string(20000, 'c'));
  });
  RateCap cap(100);
  const auto start = std::chrono::steady_clock::now();
  const Outcome outcome = fetch(
      server.url("/p.jpg"), file(), std::nullopt, {},
      [start] { return std::chrono::steady_clock::now() - start >= 300ms; }, &cap);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_FALSE(outcome.whole);
  EXPECT_EQ(outcome.failure, FailureCause::stopped);
  EXPECT_GE(took, 0.29);
  EXPECT_LT(took, 1.3) << "the cut is asked every quarter second of the wait";
}

// A slow but steady transfer above the floor runs to its end, however long
// it takes compared with the window.
TEST_F(PictureRequestTest, SteadyTransferAboveTheFloorIsNotCut) {
  const std::string picture = noise(9000);
  RawHttpServer server([&](const ReceivedRequest&, Reply& reply) {
    reply.send(answer_head("Content-Length: 9000\r\n"));
    for (std::size_t at = 0; at < picture.size(); at += 300) {  // 3000 bytes a second
      if (!reply.send(picture.substr(at, 300))) return;
      reply.pause(100ms);
    }
  });
  PictureRequestLimits limits;
  limits.minimum_bytes_per_second = 1000;
  limits.speed_window = 1000ms;
  const Outcome outcome = fetch(server.url("/p.jpg"), file(), std::nullopt, limits);
  EXPECT_TRUE(outcome.whole);
  EXPECT_EQ(read_file(file()), picture);
}

TEST_F(PictureRequestTest, KilledProcessLeavesTheBlocksWritten) {
  RawHttpServer server([](const ReceivedRequest&, Reply& reply) {
    reply.send(answer_head("Content-Length: 50000\r\n"));
    reply.send(filler(3 * 5120, 'w'));
    reply.stall();
  });
  const std::string url = server.url("/p.jpg");
  const std::string path = file().string();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    fetch_picture(url, path, 0, [](std::int32_t, std::int32_t, std::int32_t, std::int32_t) {});
    ::_exit(0);
  }
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline &&
         !(std::filesystem::exists(file()) && std::filesystem::file_size(file()) >= 3 * 5120)) {
    std::this_thread::sleep_for(10ms);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(read_file(file()), filler(3 * 5120, 'w'));
}

TEST_F(PictureRequestTest, ParallelTransfersStayApart) {
  RawHttpServer server([](const ReceivedRequest& request, Reply& reply) {
    const std::string path = path_of(request);
    reply.send(http_answer(200, filler(64 * 1024 + 17, path[1])));
  });
  std::vector<Outcome> outcomes(5);
  std::vector<std::thread> threads;
  for (int i = 0; i < 5; ++i) {
    threads.emplace_back(
        [&, i] { outcomes[i] = fetch(server.url("/" + std::to_string(i)), file(std::to_string(i) + ".jpg")); });
  }
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(outcomes[i].result, 64 * 1024 + 17);
    EXPECT_EQ(read_file(file(std::to_string(i) + ".jpg")), filler(64 * 1024 + 17, static_cast<char>('0' + i)));
    EXPECT_EQ(outcomes[i].calls.size(), 13u);
  }
}

// A new file, created as the album download creates its temporaries, and held
// open for writing; closed when it goes.
class NewFile {
 public:
  explicit NewFile(const std::filesystem::path& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666)) {}
  ~NewFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  int fd() const { return fd_; }
  // Whether the descriptor is still open (the request never closes it).
  bool still_open() const { return ::fcntl(fd_, F_GETFD) != -1; }

 private:
  int fd_;
};

// Into a file the caller holds open, the request writes the final answer's
// body (decoded) and nothing else, tells every byte it wrote, and leaves the
// descriptor open; an address that cannot be reached writes nothing.
TEST_F(PictureRequestTest, IntoAnOpenFileWhatIsToldWrittenIsTheFile) {
  const std::string picture = noise(40 * 1024) + body_of_size(30 * 1024);
  RawHttpServer server([&](const ReceivedRequest& request, Reply& reply) {
    const std::string path = path_of(request);
    if (path == "/plain") {
      reply.send(answer_head("Content-Length: " + std::to_string(picture.size()) + "\r\n"));
      for (std::size_t at = 0; at < picture.size(); at += 3000) reply.send(picture.substr(at, 3000));
    } else if (path == "/gzip-chunked") {
      const std::string body = compressed(picture, 31);
      reply.send(answer_head("Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n") +
                 chunked_body({body.substr(0, 777), body.substr(777)}));
    } else if (path == "/moved") {
      reply.send(http_answer(302, "the redirect's own body", "Location: /plain\r\n"));
    } else if (path == "/missing") {
      reply.send(http_answer(404, "no such picture"));
    }
  });
  struct Case {
    std::string url, content;
    std::int32_t result;
    bool whole;
  };
  const std::vector<Case> cases = {
      {server.url("/plain"), picture, static_cast<std::int32_t>(picture.size()), true},
      {server.url("/gzip-chunked"), picture, 0, true},
      {server.url("/moved"), picture, static_cast<std::int32_t>(picture.size()), true},
      {server.url("/missing"), "no such picture", 15, false},
      {"http://127.0.0.1:" + std::to_string(closed_loopback_port()) + "/p.jpg", "", -1, false},
  };
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const std::filesystem::path path = file(std::to_string(++made) + ".jpg");
    const NewFile target(path);
    ASSERT_GE(target.fd(), 0);
    std::string written;
    const Outcome outcome = request_into(c.url, target.fd(), written);
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.whole, c.whole);
    EXPECT_TRUE(target.still_open());
    EXPECT_TRUE(read_file(path) == c.content) << read_file(path).size() << " bytes in the file";
    EXPECT_TRUE(written == read_file(path)) << written.size() << " bytes told";
  }
}

// The demo site keeps its connections alive; each picture it serves tells
// its bytes by its path ("/pic/N").
class KeptConnectionsTest : public PictureRequestTest {
 protected:
  void SetUp() override {
    PictureRequestTest::SetUp();
    site_.set_override([this](const demo::RequestRecord& request, int) -> std::optional<demo::Answer> {
      std::lock_guard lock(mutex_);
      if (auto stalled = stalled_.find(request.target); stalled != stalled_.end()) {
        demo::Answer answer{.body = filler(200 * 1024, 's'), .delay_each_block = 50ms};
        return answer;
      }
      if (dropped_.count(request.target) > 0) return demo::Answer{.body = picture(7), .drop_after = 6000};
      return demo::Answer{.body = picture(std::stoi(request.target.substr(5)))};
    });
    ASSERT_TRUE(site_.start());
  }
  static std::string picture(int n) { return testing::picture_bytes(1, n, 30000); }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(site_.port()) + path; }
  // The connections the site saw the requests for `paths` on.
  std::set<int> connections_of(const std::set<std::string>& paths) const {
    std::set<int> ports;
    for (const demo::RequestRecord& request : site_.requests())
      if (paths.count(request.target) > 0) ports.insert(request.client_port);
    return ports;
  }

  demo::DemoSite site_{demo::SiteContent{}};
  std::mutex mutex_;
  std::set<std::string> stalled_, dropped_;  // guarded by mutex_
};

// Pictures fetched one after the other through kept connections go over one
// connection, with the very same request each time; without them every
// picture has a connection of its own.
TEST_F(KeptConnectionsTest, OneConnectionCarriesPictureAfterPicture) {
  KeptConnections connections;
  std::set<std::string> kept_paths, own_paths;
  for (int n = 1; n <= 10; ++n) {
    SCOPED_TRACE(n);
    for (KeptConnections* through : {&connections, static_cast<KeptConnections*>(nullptr)}) {
      const std::string path = "/pic/" + std::to_string(through != nullptr ? n : 100 + n);
      (through != nullptr ? kept_paths : own_paths).insert(path);
      const NewFile target(file(path.substr(5) + ".jpg"));
      std::string written;
      const Outcome outcome = request_into(url(path), target.fd(), written, through);
      EXPECT_TRUE(outcome.whole);
      EXPECT_TRUE(read_file(file(path.substr(5) + ".jpg")) == picture(std::stoi(path.substr(5))));
    }
  }
  EXPECT_EQ(connections_of(kept_paths).size(), 1u);
  EXPECT_EQ(connections_of(own_paths).size(), 10u);
  // The header lines as the site read them, the same for every request.
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> headers;
  for (const demo::RequestRecord& request : site_.requests()) headers[request.target] = request.headers;
  for (const std::string& path : kept_paths) EXPECT_EQ(headers[path], headers["/pic/101"]) << path;
}

// A transfer that is cut or breaks off closes its connection; the next
// request through the same kept connections opens a new one and is whole.
TEST_F(KeptConnectionsTest, ACutOrBrokenTransferLeavesNoConnectionBehind) {
  {
    std::lock_guard lock(mutex_);
    stalled_.insert("/pic/2");
    dropped_.insert("/pic/4");
  }
  KeptConnections connections;
  for (int n = 1; n <= 5; ++n) {
    SCOPED_TRACE(n);
    const NewFile target(file(std::to_string(n) + ".jpg"));
    std::string written;
    // Picture 2 is cut once a block of it has reached the file.
    const Outcome outcome = request_into(url("/pic/" + std::to_string(n)), target.fd(), written, &connections, {},
                                         [&] { return n == 2 && !written.empty(); });
    const FailureCause expected = n == 2   ? FailureCause::stopped
                                  : n == 4 ? FailureCause::broken_off
                                           : FailureCause::none;
    EXPECT_EQ(outcome.failure, expected);
    if (expected == FailureCause::none) {
      EXPECT_TRUE(written == picture(n));
    }
  }
  // 1 on the first connection; 2 cut it; 3 and 4 on a second, which 4's
  // broken answer ended; 5 on a third.
  EXPECT_EQ(connections_of({"/pic/1", "/pic/2"}).size(), 1u);
  EXPECT_EQ(connections_of({"/pic/3", "/pic/4"}).size(), 1u);
  EXPECT_EQ(connections_of({"/pic/1", "/pic/3", "/pic/5"}).size(), 3u);
}

// Five threads share the kept connections, each request with one to itself:
// every picture arrives whole in its own file, over no more connections than
// ran at once.
TEST_F(KeptConnectionsTest, ParallelRequestsTakeAConnectionEachAndGiveItBack) {
  KeptConnections connections;
  constexpr int threads_count = 5, pictures_each = 8;
  std::vector<std::vector<bool>> whole(threads_count);
  std::vector<std::thread> threads;
  for (int t = 0; t < threads_count; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < pictures_each; ++i) {
        const int n = t * pictures_each + i + 1;
        const NewFile target(file(std::to_string(n) + ".jpg"));
        std::string written;
        const Outcome outcome = request_into(url("/pic/" + std::to_string(n)), target.fd(), written, &connections);
        whole[t].push_back(outcome.whole && written == picture(n));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<std::string> paths;
  for (int n = 1; n <= threads_count * pictures_each; ++n) {
    SCOPED_TRACE(n);
    EXPECT_TRUE(whole[(n - 1) / pictures_each][(n - 1) % pictures_each]);
    EXPECT_TRUE(read_file(file(std::to_string(n) + ".jpg")) == picture(n));
    paths.insert("/pic/" + std::to_string(n));
  }
  EXPECT_LE(connections_of(paths).size(), static_cast<std::size_t>(threads_count));
}

// A server that ends every connection after one answer, whether it says so
// ("Connection: close") or not: each request finds its kept connection gone,
// opens a new one, and sends the same header lines as ever.
TEST_F(PictureRequestTest, KeptConnectionsSurviveAServerThatClosesEveryOne) {
  for (const std::string connection_line : {"Connection: close\r\n", ""}) {
    SCOPED_TRACE(connection_line.empty() ? "closed without a word" : "closed as announced");
    RawHttpServer server([&](const ReceivedRequest& request, Reply& reply) {
      const std::string body = testing::picture_bytes(2, std::stoi(path_of(request).substr(1)), 20000);
      reply.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + connection_line +
                 "\r\n" + body);
    });
    KeptConnections connections;
    for (int n = 1; n <= 6; ++n) {
      SCOPED_TRACE(n);
      const std::filesystem::path path = file(std::to_string(n) + (connection_line.empty() ? "-silent" : "-close"));
      const NewFile target(path);
      std::string written;
      const Outcome outcome = request_into(server.url("/" + std::to_string(n)), target.fd(), written, &connections);
      EXPECT_TRUE(outcome.whole);
      EXPECT_TRUE(read_file(path) == testing::picture_bytes(2, n, 20000));
      // The server has closed this connection before the next request.
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(server.requests().size(), 6u);
    for (const ReceivedRequest& request : server.requests())
      EXPECT_EQ(request.header_lines(), picture_header_lines(host_line(server), "http://127.0.0.1")) << request.head;
  }
}

// ---------------------------------------------------------------------------
// Pictures over TLS: nginx with certificates made for the test, whose
// authority is trusted through VELMORA_CA_FILE

TEST_F(PictureRequestTest, OverTlsOnlyAVerifiedSiteFillsTheFileAndHttpsIsNeverLeft) {
  if (!testing::NginxServer::program()) GTEST_SKIP() << "nginx is not installed (scripts/setup.sh installs it)";
  testing::TestCertificates certificates;
  std::string error;
  ASSERT_TRUE(testing::make_test_certificates(dir_.path() / "certificates", certificates, error)) << error;
  std::filesystem::create_directories(dir_.path() / "site");
  write_file(dir_.path() / "site" / "p.jpg", picture_named("secure picture"));
  env_.set("VELMORA_CA_FILE", certificates.authority.string());
  RawHttpServer plain([](const ReceivedRequest&, Reply& reply) { reply.send(http_answer(200, "in the clear")); });

  struct Row {
    const char* name;
    testing::KeyPair testing::TestCertificates::*leaf;
    bool start_in_the_clear;  // the address is plain http, sent on to https
    std::string path;
    FailureCause failure;
  };
  using T = testing::TestCertificates;
  const Row rows[] = {
      {"trusted", &T::trusted, false, "/p.jpg", FailureCause::none},
      {"sent_on_from_http_to_https", &T::trusted, true, "/p.jpg", FailureCause::none},
      {"self_signed", &T::self_signed, false, "/p.jpg", FailureCause::untrusted_certificate},
      {"made_out_to_another_host", &T::wrong_host, false, "/p.jpg", FailureCause::wrong_host_certificate},
      {"expired_behind_a_redirect", &T::expired, true, "/p.jpg", FailureCause::expired_certificate},
      {"sent_on_from_https_down_to_http", &T::trusted, false, "/down.jpg", FailureCause::insecure_redirect},
  };
  int started = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const int port = closed_loopback_port();
    testing::NginxServer nginx(dir_.path() / ("nginx" + std::to_string(++started)), dir_.path() / "site", port, "",
                               "location = /down.jpg { return 301 " + plain.url("/p.jpg") + "; }");
    nginx.serve_tls(certificates.*row.leaf);
    ASSERT_TRUE(nginx.start(error)) << error;
    const std::string secure = "https://localhost:" + std::to_string(port) + row.path;
    RawHttpServer upward([&](const ReceivedRequest&, Reply& reply) {
      reply.send(http_answer(302, "", "Location: " + secure + "\r\n"));
    });
    write_file(file(), "older");
    const Outcome outcome = fetch(row.start_in_the_clear ? upward.url(row.path) : secure, file());
    EXPECT_EQ(outcome.failure, row.failure) << static_cast<int>(outcome.failure);
    EXPECT_EQ(read_file(file()), row.failure == FailureCause::none ? picture_named("secure picture") : "older");
  }
  EXPECT_TRUE(plain.requests().empty()) << "a picture was asked for in the clear";
}

}  // namespace
}  // namespace velmora
