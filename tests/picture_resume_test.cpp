// A picture cut part-way and continued by a later request into the same
// file, against a loopback server that answers ranges the way a plain file
// server does, and in every way it should not be trusted.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "demo/demo_site.h"
#include "support/env_guard.h"
#include "support/raw_http_server.h"
#include "support/test_text.h"
#include "web/picture_request.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::EnvGuard;
using testing::RawHttpServer;
using testing::read_file;
using testing::ReceivedRequest;
using testing::Reply;
using testing::TempDir;

constexpr const char* etag = "\"5f3a-picture\"";
constexpr const char* modified = "Tue, 01 Dec 2026 10:00:00 GMT";

// Bytes that do not compress, as in a JPEG; another `seed`, another picture.
std::string noise(std::size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  std::uint32_t state = seed;
  for (char& c : bytes) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}

std::string length_line(std::size_t length) { return "Content-Length: " + std::to_string(length) + "\r\n"; }

// A 200 as a file server sends it, with `validators` (header lines), its
// body cut after `sent` bytes when that is less than the whole.
std::string whole_answer(const std::string& picture, std::string_view validators, std::size_t sent) {
  return "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nAccept-Ranges: bytes\r\n" + std::string(validators) +
         length_line(picture.size()) + "Connection: close\r\n\r\n" + picture.substr(0, sent);
}

// The 206 of `picture` from byte `from` on, as a file server sends it.
std::string rest_answer(const std::string& picture, std::size_t from, std::string_view validators) {
  return "HTTP/1.1 206 Partial Content\r\nContent-Type: image/jpeg\r\n" + std::string(validators) +
         "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(picture.size() - 1) + "/" +
         std::to_string(picture.size()) + "\r\n" + length_line(picture.size() - from) + "Connection: close\r\n\r\n" +
         picture.substr(from);
}

// The first byte of a "Range: bytes=N-" line; nullopt without one.
std::optional<std::size_t> range_start(const ReceivedRequest& request) {
  const std::optional<std::string> range = request.header("Range");
  if (!range || range->rfind("bytes=", 0) != 0) return std::nullopt;
  return std::stoul(range->substr(6));
}

std::vector<std::string> picture_header_lines(int port) {
  return {
      "Host: 127.0.0.1:" + std::to_string(port),
      "Accept: */*",
      "Accept-Language: zh-cn",
      "Accept-Encoding: gzip, deflate",
      "User-Agent: Mozilla/4.0(compatible; MSIE 6.0; Windows NT 5.0; MyIE2; .NET CLR 1.1.4322)",
      "Referer: http://127.0.0.1",
      "Cache-Control: no-cache",
      "Pragma: no-cache",
  };
}

// One request into the open file, as the photo worker makes it: what was
// told written gathers in `written`, and starts afresh when the file is
// emptied.
struct Attempt {
  PictureAnswer answer;
  std::vector<std::pair<std::int32_t, std::int32_t>> progress;  // total, received
  int emptied = 0;
};

Attempt attempt(const std::string& url, int fd, std::string& written, std::optional<PictureResume> resume,
                const PictureRequestLimits& limits = {}, std::function<bool()> cut = {}) {
  Attempt result;
  PictureRequest request{
      .url = url,
      .limits = limits,
      .cut = std::move(cut),
      .progress = [&](std::int32_t total, std::int32_t received, std::int32_t,
                      std::int32_t) { result.progress.emplace_back(total, received); },
      .file = PictureFile{.fd = fd,
                          .written = [&written](std::string_view bytes) { written += bytes; },
                          .emptied =
                              [&] {
                                written.clear();
                                ++result.emptied;
                              }},
      .resume = std::move(resume),
  };
  result.answer = request_picture(request);
  return result;
}

class PictureResumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.clear_proxies();
    path_ = dir_.path() / ".00001.jpg.abcdefgh.part";
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override { ::close(fd_); }
  // The file as an earlier request left it: `bytes`, the descriptor at their end.
  void hold(std::string_view bytes) {
    ASSERT_EQ(::ftruncate(fd_, 0), 0);
    ASSERT_EQ(::lseek(fd_, 0, SEEK_SET), 0);
    ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  EnvGuard env_;
  TempDir dir_;
  std::filesystem::path path_;
  int fd_ = -1;
};

// A picture cut at 80 % is continued from its 80th percent: the second request
// asks for the rest alone, naming the picture by its validator, and the file
// and the bytes told written are the whole picture. The first request's lines
// are the usual ones, byte for byte; the range lines come after them. The
// progress tells the whole picture, never past it.
TEST_F(PictureResumeTest, ACutPictureIsContinuedFromWhereItBrokeOff) {
  struct Case {
    const char* name;
    std::string validators;  // of the first answer and of the 206
    std::string validator;   // what If-Range names
    bool by_etag;
  };
  const std::string last_modified = std::string("Last-Modified: ") + modified + "\r\n";
  const Case cases[] = {
      {"a strong entity tag", std::string("ETag: ") + etag + "\r\n" + last_modified, etag, true},
      {"a date alone", last_modified, modified, false},
      {"a weak tag and a date", "ETag: W/\"weak\"\r\n" + last_modified, modified, false},
  };
  const std::string picture = noise(100000, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hold("");
    RawHttpServer server([&](const ReceivedRequest& request, Reply& reply) {
      const std::optional<std::size_t> from = range_start(request);
      reply.send(from ? rest_answer(picture, *from, c.validators) : whole_answer(picture, c.validators, 80000));
    });
    std::string written;
    const Attempt first = attempt(server.url("/big.jpg"), fd_, written, std::nullopt);
    EXPECT_EQ(first.answer.failure, FailureCause::broken_off);
    ASSERT_TRUE(first.answer.resume_point);
    EXPECT_EQ(first.answer.resume_point->offset, 80000u);
    EXPECT_EQ(first.answer.resume_point->length, picture.size());
    EXPECT_EQ(first.answer.resume_point->validator, c.validator);
    EXPECT_EQ(first.answer.resume_point->validator_is_etag, c.by_etag);

    const Attempt second = attempt(server.url("/big.jpg"), fd_, written, first.answer.resume_point);
    EXPECT_TRUE(second.answer.whole);
    EXPECT_EQ(second.answer.status, 206);
    EXPECT_EQ(second.answer.resumed_from, 80000u);
    EXPECT_EQ(second.answer.received, 20000u) << "only the rest crossed the wire";
    EXPECT_EQ(second.emptied, 0);
    EXPECT_FALSE(second.answer.resume_point);
    EXPECT_TRUE(read_file(path_) == picture) << read_file(path_).size() << " bytes in the file";
    EXPECT_TRUE(written == picture) << written.size() << " bytes told";

    const std::vector<ReceivedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header_lines(), picture_header_lines(server.port())) << requests[0].head;
    std::vector<std::string> ranged = picture_header_lines(server.port());
    ranged.push_back("Range: bytes=80000-");
    ranged.push_back("If-Range: " + c.validator);
    EXPECT_EQ(requests[1].request_line(), requests[0].request_line());
    EXPECT_EQ(requests[1].header_lines(), ranged) << requests[1].head;

    ASSERT_FALSE(second.progress.empty());
    EXPECT_GT(second.progress.front().second, 80000);
    EXPECT_EQ(second.progress.back().second, 100000);
    for (std::size_t i = 0; i < second.progress.size(); ++i) {
      EXPECT_EQ(second.progress[i].first, 100000);
      EXPECT_LE(second.progress[i].second, 100000);
      if (i > 0) {
        EXPECT_GT(second.progress[i].second, second.progress[i - 1].second);
      }
    }
  }
}

