/*
 * Reads an HTTP answer's raw header block line by line into a ResponseHead, starting afresh at
 * each status line so that only the last answer counts, and then judges the result.
 * parse_response_head uses read_status for status lines, lists_token for headers that hold
 * comma-separated lists, and read_length for Content-Length. judge_answer decides from the status,
 * the status-line flag and the body alone. Neither function keeps any state.
 */
#include "web/response_head.h"

#include "text/blanks.h"
#include "text/gbk_text.h"
#include "web/decimal_number.h"

namespace velmora {
namespace {

// A plain decimal number that fits 64 bits; nullopt otherwise.
std::optional<std::uint64_t> read_length(std::string_view text) {
  // At most 19 digits always fits in 64 bits, since 10^19 - 1 is below 2^64, so no overflow check
  // is needed. The digit-count check below rejects signs, inner blanks and trailing text.
  if (text.empty() || text.size() > 19) return std::nullopt;
  const LeadingDecimal number = read_leading_decimal(text);
  if (number.digits != text.size()) return std::nullopt;
  return number.value;
}

// "HTTP/1.1 200 OK" -> 200; 0 when the line has no three-digit code.
int read_status(std::string_view line) {
  std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  // Only three characters are read here. "HTTP/1.1 2000" reads 200, and the check on the fourth
  // character then turns it into 0. "HTTP/1.1 404" with nothing after it passes.
  const LeadingDecimal code = read_leading_decimal(line.substr(space + 1, 3));
  if (code.digits != 3) return 0;
  if (line.size() > space + 4 && line[space + 4] != ' ' && line[space + 4] != '\r') return 0;
  return static_cast<int>(code.value);
}

// Whether a comma-separated list of tokens (a Transfer-Encoding's codings, an
// Accept-Ranges' units) names `token`, in lower case, in any letter case.
bool lists_token(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    const std::size_t comma = value.find(',');
    // When there is no comma, substr with npos takes the whole remainder, so the last item is
    // checked too: "gzip, Chunked" matches on its second item.
    if (ascii_lower(trim_blanks(value.substr(0, comma))) == token) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

ResponseHead parse_response_head(std::string_view raw_headers) {
  ResponseHead head;
  std::size_t position = 0;
  while (position < raw_headers.size()) {
    std::size_t end = raw_headers.find('\n', position);
    if (end == std::string_view::npos) end = raw_headers.size();
    std::string_view line = raw_headers.substr(position, end - position);
    // When the last line has no newline, end is the block's size, so position goes one past it and
    // the loop ends.
    position = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
      // A new answer begins: what the earlier one said no longer counts.
      head = ResponseHead{};
      head.has_status_line = true;
      head.status = read_status(line);
      continue;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name = ascii_lower(trim_blanks(line.substr(0, colon)));
    const std::string_view value = trim_blanks(line.substr(colon + 1));
    if (name == "content-encoding") {
      if (!head.content_encoding.empty()) head.content_encoding += ",";
      head.content_encoding += value;
      continue;
    }
    if (name == "transfer-encoding") head.chunked = head.chunked || lists_token(value, "chunked");
    if (name == "accept-ranges") head.accepts_byte_ranges = head.accepts_byte_ranges || lists_token(value, "bytes");
    if (name == "etag" && !head.etag) head.etag = std::string(value);
    if (name == "last-modified" && !head.last_modified) head.last_modified = std::string(value);
    if (name == "content-range" && !head.content_range) head.content_range = std::string(value);
    if (name == "location") head.has_location = true;
    if (name == "retry-after" && !head.retry_after) head.retry_after = std::string(value);
    if (name == "date" && !head.date) head.date = std::string(value);
    if (name == "content-type" && head.content_type.empty()) head.content_type = std::string(value);
    if (name != "content-length") continue;
    std::optional<std::uint64_t> length = read_length(value);
    // A repeated Content-Length equal to the first is accepted. An unreadable or differing one
    // sets the flag, which no later line clears, and leaves any earlier length in place.
    if (!length || (head.declared_length && *head.declared_length != *length)) {
      head.length_unreadable = true;
      continue;
    }
    head.declared_length = length;
  }
  return head;
}

AnswerVerdict judge_answer(const ResponseHead& head, std::string_view body) {
  // An unreadable status line still sets has_status_line, so it gives error_status, not no_answer.
  // A body with no status line also gives error_status, through its status of 0.
  if (head.status == 0 && !head.has_status_line && body.empty()) return AnswerVerdict::no_answer;
  if (head.status < 200 || head.status > 299 || head.status == 206) return AnswerVerdict::error_status;
  return AnswerVerdict::good;
}

}  // namespace velmora
