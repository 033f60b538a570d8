#pragma once
// Reading the raw header block of an HTTP answer as a transfer hands it back:
// status lines and header lines, each ending in CR LF or a bare LF. Pure: no
// network, no library.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// The status and declared length of an answer, read from its raw header
// block. When the block holds several answers (a redirect followed, an
// interim 100), the last one counts: a line that starts with "HTTP/" begins
// an answer and drops what the earlier one said.
//  - status: the three digits after the status line's first blank, when a
//    blank, CR or the line's end follows them; 0 when there is no status line
//    or its code cannot be read that way.
//  - declared_length: the Content-Length (name in any letter case, blanks
//    around the value ignored) when the value is a plain decimal number of at
//    most 19 digits; empty when the last answer declares none.
//  - length_unreadable: the last answer declares a length that is not such a
//    number, or declares two that differ (the first one stays).
//  - has_status_line: the block holds an answer's status line, readable or
//    not. An empty block (nothing came, or a block too large to be handed
//    back) has none.
//  - content_encoding: the Content-Encoding values, several lines joined
//    with ","; empty when the last answer names none.
//  - retry_after, date: the first Retry-After and Date values, blanks
//    around them removed; empty when missing.
//  - chunked: a Transfer-Encoding value names "chunked" (any letter case)
//    among its comma-separated codings, as the transfer itself reads it.
//  - has_location: the last answer has a Location line (a redirect's target,
//    which the transfer resolves).
//  - content_type: the first Content-Type value, blanks around it removed;
//    empty when missing.
//  - accepts_byte_ranges: an Accept-Ranges value names "bytes" (any letter
//    case) among its comma-separated units.
//  - etag, last_modified, content_range: the first ETag, Last-Modified and
//    Content-Range values, blanks around them removed; empty when missing.
//    The Content-Range is read by parse_content_range (web/content_range.h).
struct ResponseHead {
  int status = 0;
  std::optional<std::uint64_t> declared_length;
  bool length_unreadable = false;
  bool has_status_line = false;
  std::string content_encoding;
  std::optional<std::string> retry_after;
  std::optional<std::string> date;
  bool chunked = false;
  bool has_location = false;
  std::string content_type;
  bool accepts_byte_ranges = false;
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;
  std::optional<std::string> content_range;
};
ResponseHead parse_response_head(std::string_view raw_headers);

// Whether an answer is the thing asked for: the one rule for the album list,
// the album pages, the new program and its signature.
//  - no_answer: no status line came and no byte of body (no connection, or a
//    server that closed without a word);
//  - error_status: a status line whose code cannot be read, or any status but
//    2xx; 206 too, since nothing here asks for a piece of anything;
//  - good: anything else. Whether the body is whole, or what the caller
//    wants, is the caller's to check further.
enum class AnswerVerdict { good, no_answer, error_status };
AnswerVerdict judge_answer(const ResponseHead& head, std::string_view body);

}  // namespace velmora
