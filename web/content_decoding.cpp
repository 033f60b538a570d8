#include "web/content_decoding.h"

#include <zlib.h>

#include <vector>

#include "text/blanks.h"
#include "text/gbk_text.h"

namespace velmora::http {
namespace {

// Decoded bytes go to the sink in pieces of at most this size.
constexpr std::size_t output_piece = 64 * 1024;

// The zlib wrapping starts with a header whose low nibble names deflate (8)
// and whose two bytes, read as a big-endian number, are a multiple of 31.
bool is_zlib_header(unsigned char first, unsigned char second) {
  return (first & 0x0F) == 8 && (first >> 4) <= 7 && ((first << 8) | second) % 31 == 0;
}

}  // namespace

std::optional<ContentCoding> content_coding(std::string_view header_value) {
  const std::string value = ascii_lower(trim_blanks(header_value));
  if (value.empty() || value == "identity") return ContentCoding::identity;
  if (value == "gzip" || value == "x-gzip") return ContentCoding::gzip;
  if (value == "deflate") return ContentCoding::deflate;
  return std::nullopt;
}

struct BodyDecoder::Stream {
  z_stream z{};
  bool initialised = false;
  std::vector<unsigned char> output = std::vector<unsigned char>(output_piece);
  ~Stream() {
    if (initialised) inflateEnd(&z);
  }
};

BodyDecoder::BodyDecoder(ContentCoding coding, Sink sink)
    : stream_(std::make_unique<Stream>()), coding_(coding), sink_(std::move(sink)) {}

BodyDecoder::~BodyDecoder() = default;

bool BodyDecoder::start(bool bare_deflate) {
  // 15 + 16: gzip wrapping; 15: zlib wrapping; -15: no wrapping at all.
  const int window_bits = coding_ == ContentCoding::gzip ? 15 + 16 : bare_deflate ? -15 : 15;
  if (inflateInit2(&stream_->z, window_bits) != Z_OK) return false;
  stream_->initialised = true;
  started_ = true;
  checksummed_ = !bare_deflate;
  return true;
}

bool BodyDecoder::feed(std::string_view piece) {
  if (failed_) return false;
  if (!started_ && coding_ == ContentCoding::deflate) {
    // The form of a deflate body is known from its first two bytes only.
    while (head_size_ < head_.size() && !piece.empty()) {
      head_[head_size_++] = static_cast<unsigned char>(piece.front());
      piece.remove_prefix(1);
    }
    if (head_size_ < head_.size()) return true;
    if (!start(!is_zlib_header(head_[0], head_[1]))) return !(failed_ = true);
    stream_->z.next_in = head_.data();
    stream_->z.avail_in = static_cast<uInt>(head_.size());
    if (!inflate_input()) return !(failed_ = true);
  } else if (!started_ && !start(false)) {
    return !(failed_ = true);
  }
  if (piece.empty()) return true;
  stream_->z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
  stream_->z.avail_in = static_cast<uInt>(piece.size());
  if (!inflate_input()) failed_ = true;
  return !failed_;
}

// Inflates everything in z.avail_in, handing each filled piece to the sink.
bool BodyDecoder::inflate_input() {
  z_stream& z = stream_->z;
  while (true) {
    if (ended_) {
      if (z.avail_in == 0) return true;
      // Only gzip may go on, with another member; anything else after the
      // end of the stream is not part of the picture.
      if (coding_ != ContentCoding::gzip || inflateReset(&z) != Z_OK) return false;
      ended_ = false;
    }
    z.next_out = stream_->output.data();
    z.avail_out = static_cast<uInt>(stream_->output.size());
    const int result = inflate(&z, Z_NO_FLUSH);
    const std::size_t produced = stream_->output.size() - z.avail_out;
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) return false;
    if (produced > 0 && !sink_(reinterpret_cast<const char*>(stream_->output.data()), produced)) return false;
    if (result == Z_STREAM_END) {
      ended_ = true;
      continue;
    }
    // Z_BUF_ERROR: no progress was possible, so all input is used up.
    if (result == Z_BUF_ERROR || (z.avail_in == 0 && z.avail_out != 0)) return true;
  }
}

}  // namespace velmora::http
