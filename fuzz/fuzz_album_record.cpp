// The album record as a later run reads it from an album folder, where any
// bytes may stand (a damaged disk, a hand edit, a file of another program):
// reading never fails hard, every photo it gives back is one the record can
// hold, and writing what was read and reading it again gives the same record.
// Argument: the record file's bytes.
#include <string>

#include "download/album_record.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<velmora::AlbumRecord> record = velmora::parse_album_record(text);
  if (!record) return 0;
  for (const velmora::RecordedPhoto& photo : record->photos) {
    FUZZ_CHECK(velmora::recordable_file_name(photo.file_name));
    FUZZ_CHECK(velmora::recorded_digest_kind(photo.digest).has_value());
    FUZZ_CHECK(photo.address.find('\0') == std::string::npos);
  }
  FUZZ_CHECK(velmora::recorded_photo_count(*record) <= static_cast<int>(record->photos.size()));

  // What was read survives a rewrite exactly.
  const std::string written = velmora::album_record_text(*record);
  const std::optional<velmora::AlbumRecord> again = velmora::parse_album_record(written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->album == record->album);
  FUZZ_CHECK(again->photos == record->photos);
  return 0;
}
