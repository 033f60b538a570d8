#include "web/picture_body.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string_view>

#include "web/picture_kind.h"
#include "web/whole_writes.h"

namespace velmora {
namespace {

// Progress is told per block of this size at most, whatever the size of the
// reads underneath.
constexpr std::size_t block_size = 5120;

}  // namespace

PictureBody::PictureBody(const PictureFile& file, const ProgressCallback& progress, std::int32_t user_value,
                         std::uint64_t max_bytes)
    : file_(file), progress_(progress), user_value_(user_value), max_bytes_(max_bytes) {}

void PictureBody::continue_from(std::uint64_t offset, std::uint64_t whole_length) {
  offset_ = offset;
  whole_length_ = whole_length;
}

// Drops what the file holds and writes it from its start again; its listener
// hears that what it was told no longer counts.
bool PictureBody::empty_file() {
  if (::ftruncate(file_.fd, 0) != 0 || ::lseek(file_.fd, 0, SEEK_SET) != 0) {
    file_failed_ = true;
    file_error_ = errno;
    return false;
  }
  if (!file_.emptied) return true;
  try {
    file_.emptied();
    return true;
  } catch (...) {
    file_failed_ = true;
    file_error_ = ENOMEM;
    return false;
  }
}

bool PictureBody::begin(const ResponseHead& head) {
  start_ = std::chrono::steady_clock::now();
  if (file_.fd < 0) {
    file_failed_ = true;
    file_error_ = EBADF;
    return false;
  }
  if ((file_.empty_when_answered || empty_first_) && !empty_file()) return false;
  // A continued body counts the bytes already in the file: the progress shows
  // the whole picture, and the cap is on the whole file. Whatever is judged
  // of a picture's first bytes is judged of a body that starts at byte 0
  // (offset_ 0): a continued body is the rest of a picture whose first bytes
  // were judged when they came.
  const std::optional<std::uint64_t> whole =
      offset_ > 0 ? std::optional<std::uint64_t>(whole_length_) : head.declared_length;
  if (whole && *whole <= INT32_MAX) total_ = static_cast<std::int32_t>(*whole);
  max_bytes_ = offset_ < max_bytes_ ? max_bytes_ - offset_ : 0;
  if (offset_ > 0 && whole_length_ - offset_ > max_bytes_) {
    too_large_ = true;
    return false;
  }
  media_type_ = media_type_of(head.content_type);
  // Only a successful answer that starts the picture could be taken for
  // it; an error page is the error status's to tell, and a continued body
  // is the rest of a picture already judged.
  judged_ = head.status < 200 || head.status > 299 || offset_ > 0;
  if (head.declared_length && *head.declared_length > max_bytes_) {
    // Not worth a byte: the file stays empty.
    too_large_ = true;
    return false;
  }
  const std::optional<http::ContentCoding> coding = http::content_coding(head.content_encoding);
  if (!coding) {
    // Kept as it came, but it is not the picture.
    undecodable_ = true;
  } else if (*coding != http::ContentCoding::identity) {
    decoder_.emplace(*coding, [this](const char* data, std::size_t size) {
      // Counted on what the body decodes to: a few MB of gzip can inflate
      // to many GB.
      if (size > max_bytes_ - stored_) {
        too_large_ = true;
        return false;
      }
      return judge_then_write(data, size);
    });
  }
  return true;
}

// Plain writes reach the system at once, so a process that is killed leaves
// every block written so far in the file. False when a byte could not be
// written; the rest is not tried again. Only bytes that reached the file are
// told to the caller's listener.
bool PictureBody::write(const char* data, std::size_t size) {
  if (!write_all(file_.fd, std::string_view(data, size))) {
    write_failed_ = true;
    file_error_ = errno;
    return false;
  }
  stored_ += size;
  if (!file_.written) return true;
  try {
    file_.written(std::string_view(data, size));
    return true;
  } catch (...) {
    // The listener could not take them (out of memory): what it made of the
    // file so far is of no use, so the file is not either.
    write_failed_ = true;
    file_error_ = ENOMEM;
    return false;
  }
}

// Holds a successful answer's first bytes until they can be judged, then
// writes them and everything after: nothing that is plainly not a picture
// ever reaches the file. False when the body is not a picture or could not
// be written.
bool PictureBody::judge_then_write(const char* data, std::size_t size) {
  if (judged_) return write(data, size);
  const std::size_t wanted = judged_prefix_bytes - held_.size();
  const std::size_t taken = std::min(wanted, size);
  held_.append(data, taken);
  if (held_.size() < judged_prefix_bytes) return true;
  return judge_held() && (taken == size || write(data + taken, size - taken));
}

// Judges the bytes held so far and, when they may be a picture, writes them.
bool PictureBody::judge_held() {
  judged_ = true;
  if (plainly_not_a_picture(media_type_, held_)) {
    not_a_picture_ = true;
    return false;
  }
  const std::string held = std::move(held_);
  held_.clear();
  return held.empty() || write(held.data(), held.size());
}

// Hands bytes of the body to the file as they came, all of them at once:
// decoded on the way when the answer is compressed, else in one write, which
// keeps the transfer as fast as a plain download.
bool PictureBody::store(const char* data, std::size_t size) {
  if (decoder_) {
    if (!decoder_->feed(std::string_view(data, size)) && !write_failed_ && !too_large_ && !not_a_picture_) {
      undecodable_ = true;
    }
  } else if (size > max_bytes_ - stored_) {
    too_large_ = true;
  } else {
    judge_then_write(data, size);
  }
  return !undecodable_ && !too_large_ && !not_a_picture_;
}

bool PictureBody::take(const char* data, std::size_t size) {
  // The bytes on the wire have the cap too: a compressed body may be larger
  // than what it decodes to.
  arrived_ += size;
  if (arrived_ > max_bytes_) {
    too_large_ = true;
    return false;
  }
  const bool go_on = store(data, size);
  report_whole_blocks(size);
  return go_on;
}

// Tells the body in whole blocks, as a reader that waits for a full block
// would see them: each block the new bytes complete is told; bytes short of
// a block wait for the next ones or for the end (finish), so only the last
// block of a transfer may be shorter. The bytes are stored before they are
// told: an uncompressed file always holds at least the bytes told.
void PictureBody::report_whole_blocks(std::size_t size) {
  unreported_ += size;
  while (unreported_ >= block_size) {
    unreported_ -= block_size;
    received_ += block_size;
    report_progress();
  }
}

void PictureBody::finish() {
  if (!judged_ && !too_large_ && !undecodable_) judge_held();
  if (too_large_ || unreported_ == 0) return;
  received_ += unreported_;
  unreported_ = 0;
  report_progress();
}

void PictureBody::report_progress() {
  if (!progress_) return;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
  std::int32_t elapsed_ms = static_cast<std::int32_t>(std::min<std::int64_t>(elapsed.count(), INT32_MAX));
  if (elapsed_ms == 0) elapsed_ms = 10;
  try {
    progress_(total_, static_cast<std::int32_t>(static_cast<std::uint32_t>(offset_ + received_)), elapsed_ms,
              user_value_);
  } catch (...) {
    // The callback's result is ignored; so is its failure.
  }
}

}  // namespace velmora
