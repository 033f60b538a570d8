// The reading of an answer's raw header block.
#include "web/response_head.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "web/content_range.h"

namespace velmora {
namespace {

// status 0 stands for no readable status; unreadable says a Content-Length was present but
// refused; status_line defaults to true.
struct HeadCase {
  const char* name;
  std::string raw;
  int status;
  std::optional<std::uint64_t> length;
  bool unreadable;
  bool status_line = true;
};

// A block of several answers, as after a followed redirect or an interim 100, is read as its last
// answer only.
TEST(ParseResponseHead, TakesStatusAndLengthOfTheLastAnswer) {
  // Two different lengths keep the first, 5, yet are flagged unreadable; a garbled status gives 0
  // while the line still counts as a status line and the length is still read; 1024 blanks have no
  // status line at all.
  const HeadCase cases[] = {
      {"plain", "HTTP/1.1 200 OK\r\nContent-Length: 42\r\nServer: x\r\n\r\n", 200, 42, false},
      {"any letter case and blanks", "HTTP/1.1 200 OK\r\ncontent-LENGTH:   7 \t\r\n\r\n", 200, 7, false},
      {"bare line feeds", "HTTP/1.0 200 OK\nContent-Length: 3\n\n", 200, 3, false},
      {"zero length", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 200, 0, false},
      {"no length (chunked)", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", 200, std::nullopt, false},
      {"a redirect followed",
       "HTTP/1.1 302 Found\r\nContent-Length: 5\r\nLocation: /b\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n",
       200, 9, false},
      {"the redirect's length does not carry over",
       "HTTP/1.1 301 Moved\r\nContent-Length: 5\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", 200, std::nullopt, false},
      {"interim answer", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404 Not Found\r\nContent-Length: 12\r\n\r\n", 404, 12,
       false},
      {"version 2 status line", "HTTP/2 503\r\ncontent-length: 1\r\n\r\n", 503, 1, false},
      {"similar header name", "HTTP/1.1 200 OK\r\nX-Content-Length: 5\r\n\r\n", 200, std::nullopt, false},
      {"two equal lengths", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n", 200, 5, false},
      {"two different lengths", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", 200, 5, true},
      {"length with letters", "HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\n", 200, std::nullopt, true},
      {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", 200, std::nullopt, true},
      {"length beyond 64 bits", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n", 200, std::nullopt,
       true},
      {"empty block", "", 0, std::nullopt, false, false},
      {"the block did not fit its buffer", std::string(1024, ' '), 0, std::nullopt, false, false},
      {"garbled status", "HTTP/1.1 2x0 OK\r\nContent-Length: 1\r\n\r\n", 0, 1, false},
      {"status run into its reason", "HTTP/1.1 200OK\r\n\r\n", 0, std::nullopt, false},
      {"header lines without a status line", "Content-Length: 4\r\n\r\n", 0, 4, false, false},
      // The picture request reads its head here too: a status or a length
      // read from leading digits alone would let these pass.
      {"four-digit status", "HTTP/1.1 2000 OK\r\nContent-Length: 1\r\n\r\n", 0, 1, false},
      {"status line without a reason", "HTTP/1.1 204\r\n\r\n", 204, std::nullopt, false},
      {"length of more than 19 digits, leading zeros",
       "HTTP/1.1 200 OK\r\nContent-Length: 00000000000000000012\r\n\r\n", 200, std::nullopt, true},
      {"length list", "HTTP/1.1 200 OK\r\nContent-Length: 5, 5\r\n\r\n", 200, std::nullopt, true},
      {"length with a sign", "HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\n", 200, std::nullopt, true},
  };
  for (const HeadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case is parsed on its own, and all four fields are compared.
    ResponseHead head = parse_response_head(c.raw);
    EXPECT_EQ(head.status, c.status);
    EXPECT_EQ(head.declared_length, c.length);
    // A length of twenty digits is refused even when its value is 12: more than 19 digits make it
    // unreadable, as do signs, lists and trailing letters.
    EXPECT_EQ(head.length_unreadable, c.unreadable);
    EXPECT_EQ(head.has_status_line, c.status_line);
  }
}

// The coding, and what a refusal asks, of the last answer only.
TEST(ParseResponseHead, TakesCodingAndRefusalHeadersOfTheLastAnswer) {
  // The 301's Content-Encoding and Retry-After belong to the redirect and are dropped; only the
  // 429's headers are read.
  ResponseHead head = parse_response_head(
      "HTTP/1.1 301 Moved\r\nContent-Encoding: br\r\nRetry-After: 9\r\n\r\n"
      "HTTP/1.1 429 Too Many Requests\r\ncontent-encoding:  gzip \r\nRetry-After: 2 \r\n"
      "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\nRetry-After: 7\r\nContent-Encoding: x-gzip\r\n\r\n");
  EXPECT_EQ(head.status, 429);
  // The 429's two Content-Encoding lines are trimmed and joined with a comma: " gzip " and
  // "x-gzip" give "gzip,x-gzip".
  EXPECT_EQ(head.content_encoding, "gzip,x-gzip") << "several lines make one list";
  // Of Retry-After 2 and 7 the first is kept, its trailing blank trimmed.
  EXPECT_EQ(head.retry_after, "2") << "the first value counts";
  // The Date value is kept as written, not parsed.
  EXPECT_EQ(head.date, "Sun, 06 Nov 1994 08:49:37 GMT");

  // An answer without these headers leaves the encoding empty and the optional fields without a
  // value.
  head = parse_response_head("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n");
  EXPECT_EQ(head.content_encoding, "");
  EXPECT_FALSE(head.retry_after.has_value());
  EXPECT_FALSE(head.date.has_value());
}

// The framing and the redirect target of the last answer only: what the
// picture request needs to tell a whole body and to follow a redirect.
TEST(ParseResponseHead, TakesChunkingAndLocationOfTheLastAnswer) {
  struct Case {
    const char* name;
    std::string raw;
    bool chunked, has_location;
  };
  // chunked is found as one whole comma-list item, in any letter case and on any Transfer-Encoding
  // line, so x-chunked does not count; only a header named exactly Location sets has_location.
  const Case cases[] = {
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", true, false},
      {"any letter case, in a list", "HTTP/1.1 200 OK\r\ntransfer-encoding: gzip , CHUNKED\r\n\r\n", true, false},
      {"on a second line", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n", true,
       false},
      {"a coding that only contains the word", "HTTP/1.1 200 OK\r\nTransfer-Encoding: x-chunked\r\n\r\n", false, false},
      {"a redirect", "HTTP/1.1 302 Found\r\nlocation: /b.jpg\r\n\r\n", false, true},
      {"the redirect's framing and target do not carry over",
       "HTTP/1.1 302 Found\r\nLocation: /b\r\nTransfer-Encoding: chunked\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", false, false},
      {"similar header name", "HTTP/1.1 301 Moved\r\nContent-Location: /b\r\n\r\n", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ResponseHead head = parse_response_head(c.raw);
    // In the redirect case only the final 200 counts, so both fields are false.
    EXPECT_EQ(head.chunked, c.chunked);
    EXPECT_EQ(head.has_location, c.has_location);
  }
}

// What a resumed picture needs of the answer that broke off: the range unit,
// the validators and the range a partial answer holds.
TEST(ParseResponseHead, TakesRangeAndValidatorHeadersOfTheLastAnswer) {
  struct Case {
    const char* name;
    std::string raw;
    bool ranges;
    // Each holds the header's trimmed value, or no value when the header is absent.
    std::optional<std::string> etag, last_modified, content_range;
  };
  // Accept-Ranges counts only when one list item is bytes in any letter case; none or x-bytes
  // leave it false. Of two ETags the first is kept.
  const Case cases[] = {
      {"all of them",
       "HTTP/1.1 206 Partial Content\r\nAccept-Ranges: bytes\r\nETag: \"5f-1a\"\r\n"
       "Last-Modified: Tue, 01 Dec 2026 10:00:00 GMT\r\nContent-Range: bytes 10-19/20\r\n\r\n",
       true, "\"5f-1a\"", "Tue, 01 Dec 2026 10:00:00 GMT", "bytes 10-19/20"},
      {"any letter case, in a list, blanks around",
       "HTTP/1.1 200 OK\r\naccept-ranges:  none , BYTES \r\netag:  W/\"x\" \r\n\r\n", true, "W/\"x\"", std::nullopt,
       std::nullopt},
      {"ranges refused", "HTTP/1.1 200 OK\r\nAccept-Ranges: none\r\n\r\n", false, std::nullopt, std::nullopt,
       std::nullopt},
      {"a unit that only contains the word", "HTTP/1.1 200 OK\r\nAccept-Ranges: x-bytes\r\n\r\n", false, std::nullopt,
       std::nullopt, std::nullopt},
      {"the first of two validators", "HTTP/1.1 200 OK\r\nETag: \"a\"\r\nETag: \"b\"\r\n\r\n", false, "\"a\"",
       std::nullopt, std::nullopt},
      {"a redirect's headers do not carry over",
       "HTTP/1.1 302 Found\r\nAccept-Ranges: bytes\r\nETag: \"r\"\r\nLocation: /b\r\n\r\nHTTP/1.1 200 OK\r\n\r\n",
       false, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ResponseHead head = parse_response_head(c.raw);
    EXPECT_EQ(head.accepts_byte_ranges, c.ranges);
    EXPECT_EQ(head.etag, c.etag);
    EXPECT_EQ(head.last_modified, c.last_modified);
    EXPECT_EQ(head.content_range, c.content_range);
  }
}

// A resumed picture is continued only on a range named plainly: every other
// form, however close, is refused.
TEST(ParseContentRange, ReadsOnlyTheExactForms) {
  using Bytes = ContentRange::Bytes;
  struct Case {
    const char* name;
    std::string value;
    bool readable;
    std::optional<Bytes> range = std::nullopt;
    std::optional<std::uint64_t> complete_length = std::nullopt;
  };
  const Case cases[] = {
      {"a range of a known whole", "bytes 100-199/200", true, Bytes{100, 199}, 200},
      {"the first byte alone", "bytes 0-0/1", true, Bytes{0, 0}, 1},
      {"a whole of unknown length", "bytes 5-9/*", true, Bytes{5, 9}},
      {"a refused range (416)", "bytes */512", true, std::nullopt, 512},
      {"unit in any letter case, blanks around", "  BYTES\t 1-2/3 ", true, Bytes{1, 2}, 3},
      {"the largest numbers that fit", "bytes 0-9999999999999999998/9999999999999999999", true,
       Bytes{0, 9999999999999999998u}, 9999999999999999999u},
      {"empty", "", false},
      {"unit alone", "bytes", false},
      {"no blank after the unit", "bytes0-1/2", false},
      {"another unit", "items 0-1/2", false},
      {"a unit that starts like it", "bytesx 0-1/2", false},
      {"no unit", "0-1/2", false},
      {"last before first", "bytes 9-5/20", false},
      {"last at the whole's end", "bytes 0-20/20", false},
      {"an empty whole", "bytes */0", true, std::nullopt, 0},
      {"a range of an empty whole", "bytes 0-0/0", false},
      {"nothing known", "bytes */*", false},
      {"a negative first byte", "bytes -5-9/20", false},
      {"a sign", "bytes +5-9/20", false},
      {"blanks inside", "bytes 5 - 9/20", false},
      {"blank before the length", "bytes 5-9/ 20", false},
      {"no last byte", "bytes 5-/20", false},
      {"no length", "bytes 5-9/", false},
      {"no slash", "bytes 5-9", false},
      {"a list of ranges", "bytes 0-1/10, 4-5/10", false},
      {"something after", "bytes 0-1/10x", false},
      {"twenty digits", "bytes 0-1/10000000000000000000", false},
      {"past 64 bits", "bytes 0-1/99999999999999999999999", false},
      {"a fraction", "bytes 0-1.5/10", false},
      {"full-width digits", "bytes \xef\xbc\x91-2/3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<ContentRange> read = parse_content_range(c.value);
    // A wrong readability ends the whole test, as ASSERT returns from the test body; only readable
    // results go on to the field checks.
    ASSERT_EQ(read.has_value(), c.readable);
    if (!read) continue;
    // Whether a range is present must match before its ends are read, so a missing range is never
    // dereferenced.
    ASSERT_EQ(read->range.has_value(), c.range.has_value());
    if (c.range) {
      EXPECT_EQ(read->range->first, c.range->first);
      EXPECT_EQ(read->range->last, c.range->last);
    }
    EXPECT_EQ(read->complete_length, c.complete_length);
  }
}

}  // namespace
}  // namespace velmora
