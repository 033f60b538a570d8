#pragma once
// Undoing the content coding of an HTTP body (gzip, deflate) while it
// streams: the picture request stores the decoded picture without ever
// holding the whole of it. Internal to web/.
#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace velmora::http {

enum class ContentCoding { identity, gzip, deflate };

// The coding named by a Content-Encoding value ("gzip", "x-gzip", "deflate",
// "identity" or empty, in any letter case, blanks around ignored); nullopt for
// anything else, which includes a list of several codings.
std::optional<ContentCoding> content_coding(std::string_view header_value);

// Decodes one gzip or deflate body fed in pieces. "deflate" is taken with the
// zlib wrapping the standard asks for, or bare, as some servers send it:
// the first two bytes tell which. Consecutive gzip members make one body.
class BodyDecoder {
 public:
  // Receives each piece of decoded bytes; false stops the decoding.
  using Sink = std::function<bool(const char* data, std::size_t size)>;

  // `coding` is gzip or deflate: an identity body needs no decoder.
  BodyDecoder(ContentCoding coding, Sink sink);
  ~BodyDecoder();
  BodyDecoder(const BodyDecoder&) = delete;
  BodyDecoder& operator=(const BodyDecoder&) = delete;

  // Decodes the next piece of the body and hands what comes out to the sink.
  // False, now and for every later call, once the body is found corrupt, has
  // bytes after its end, or the sink refused a piece.
  bool feed(std::string_view piece);
  // True when the body so far is a complete compressed stream.
  bool complete() const { return ended_ && !failed_; }
  // True when it is complete and its end was checked by its own checksum
  // and length (gzip's CRC-32 and size, the zlib wrapping's Adler-32): such
  // a stream proves itself whole without the transfer's framing, while a
  // bare deflate stream has no check and could end early by chance.
  bool complete_and_checked() const { return complete() && checksummed_; }

 private:
  bool start(bool bare_deflate);
  bool inflate_input();

  struct Stream;
  std::unique_ptr<Stream> stream_;
  ContentCoding coding_;
  Sink sink_;
  std::array<unsigned char, 2> head_{};  // the first bytes of a deflate body, until they tell its form
  std::size_t head_size_ = 0;
  bool started_ = false;
  bool ended_ = false;
  bool failed_ = false;
  bool checksummed_ = false;
};

}  // namespace velmora::http
