#pragma once
// The album record: a small file in each album folder listing the photos the
// program saved there, with the address each came from and the size and
// digest of the file it made. A later download of the same album into the
// same folder reads it to fetch only the photos still missing, instead of
// saving every photo again under a "-001" name.
//
// The file is line-based text, every line ending in "\n":
//   velmora album record 2
//   album <TAB> site user <TAB> album number
//   photo <TAB> address <TAB> file name <TAB> size <TAB> digest   (one for each photo)
// The first line names the format and its version. Text fields (site user,
// address, file name) are written byte for byte, except that every byte below
// 0x21 (tab, line breaks, blank, the other control bytes), 0x7f and "%" are
// written as "%" and two upper-case hex digits; so any byte string, GBK or
// UTF-8 or neither, comes back exactly, and no field holds a tab or a line
// break. The album number is a decimal with "-" in front when negative, the
// size a decimal, the digest its kind and its value in lower-case hex digits:
// "xxh128:" and 32 digits (the 128-bit XXH3, high half first), or "sha256:"
// and 64 (SHA-256, for photos recorded by version 1).
//
// The digest tells whether a file is still the one the program saved: a
// change by hand, a cut-short copy or a damaged disk, not a forgery. So the
// photos are recorded with XXH3, which costs a saved photo a tenth of what
// SHA-256 did. Version 1 records (the same lines, with 64 bare hex digits of
// SHA-256) are still read, their digests named "sha256:", and kept as they
// are when the record is written again, now as version 2.
//
// Photo lines are only ever appended, one at a time, so a run killed while
// appending leaves at most a last line without its "\n"; the reader drops it.
// The record as a whole is only ever replaced by a rename.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

// Which album a record belongs to.
struct AlbumIdentity {
  std::string site_user;  // program text (GBK bytes)
  std::int32_t album_number = 0;
  friend bool operator==(const AlbumIdentity&, const AlbumIdentity&) = default;
};

// One photo file the program saved in the album folder.
struct RecordedPhoto {
  std::string address;    // the picture address as the album page gave it (program text, no NUL)
  std::string file_name;  // the photo file's name in the album folder: one path component (UTF-8 bytes)
  std::uint64_t size = 0;
  std::string digest;  // kind and value: "xxh128:" + 32 lower-case hex digits, or "sha256:" + 64
  friend bool operator==(const RecordedPhoto&, const RecordedPhoto&) = default;
};

// The digests a record can name.
enum class DigestKind {
  xxh128,  // what photos are recorded with
  sha256,  // photos recorded by version 1
};

// The kind of a recorded digest, from its prefix, when the value after it
// has the kind's number of lower-case hex digits; nullopt otherwise.
std::optional<DigestKind> recorded_digest_kind(std::string_view digest);

// A digest of kind `kind` as the record holds it: the kind's prefix and
// `hex_digits` (lower-case hex digits, as many as the kind has).
std::string recorded_digest(DigestKind kind, std::string_view hex_digits);

struct AlbumRecord {
  AlbumIdentity album;
  std::vector<RecordedPhoto> photos;  // in the order recorded
};

// The record's name in the album folder. The leading dot keeps it apart from
// every photo's name (those start with a digit) and it does not end in
// ".part", as every photo's temporary does.
inline constexpr const char* album_record_file_name = ".velmora-album";

// The most a record file may hold to be read. A line takes some 150 bytes
// besides its address, so even an album of 100,000 photos with long
// addresses, downloaded again a few times, stays far below it; a larger file
// is not one the program wrote, and reading it would take memory without
// bound.
inline constexpr std::size_t album_record_max_bytes = std::size_t{64} << 20;

// Whether `name` can stand in a record as a photo's file name: exactly one
// path component in the album folder, so never "", "." or "..", and holding
// no "/" and no NUL. A name that cannot is never read from a record, and never
// looked up on disk.
bool recordable_file_name(std::string_view name);

// The whole text of a record: the header line, the album line and one line a
// photo, in the order of `record.photos` (as recorded_photo_line gives them).
// Every photo is written as it is; one that could not be read back (a file
// name that is not recordable_file_name, an address holding a NUL, a digest
// without a recorded_digest_kind) is dropped by the reader.
std::string album_record_text(const AlbumRecord& record);

// One photo's line, "\n" included, as RecordAppender adds it.
std::string recorded_photo_line(const RecordedPhoto& photo);