// An answer to the ranged request that is not exactly the rest of the picture
// the file starts never lands after its bytes: the file is emptied and holds
// the whole picture the server has now, in one request when the answer is a
// whole picture, else with one more request, without range lines. Every
// pass starts from the first 60000 bytes of the old picture.
TEST_F(PictureResumeTest, AnAnswerThatDoesNotContinueThePictureStartsOver) {
  const std::string old_picture = noise(90000, 1);
  const std::string picture = noise(90000, 2);  // what the server holds now
  const std::string tag = std::string("ETag: ") + etag + "\r\n";
  // A 206 of `picture` from `from` on, saying `range`, with the picture's
  // entity tag unless `extra` names another.
  const auto partial = [&](std::string range, std::string extra, std::size_t from) {
    const std::string validator = extra.rfind("ETag:", 0) == 0 ? "" : tag;
    return "HTTP/1.1 206 Partial Content\r\n" + validator + extra +
           (range.empty() ? "" : "Content-Range: " + range + "\r\n") + length_line(picture.size() - from) +
           "Connection: close\r\n\r\n" + picture.substr(from);
  };
  struct Case {
    const char* name;
    std::string ranged_answer;
    std::size_t requests;
  };
  const Case cases[] = {
      {"a 200: the picture changed, or ranges are ignored", whole_answer(picture, tag, picture.size()), 1},
      {"a 206 from another byte", partial("bytes 50000-89999/90000", "", 50000), 2},
      {"a 206 of a picture of another length", partial("bytes 60000-89999/95000", "", 60000), 2},
      {"a 206 that stops short of the end", partial("bytes 60000-89998/90000", "", 60000), 2},
      {"a 206 with another entity tag", partial("bytes 60000-89999/90000", "ETag: \"other\"\r\n", 60000), 2},
      {"a 206 without a Content-Range", partial("", "", 60000), 2},
      {"a 206 with an unreadable Content-Range", partial("bytes 60000-89999/*x", "", 60000), 2},
      {"a 206 of several ranges", partial("bytes 60000-60001/90000, 60002-89999/90000", "", 60000), 2},
      {"a compressed 206", partial("bytes 60000-89999/90000", "Content-Encoding: gzip\r\n", 60000), 2},
      {"a 206 whose length says otherwise",
       "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 60000-89999/90000\r\n" + length_line(100) +
           "Connection: close\r\n\r\n" + picture.substr(60000, 100),
       2},
      {"a 200 that names a range",
       "HTTP/1.1 200 OK\r\nContent-Range: bytes 60000-89999/90000\r\n" + length_line(30000) + "\r\n" +
           picture.substr(60000),
       2},
      {"a 416", "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */90000\r\nContent-Length: 0\r\n\r\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawHttpServer server([&](const ReceivedRequest& request, Reply& reply) {
      reply.send(range_start(request) ? c.ranged_answer : whole_answer(picture, tag, picture.size()));
    });
    hold(std::string_view(old_picture).substr(0, 60000));
    std::string written = old_picture.substr(0, 60000);
    const Attempt again =
        attempt(server.url("/p.jpg"), fd_, written,
                PictureResume{.offset = 60000, .length = 90000, .validator = etag, .validator_is_etag = true});
    EXPECT_TRUE(again.answer.whole);
    EXPECT_EQ(again.answer.resumed_from, 0u);
    EXPECT_EQ(again.emptied, 1);
    EXPECT_TRUE(read_file(path_) == picture) << read_file(path_).size() << " bytes in the file";
    EXPECT_TRUE(written == picture) << written.size() << " bytes told";
    const std::vector<ReceivedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), c.requests);
    EXPECT_EQ(requests[0].header("Range"), "bytes=60000-");
    if (c.requests == 2) {
      EXPECT_EQ(requests[1].header_lines(), picture_header_lines(server.port())) << requests[1].head;
    }
    for (const auto& [total, received] : again.progress) EXPECT_LE(received, total);
  }
}

