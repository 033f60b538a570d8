#pragma once
// When a cut picture may be continued, and whether an answer is the rest of
// it: the rules the picture request applies to answer heads, pure, so that
// a table can hold them. Nothing here touches a file or the network.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "web/response_head.h"

namespace velmora {

// Where an earlier request into the same file broke off, and what its answer
// said of the picture: enough to ask for the rest alone.
struct PictureResume {
  std::uint64_t offset = 0;  // bytes of the picture the file holds, from its first
  std::uint64_t length = 0;  // the whole picture's length, as the first answer declared it
  // The If-Range value: the first answer's strong ETag, else its
  // Last-Modified date, as it came.
  std::string validator;
  bool validator_is_etag = false;
  friend bool operator==(const PictureResume&, const PictureResume&) = default;
};

// Whether an entity tag is a strong one: a quoted tag without the weak
// prefix "W/". Only a strong tag vouches for every byte of the picture.
bool is_strong_etag(std::string_view tag);

// Where the rest of a picture may be asked for, after a 200 answer `head`
// was cut with `stored` bytes of it in the file: the answer declared its
// length, was not chunked, offered byte ranges (Accept-Ranges: bytes) and
// named a validator (a strong ETag, else a Last-Modified date), and the
// file holds some but not all of it. nullopt otherwise. Whether the body
// came compressed is the caller's to rule out: a compressed body's file
// offset is not its offset on the wire.
std::optional<PictureResume> resume_after_cut(const ResponseHead& head, std::uint64_t stored);

// Whether `head` is exactly the rest of the picture `resume` describes: a
// 206 of the bytes from the file's end to the picture's last, of the same
// whole length, framed by its length, and with the same validator when it
// names one (the If-Range asked the server to check it; this checks the
// server did). Its content coding is the caller's to check.
bool is_the_rest(const ResponseHead& head, const PictureResume& resume);

}  // namespace velmora
