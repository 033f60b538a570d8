#pragma once
// The body of a picture request's final answer on its way to the caller's
// file: the size cap on the bytes as they came and again as they decode, the
// decoding of a compressed answer, the check that a successful answer is a
// picture at all (web/picture_kind.h), the writes, and the progress told in
// blocks. The picture request (web/picture_request.cpp) feeds it; it knows
// nothing of connections or redirects.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "web/content_decoding.h"
#include "web/picture_request.h"
#include "web/response_head.h"

namespace velmora {

class PictureBody {
 public:
  // `file`, `progress` and the request's limits stay the caller's and must
  // outlive the body.
  PictureBody(const PictureFile& file, const ProgressCallback& progress, std::int32_t user_value,
              std::uint64_t max_bytes);
  PictureBody(const PictureBody&) = delete;
  PictureBody& operator=(const PictureBody&) = delete;

  // Before begin: the body continues a file that holds the picture's first
  // `offset` bytes already, of `whole_length` bytes in all (a resumed 206).
  // The progress and the size cap count those bytes too.
  void continue_from(std::uint64_t offset, std::uint64_t whole_length);
  // Before begin: the file holds bytes of an earlier answer that this one does
  // not continue; they are dropped when it begins.
  void empty_first() { empty_first_ = true; }
  // The final answer's head has come: the file is made ready (emptied when
  // the caller asked, or empty_first, and written from its start then) and
  // the decoder set up for its coding. False when
  // nothing of the body is worth receiving: the file cannot take it
  // (file_failed) or the declared length passes the cap (too_large).
  bool begin(const ResponseHead& head);
  // The next bytes of the body as they came over the wire. False once
  // nothing more is worth receiving: the body passes the cap, as sent or as
  // decoded, or cannot be decoded.
  bool take(const char* data, std::size_t size);
  // The end of the body, or of what arrived of it: a body too short to have
  // been judged yet is judged and written now, and its short last block is
  // told.
  void finish();

  // The progress's total: the declared length, 0 when none or beyond 32 bits.
  std::int32_t total() const { return total_; }
  std::uint64_t stored() const { return stored_; }      // bytes of picture written to the file
  std::uint64_t received() const { return received_; }  // body bytes as they crossed the wire, as told
  bool too_large() const { return too_large_; }
  bool undecodable() const { return undecodable_; }  // a coding not offered, or a body that does not decode
  bool file_failed() const { return file_failed_; }  // the file could not be made ready
  bool write_failed() const { return write_failed_; }
  // A successful answer whose first bytes are plainly not a picture: none of
  // it reached the file.
  bool not_a_picture() const { return not_a_picture_; }
  // The answer's media type as it may be shown ("text/html"); empty when it
  // named none.
  const std::string& media_type() const { return media_type_; }
  int file_error() const { return file_error_; }  // the system's error number of either
  bool compressed() const { return decoder_.has_value(); }
  // A compressed body that reached its own end (a plain one always has).
  bool decoded_to_its_end() const { return !decoder_ || decoder_->complete(); }
  // A compressed body that reached its own end, checked by its checksum.
  bool decoded_to_its_checked_end() const { return decoder_ && decoder_->complete_and_checked(); }

 private:
  bool empty_file();
  bool write(const char* data, std::size_t size);
  bool judge_then_write(const char* data, std::size_t size);
  bool judge_held();
  bool store(const char* data, std::size_t size);
  void report_whole_blocks(std::size_t size);
  void report_progress();

  const PictureFile& file_;
  const ProgressCallback& progress_;
  std::int32_t user_value_;
  std::uint64_t max_bytes_;
  std::chrono::steady_clock::time_point start_;
  std::int32_t total_ = 0;
  std::uint64_t offset_ = 0;  // bytes of the picture in the file before this body
  std::uint64_t whole_length_ = 0;
  bool empty_first_ = false;
  std::optional<http::BodyDecoder> decoder_;  // set when the answer is compressed
  bool too_large_ = false;
  bool undecodable_ = false;
  bool file_failed_ = false;
  bool write_failed_ = false;
  bool not_a_picture_ = false;
  // A successful answer's first bytes wait here, unwritten, until there are
  // enough of them to judge (or the body ends); then `judged_` is set and
  // bytes go straight to the file.
  bool judged_ = true;
  std::string held_;
  std::string media_type_;
  int file_error_ = 0;
  std::uint64_t stored_ = 0;
  std::uint64_t received_ = 0;  // in the blocks told
  std::uint64_t arrived_ = 0;   // the same, counted as they arrive (the block under way included)
  std::size_t unreported_ = 0;  // bytes handed to the file, short of a block to tell
};

}  // namespace velmora