// An error answer to the ranged request, a refusal for now, or no answer at
// all leaves the file as it was: nothing of an error page lands after the
// picture's start, and the next request may still ask for the same rest.
TEST_F(PictureResumeTest, AnErrorOrNoAnswerLeavesTheFileForALaterRequest) {
  RawHttpServer server([](const ReceivedRequest& request, Reply& reply) {
    const std::string line = request.request_line();
    if (line.find("/gone") != std::string::npos) reply.send(testing::http_answer(404, "gone"));
    if (line.find("/busy") != std::string::npos) reply.send(testing::http_answer(503, "busy", "Retry-After: 7\r\n"));
  });
  struct Case {
    std::string url;
    bool answered;
    int status;
    std::optional<std::chrono::seconds> retry_after;
  };
  const Case cases[] = {
      {server.url("/gone"), true, 404, std::nullopt},
      {server.url("/busy"), true, 503, 7s},
      {"http://127.0.0.1:" + std::to_string(testing::closed_loopback_port()) + "/p.jpg", false, 0, std::nullopt},
  };
  const std::string start = noise(30000, 1);
  const PictureResume resume{.offset = 30000, .length = 50000, .validator = etag, .validator_is_etag = true};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    hold(start);
    std::string written = start;
    const Attempt again = attempt(c.url, fd_, written, resume);
    EXPECT_FALSE(again.answer.whole);
    EXPECT_EQ(again.answer.answered, c.answered);
    EXPECT_EQ(again.answer.status, c.status);
    EXPECT_EQ(again.answer.retry_after, c.retry_after);
    EXPECT_EQ(again.emptied, 0);
    EXPECT_TRUE(read_file(path_) == start) << read_file(path_).size() << " bytes in the file";
    EXPECT_TRUE(written == start);
    ASSERT_TRUE(again.answer.resume_point);
    EXPECT_EQ(again.answer.resume_point->offset, 30000u);
    EXPECT_EQ(again.answer.resume_point->validator, etag);
  }
}

// A file whose descriptor does not stand where the picture broke off is not
// continued: no range is asked, and the file is emptied for the whole picture.
TEST_F(PictureResumeTest, AFileNotWhereThePictureBrokeOffIsNotContinued) {
  const std::string picture = noise(40000, 3);
  RawHttpServer server([&](const ReceivedRequest&, Reply& reply) {
    reply.send(whole_answer(picture, std::string("ETag: ") + etag + "\r\n", picture.size()));
  });
  hold(std::string_view(picture).substr(0, 10000));
  std::string written = picture.substr(0, 10000);
  const Attempt again =
      attempt(server.url("/p.jpg"), fd_, written,
              PictureResume{.offset = 20000, .length = 40000, .validator = etag, .validator_is_etag = true});
  EXPECT_TRUE(again.answer.whole);
  EXPECT_EQ(again.emptied, 1);
  EXPECT_TRUE(read_file(path_) == picture);
  EXPECT_TRUE(written == picture);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header_lines(), picture_header_lines(server.port()));
}

