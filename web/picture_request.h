#pragma once
// The picture request: streams one URL straight into a file, block by block,
// reporting progress after every block. The request offers gzip and deflate;
// a compressed answer is decoded on the way to the file, while the length
// check and the progress count the bytes as they crossed the wire. A caller
// with many pictures to fetch keeps connections open between them
// (KeptConnections). A picture cut part-way can be continued by a later
// request into the same file, which then asks for the rest alone
// (PictureResume).
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "web/failure_cause.h"
#include "web/http_limits.h"
#include "web/kept_connections.h"
#include "web/picture_resume.h"
#include "web/rate_cap.h"

namespace velmora {

// total: the declared Content-Length (0 when none); received: bytes received
// so far, as they came over the wire (compressed, when the answer was);
// elapsed_ms: since the first read (10 when it comes out as 0). A resumed
// picture counts whole: total is the whole picture's length and received
// includes the bytes the file held already.
using ProgressCallback =
    std::function<void(std::int32_t total, std::int32_t received, std::int32_t elapsed_ms, std::int32_t user_value)>;

// A file the caller holds open for writing: the picture's destination. The
// request writes the picture through `fd` from the descriptor's offset on,
// once the final answer has come (nothing of a redirect or of an unreachable
// address reaches it), and never opens, checks or closes it.
struct PictureFile {
  int fd = -1;
  // Set when the file may hold something already (fetch_picture opens an
  // existing file by its path): the request empties it once the final answer
  // has come, before its first byte, so that an address that cannot be
  // reached leaves it as it was. A file made for this picture is empty and
  // needs none of it.
  bool empty_when_answered = false;
  // When set, hears every run of bytes right after it was written, in file
  // order, so that together they are exactly what the file holds; it runs on
  // the transferring thread and must not throw.
  std::function<void(std::string_view bytes)> written;
  // When set, hears that the file was emptied to take a picture from its
  // first byte: what `written` heard before no longer counts.
  std::function<void()> emptied;
};

struct PictureRequest {
  // An http or https address. Redirects are followed to either, except from
  // https down to http (web/tls_trust.h says how a site's TLS is checked).
  std::string url;
  // The Referer line; absent: the address's scheme ("http://" or
  // "https://") and its host. An empty value is sent as an empty header.
  std::optional<std::string> referer;
  PictureRequestLimits limits;
  // Asked from the transferring thread about once a second, also while the
  // server sends nothing; true ends the transfer at once
  // (FailureCause::stopped). Empty: only the limits end it.
  std::function<bool()> cut;
  // The owner's kept connections (an album job's), taken from and given back
  // to; absent: a connection of this request's own. The request on the wire
  // is the same, byte for byte, either way.
  KeptConnections* connections = nullptr;
  // The run's rate cap, shared with every other picture transfer of it:
  // while it is spent, the transfer waits before it reads on. The wait is
  // the program's own, not the server's, so it counts for none of the
  // limits (the idle limit, the speed floor, the time limit), and the cut
  // is asked every quarter second meanwhile. Absent: no cap.
  RateCap* rate_cap = nullptr;
  // Hears the body's progress on the transferring thread. Empty: no
  // progress is told.
  ProgressCallback progress;
  std::int32_t user_value = 0;  // handed to `progress` as it is
  PictureFile file;
  // Set to continue a picture an earlier request broke off
  // (PictureAnswer::resume_point): the file holds its first `offset` bytes,
  // `written` has heard them, and the descriptor stands at their end. The
  // request asks for the rest alone: "Range" and "If-Range" lines after the
  // usual ones. An answer that is not exactly the rest of that very picture
  // never lands after those bytes:
  //  - an error status (a refusal for now included) leaves the file as it
  //    is, its body unread, for a later request;
  //  - a 200 (the range ignored, or the picture changed) empties the file and
  //    is taken as a fresh answer;
  //  - a 206 of other bytes, of another length or with another validator, a
  //    416, or any answer naming a range that is not the rest, empties the
  //    file, and the whole picture is asked for once more within the same
  //    time limit.
  // Ignored, and the file emptied once answered, when the descriptor does not
  // stand at `offset`.
  std::optional<PictureResume> resume;
};

// What a picture request learned about the file it wrote.
struct PictureAnswer {
  // A final answer came (not a redirect followed, nor an interim answer):
  // its head was read whole and the file was ready for its body.
  bool answered = false;
  int status = 0;  // the final answer's status; 0 without one, or when it cannot be read
  // The file holds the whole picture: a 2xx answer whose body arrived whole by
  // its own framing (exactly the declared Content-Length, or a chunked body
  // that ended with its final chunk), at least one byte of picture, decoded
  // without error when it came compressed, every byte written, and the
  // limits kept (size, time, the cut check). A body without a length that
  // ends when the connection closes is whole only when it is a gzip or zlib
  // stream that reached its own end with a good checksum and nothing after
  // it; a plain or bare deflate body cannot be told from one cut off, nor
  // can a body whose declared length is unreadable.
  bool whole = false;
  // How long a 429 (too many requests) or 503 (unavailable) answer asks the
  // client to hold off, by its Retry-After header read against its own Date
  // header (retry_after_wait, web/retry_after.h). Empty for any other answer
  // and when the header is missing or unreadable.
  std::optional<std::chrono::seconds> retry_after;
  // Why the file does not hold the whole picture: none when it does; else
  // stopped, the transfer's causes, error_status, not_a_picture (a
  // successful answer whose first bytes are plainly not a picture, of which
  // nothing reached the file), empty_body, broken_off, undecodable,
  // file_error, too_large, bad_address, a certificate cause or
  // insecure_redirect.
  FailureCause failure = FailureCause::no_answer;
  int file_error = 0;                            // file_error: the system's error number
  std::uint64_t received = 0;                    // this answer's body bytes as they crossed the wire
  std::optional<std::uint64_t> declared_length;  // the answer's Content-Length, when it gave a readable one
  // The answer's media type as it may be shown ("text/html"); empty when it
  // named none (web/picture_kind.h).
  std::string media_type;
  // The answer continued the picture after this many bytes that the file held
  // already (a resumed 206); 0 when the file holds this answer alone.
  std::uint64_t resumed_from = 0;
  // Set when the transfer was cut part-way (broken_off, stalled, too_slow,
  // timed_out) after some bytes of the picture reached the file, and a later
  // request into the same file may ask for the rest alone: the answer was a
  // 200 of a declared length, not compressed, offering byte ranges
  // (Accept-Ranges: bytes) with a validator (a strong ETag or a
  // Last-Modified date), or the 206 that continued such an answer. A
  // compressed body is never continued: where its decoded bytes end says
  // nothing of where the bytes on the wire did. A request that continued a
  // picture and got no answer, or an error status, hands its own resume
  // back: the file is as it was.
  std::optional<PictureResume> resume_point;
  // When the site says the picture last changed: the final answer's
  // Last-Modified date (parse_http_date, web/retry_after.h). Empty when the
  // header is missing or unreadable.
  std::optional<std::chrono::sys_seconds> last_modified;
};

// Runs `request` and tells what came. Nothing is thrown.
PictureAnswer request_picture(const PictureRequest& request);

// The picture request into a file named by its path, with the default limits:
// the file is opened here, then the one request_picture goes out. Returns -1
// when no answer came (URL unreachable, file not creatable; an existing file
// is then left as it was, a missing one is created empty), otherwise the
// declared Content-Length (0 when none, or beyond 32 bits), whether or not
// the whole body arrived. file_path is a native (UTF-8 on Linux) path; a
// link, a file with a second name (a hard link) or anything but a regular
// file there is refused (-1), an existing file is emptied once the answer
// has come.
std::int32_t fetch_picture(const std::string& url, const std::string& file_path, std::int32_t user_value,
                           const ProgressCallback& progress, std::optional<std::string> referer = std::nullopt);

}  // namespace velmora
