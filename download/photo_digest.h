#pragma once
// The digests of the album record (download/album_record.h): made for a photo
// file just saved (XXH3, 128 bits), and checked again, of the kind recorded,
// before a later download counts a recorded photo as already there. Only a
// file the program made, unchanged since, is ever taken for a photo; a file
// that merely has the photo's name is not.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "download/album_record.h"

namespace velmora {

// The digest of kind `kind` of the bytes of the regular file `file`, as the
// record holds it (kind and lower-case hex digits, RecordedPhoto::digest). The
// file is read block by block, never held whole in memory. nullopt when it
// cannot be opened or read, when it is not a regular file, and for a link,
// which is never followed.
std::optional<std::string> file_digest(const std::filesystem::path& file, DigestKind kind);

// What became of a recorded photo's file.
enum class PhotoFileState {
  intact,           // a regular file of the recorded size and digest
  missing,          // nothing at its name
  size_differs,     // cut short or grown
  content_differs,  // the recorded size, other bytes
  not_a_file,       // a link, a folder or another thing that is not a regular file
  unreadable,       // it could not be opened or read (error_number says why), or the digest failed
};

struct PhotoFileCheck {
  PhotoFileState state = PhotoFileState::missing;
  std::uint64_t size = 0;  // size_differs, content_differs, intact: the size found
  int error_number = 0;    // unreadable: the system's reason (0 when the digest itself failed)
};

// Checks the file `photo.file_name` in `album_folder` against the record, as
// photo_still_intact does, and says what differs. A name that is not
// recordable_file_name, or a digest of no kind, is unreadable.
PhotoFileCheck check_photo_file(const std::filesystem::path& album_folder, const RecordedPhoto& photo);

// Whether the file `photo.file_name` in `album_folder` is still the one
// recorded: a regular file (not a link) of the recorded size and digest, made
// again of the kind the record names. A file name that is not
// recordable_file_name is never looked up. The digest is read only when the
// size matches.
bool photo_still_intact(const std::filesystem::path& album_folder, const RecordedPhoto& photo);

// The latest of `record`'s photos with the address `address` whose file is
// still intact (photo_still_intact); nullopt when there is none.
std::optional<RecordedPhoto> intact_photo_for(const std::filesystem::path& album_folder, const AlbumRecord& record,
                                              std::string_view address);

// The record entry for the photo file `photo_file` just saved from `address`:
// its name, its size and its digest (DigestKind::xxh128), the size counted on
// the bytes that made the digest. nullopt when the file cannot be read whole, is not a regular
// file or is a link.
std::optional<RecordedPhoto> recorded_photo_of_file(const std::filesystem::path& photo_file, std::string address);

// The record entry of a photo file made from its bytes as they are written,
// run by run in file order, instead of reading the file back once it is
// saved: fed exactly the bytes that went into the file, it gives what
// recorded_photo_of_file would read from it.
class WrittenPhotoDigest {
 public:
  WrittenPhotoDigest();
  ~WrittenPhotoDigest();
  WrittenPhotoDigest(const WrittenPhotoDigest&) = delete;
  WrittenPhotoDigest& operator=(const WrittenPhotoDigest&) = delete;

  // The file's next bytes.
  void add(std::string_view bytes);
  // The entry for the photo file `file_name` saved from `address`: the size
  // is the count of bytes added. nullopt when no digest could be made (the
  // library failed at some point); once only.
  std::optional<RecordedPhoto> recorded_photo(std::string address, std::string file_name);

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace velmora