// Which cut answers a later request may continue: a plain 200 of a declared
// length that offers byte ranges and names the picture by a validator, cut
// after some bytes by the server or by a limit; not a stop by the user, a
// compressed or unframed body, nor one that cannot name its picture.
TEST_F(PictureResumeTest, OnlyAPlainCutAnswerThatOffersRangesCanBeContinued) {
  const std::string picture = noise(60000, 4);
  const std::string tag = std::string("ETag: ") + etag + "\r\n";
  const std::string gzipped = demo::compressed(picture, 31);
  struct Case {
    const char* name;
    std::string head;    // the answer's head, blank line included
    std::string body;    // sent, then the connection closes (or stalls)
    bool stall = false;  // the server goes silent instead of closing
    bool stop = false;   // the user stops the download meanwhile
    FailureCause failure;
    std::optional<std::uint64_t> offset;  // where a later request may continue
  };
  const auto head = [&](std::string lines) {
    return "HTTP/1.1 200 OK\r\n" + lines + length_line(picture.size()) + "\r\n";
  };
  const std::string part = picture.substr(0, 25000);
  const Case cases[] = {
      {"closed part-way", head("Accept-Ranges: bytes\r\n" + tag), part, false, false, FailureCause::broken_off, 25000},
      {"gone silent part-way", head("Accept-Ranges: bytes\r\n" + tag), part, true, false, FailureCause::stalled, 25000},
      {"stopped by the user", head("Accept-Ranges: bytes\r\n" + tag), part, true, true, FailureCause::stopped,
       std::nullopt},
      {"no byte before the cut", head("Accept-Ranges: bytes\r\n" + tag), "", false, false, FailureCause::broken_off,
       std::nullopt},
      {"no Accept-Ranges", head(tag), part, false, false, FailureCause::broken_off, std::nullopt},
      {"ranges refused", head("Accept-Ranges: none\r\n" + tag), part, false, false, FailureCause::broken_off,
       std::nullopt},
      {"no validator", head("Accept-Ranges: bytes\r\n"), part, false, false, FailureCause::broken_off, std::nullopt},
      {"a weak tag alone", head("Accept-Ranges: bytes\r\nETag: W/\"w\"\r\n"), part, false, false,
       FailureCause::broken_off, std::nullopt},
      {"compressed", head("Accept-Ranges: bytes\r\nContent-Encoding: gzip\r\n" + tag), gzipped.substr(0, 25000), false,
       false, FailureCause::broken_off, std::nullopt},
      {"chunked, without a length",
       "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\n" + tag + "Transfer-Encoding: chunked\r\n\r\n",
       testing::chunked_body({part}, true), false, false, FailureCause::broken_off, std::nullopt},
      {"an error status", "HTTP/1.1 500 Oops\r\nAccept-Ranges: bytes\r\n" + tag + length_line(picture.size()) + "\r\n",
       part, false, false, FailureCause::error_status, std::nullopt},
  };
  PictureRequestLimits limits;
  limits.idle = 400ms;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hold("");
    RawHttpServer server([&](const ReceivedRequest&, Reply& reply) {
      reply.send(c.head + c.body);
      if (c.stall) reply.stall();
    });
    std::string written;
    const Attempt cut =
        attempt(server.url("/p.jpg"), fd_, written, std::nullopt, limits, [stop = c.stop] { return stop; });
    EXPECT_EQ(cut.answer.failure, c.failure);
    ASSERT_EQ(cut.answer.resume_point.has_value(), c.offset.has_value());
    if (!c.offset) continue;
    EXPECT_EQ(cut.answer.resume_point->offset, *c.offset);
    EXPECT_EQ(cut.answer.resume_point->length, picture.size());
    EXPECT_EQ(read_file(path_).size(), *c.offset);
  }
}

// A continued answer cut again can be continued again, from the new end.
TEST_F(PictureResumeTest, AContinuedAnswerCutAgainIsContinuedFromItsNewEnd) {
  const std::string picture = noise(90000, 5);
  const std::string tag = std::string("ETag: ") + etag + "\r\n";
  RawHttpServer server([&](const ReceivedRequest& request, Reply& reply) {
    const std::optional<std::size_t> from = range_start(request);
    if (!from) return void(reply.send(whole_answer(picture, tag, 30000)));
    const std::string rest = rest_answer(picture, *from, tag);
    // The first continuation is cut after 20000 bytes of its body.
    reply.send(*from == 30000 ? rest.substr(0, rest.size() - (picture.size() - *from) + 20000) : rest);
  });
  std::string written;
  std::optional<PictureResume> resume;
  std::vector<std::uint64_t> offsets;
  for (int i = 0; i < 3; ++i) {
    const Attempt a = attempt(server.url("/p.jpg"), fd_, written, resume);
    offsets.push_back(a.answer.resumed_from);
    resume = a.answer.resume_point;
    if (a.answer.whole) break;
  }
  EXPECT_EQ(offsets, (std::vector<std::uint64_t>{0, 30000, 50000}));
  EXPECT_TRUE(read_file(path_) == picture);
  EXPECT_TRUE(written == picture);
}

}  // namespace
}  // namespace velmora