// The record in `text`; nullopt when the text is not a record of version 1 or
// 2: its first line is not exactly a header, or its second line is not a sound
// album line (both with their "\n"). A photo line that is damaged is dropped
// and the lines after it still count: a wrong field count, a "%" not followed
// by two hex digits, a byte that is always escaped standing bare, a size that
// is not a plain decimal fitting 64 bits, a digest without a
// recorded_digest_kind (in version 1: not 64 bare lower-case hex digits), an
// address holding a NUL, a file name that is not
// recordable_file_name (after unescaping: "%2F" is a "/"), and a last line
// without its "\n". A line for a file name already seen replaces the earlier
// one: the photo is kept once, at the later line's place. `damaged_lines`,
// when given, receives the number (from 1, the header's) of each photo line
// dropped as damaged, in order, the torn last line included.
std::optional<AlbumRecord> parse_album_record(std::string_view text, std::vector<int>* damaged_lines = nullptr);

// The number of distinct addresses among the record's photos.
int recorded_photo_count(const AlbumRecord& record);

enum class RecordFound {
  none,         // no record file in the folder (or no folder)
  same_album,   // a record of the album asked for
  other_album,  // a sound record of another album
  unreadable,   // something at the record's name that cannot be read as a record
};

struct RecordOnDisk {
  RecordFound found = RecordFound::none;
  // same_album and other_album: the record read (other_album: the other
  // album's); empty otherwise.
  AlbumRecord record;
  // unreadable: the system's reason when a call failed (ELOOP for a link at
  // the record's name, EFBIG for a file over album_record_max_bytes); 0 when
  // the file was read but is no record or is not a regular file.
  int error_number = 0;
  // same_album and other_album: the photo lines dropped as damaged
  // (parse_album_record's damaged_lines).
  std::vector<int> damaged_lines;
};

// Reads the record in `album_folder` and says whether it belongs to `album`.
// A link at the record's name is never followed (unreadable), and nothing
// that is not a regular file is read (unreadable; a pipe there does not hold
// the call).
RecordOnDisk read_album_record(const std::filesystem::path& album_folder, const AlbumIdentity& album);

// Replaces the record in `album_folder` with `record` whole: the text goes to
// a temporary file of its own in the folder (".velmora-album." + a random
// part + ".new": never a photo's name, nor a photo's temporary), is flushed
// to the disk and renamed over the record's name, and then the folder is
// flushed. A run killed at any point leaves the old record or the new one,
// never a mix. Whatever is at the record's name is replaced, a link too
// (never written through); a folder there fails the write. False on any
// failure, with the temporary file removed and the old record left as it
// was; `error_number`, when given, then receives the system's reason. A
// folder that cannot be flushed after the rename does not fail the write.
bool write_album_record(const std::filesystem::path& album_folder, const AlbumRecord& record,
                        int* error_number = nullptr);

// Whether `name` is one of write_album_record's temporary files
// (".velmora-album." + 8 letters or digits + ".new"): a run killed between
// writing one and renaming it leaves it behind.
bool is_record_temporary(std::string_view name);

// Removes the temporaries a killed run left in `album_folder`
// (is_record_temporary), and nothing else. Links are removed, never
// followed. Best effort: what cannot be removed stays.
void remove_record_temporaries(const std::filesystem::path& album_folder);

// Adds photos' lines to the end of the record in `album_folder`, for the many
// photos of one job. The record must exist already (write_album_record makes
// it; ENOENT otherwise) and be a regular file (EINVAL otherwise), not a link
// (ELOOP). It is opened for appending, checked and its last byte read at the
// first append, and kept open for the next ones until the appender goes (or
// an append fails, after which the next opens it afresh). Each line goes in
// one write; a write cut short (a full disk) is a failure (`error_number`
// ENOSPC) and leaves a torn last line, which the reader drops. A torn line
// left at the end by an earlier failure or a killed run is closed with a
// "\n" in the same write, so that it never swallows the new line. Lines are
// not flushed: a crash of the system may lose the last ones, whose photos
// then count as not saved. Appends to one record must not run at the same
// time, from one appender or several: callers make them one after the
// other. False on any failure; `error_number`, when given, then receives the
// system's reason.
class RecordAppender {
 public:
  explicit RecordAppender(std::filesystem::path album_folder) : album_folder_(std::move(album_folder)) {}
  ~RecordAppender();
  RecordAppender(const RecordAppender&) = delete;
  RecordAppender& operator=(const RecordAppender&) = delete;
  bool append(const RecordedPhoto& photo, int* error_number = nullptr);
  // Closes the record; false (with the system's reason) when the close
  // reports an earlier write lost.
  bool close(int* error_number = nullptr);

 private:
  std::filesystem::path album_folder_;
  int fd_ = -1;
  bool torn_ = false;  // the record's last byte is not a line end
};

}  // namespace velmora
