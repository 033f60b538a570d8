/*
 * Rules for continuing a cut picture, judged from answer heads alone: resume_after_cut turns a cut
 * 200 into the PictureResume that a later request asks with, and is_the_rest checks the 206 that
 * comes back against that same PictureResume.
 */
#include "web/picture_resume.h"

#include "web/content_range.h"

namespace velmora {

// A weak tag begins with W/, so its first character is no quote and it fails here.
bool is_strong_etag(std::string_view tag) { return tag.size() >= 2 && tag.front() == '"' && tag.back() == '"'; }

std::optional<PictureResume> resume_after_cut(const ResponseHead& head, std::uint64_t stored) {
  if (head.status != 200 || !head.accepts_byte_ranges || head.chunked || !head.declared_length) return std::nullopt;
  PictureResume next;
  next.offset = stored;
  next.length = *head.declared_length;
  if (head.etag && is_strong_etag(*head.etag)) {
    next.validator = *head.etag;
    next.validator_is_etag = true;
  } else if (head.last_modified && !head.last_modified->empty()) {
    next.validator = *head.last_modified;
  } else {
    return std::nullopt;
  }
  // Checked once the validator is known: 0 stored bytes leaves nothing to continue, and 5000 of
  // 5000 is already whole.
  if (next.offset == 0 || next.offset >= next.length) return std::nullopt;
  return next;
}

bool is_the_rest(const ResponseHead& head, const PictureResume& resume) {
  if (head.status != 206 || !head.content_range || head.chunked || head.length_unreadable) return false;
  const std::optional<ContentRange> range = parse_content_range(*head.content_range);
  // With offset 1000 and length 5000, only "bytes 1000-4999/5000" passes, as 4999 + 1 = 5000.
  if (!range || !range->range || range->range->first != resume.offset || range->complete_length != resume.length ||
      range->range->last + 1 != resume.length) {
    return false;
  }
  // Here the body must declare 4000 bytes.
  if (head.declared_length != resume.length - resume.offset) return false;
  const std::optional<std::string>& validator = resume.validator_is_etag ? head.etag : head.last_modified;
  // A head that lacks the header of the kept validator's kind still passes.
  return !validator || *validator == resume.validator;
}

}  // namespace velmora
