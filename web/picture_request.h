#pragma once
// The picture request: streams one URL straight into a file, block by block,
// reporting progress after every block. The request offers gzip and deflate;
// a compressed answer is decoded on the way to the file, while the length
// check and the progress count the bytes as they crossed the wire. A caller
// with many pictures to fetch keeps connections open between them
// (KeptConnections).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "web/http_limits.h"
#include "web/kept_connections.h"

namespace velmora {

// total: the declared Content-Length (0 when none); received: bytes received
// so far, as they came over the wire (compressed, when the answer was);
// elapsed_ms: since the first read (10 when it comes out as 0).
using ProgressCallback =
    std::function<void(std::int32_t total, std::int32_t received, std::int32_t elapsed_ms, std::int32_t user_value)>;

// Why a picture request did not leave the whole picture in its file.
enum class PictureFailure {
  none,             // it did: the file holds the whole picture
  bad_address,      // no http or https address the request can go to
  no_answer,        // no connection, or no answer came
  error_status,     // the answer's status is not 2xx (`http_status`)
  stalled,          // no byte for the idle limit
  too_slow,         // fewer bytes than the speed floor over its window
  length_mismatch,  // the body ended before its declared length or last chunk, or had no framing to check
  undecodable,      // a coding not offered, or a compressed body that does not decode to its end
  empty_body,       // a success without a byte of picture
  file_error,       // the file could not be created or written (`file_error`)
  too_large,        // the body, as sent or as decoded, passed the size cap (or declared a length beyond it)
  timed_out,        // the attempt ran past its overall time cap
  stopped,          // the caller's cut check asked for the end
};

// What one fetch_picture call learned about the file it wrote.
struct PictureOutcome {
  int http_status = 0;  // the final answer's status; 0 when there was no answer
  // The file holds the whole picture: a 2xx answer whose body arrived whole by
  // its own framing (exactly the declared Content-Length, or a chunked body
  // that ended with its final chunk), at least one byte of picture, decoded
  // without error when it came compressed, every byte written, and the
  // limits kept (size, time, the cut check). A body without a length that
  // ends when the connection closes is whole only when it is a gzip or zlib
  // stream that reached its own end with a good checksum and nothing after
  // it; a plain or bare deflate body cannot be told from one cut off.
  bool whole = false;
  // How long a 429 (too many requests) or 503 (unavailable) answer asks the
  // client to hold off, by its Retry-After header read against its own Date
  // header (retry_after_wait, web/retry_after.h). Empty for any other answer
  // and when the header is missing or unreadable.
  std::optional<std::chrono::seconds> retry_after;
  PictureFailure failure = PictureFailure::no_answer;
  int file_error = 0;                            // file_error: the system's error number
  std::uint64_t received = 0;                    // body bytes as they crossed the wire
  std::optional<std::uint64_t> declared_length;  // the answer's Content-Length, when it gave one
};

// Returns -1 when nothing was transferred (URL unreachable, file not
// creatable; the file is then left untouched), otherwise the declared
// Content-Length (0 when none), whether or not the whole body arrived.
// file_path is a native (UTF-8 on Linux) path; a link, a file with a second
// name (a hard link) or anything but a regular file there is refused (-1),
// an existing file is emptied. `outcome`,
// when given, is filled in on every return.
std::int32_t fetch_picture(const std::string& url, const std::string& file_path, std::int32_t user_value,
                           const ProgressCallback& progress, std::optional<std::string> referer = std::nullopt,
                           PictureOutcome* outcome = nullptr);

// Asked from the transferring thread about once a second, also while the
// server sends nothing; true ends the transfer at once (PictureFailure::stopped).
using CutCheck = std::function<bool()>;

// The same request with limits of the caller's (tests shorten them), and a
// cut check: a stopped download ends its transfers with it.
std::int32_t fetch_picture_with_limits(const std::string& url, const std::string& file_path, std::int32_t user_value,
                                       const ProgressCallback& progress, const std::optional<std::string>& referer,
                                       PictureOutcome* outcome, const PictureRequestLimits& limits,
                                       const CutCheck& cut = {});

// A file the caller has just created, empty, and holds open for writing: the
// picture's destination when the caller made the file itself and wants no
// second open of it. The request writes the picture through `fd` from the
// descriptor's offset on, and never opens, truncates, checks or closes it.
// `written`, when set, hears every run of bytes right after it was written,
// in file order, so that together they are exactly what the file holds; it
// runs on the transferring thread and must not throw.
struct PictureFile {
  int fd = -1;
  std::function<void(std::string_view bytes)> written;
};

// The picture request into the caller's open file, on a connection taken from
// `connections` when given (else a new one for this request alone). Returns,
// reports and fills in `outcome` as fetch_picture_with_limits does; the file
// is written only once the final answer has come, and nothing of a redirect
// or of an unreachable address reaches it. The request on the wire is the
// same, byte for byte, whether the connection is new or kept.
std::int32_t fetch_picture_into(const std::string& url, const PictureFile& file, std::int32_t user_value,
                                const ProgressCallback& progress, const std::optional<std::string>& referer,
                                PictureOutcome* outcome, const PictureRequestLimits& limits, const CutCheck& cut = {},
                                KeptConnections* connections = nullptr);

}  // namespace velmora
