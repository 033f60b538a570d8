#pragma once
// The check of album folders against their records: every album folder under
// a folder (the folder itself included) is found by its record
// (album_record_file_name), its record read, and each recorded photo's file
// checked to be there with the recorded size and digest. Only reads: no
// record is rewritten, no temporary removed, nothing made. Links are never
// followed below the folder named, neither to folders nor at a photo's name,
// so the check stays inside the tree it was given. It hands back facts (states
// and counts); the front end words them.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "download/album_record.h"
#include "download/photo_digest.h"

namespace velmora {

// A recorded photo whose file is not the one recorded.
struct PhotoProblem {
  std::string file_name;  // as recorded: one path component in the album folder
  std::uint64_t recorded_size = 0;
  PhotoFileCheck found;  // never PhotoFileState::intact
};

// One album folder's check.
struct AlbumCheck {
  std::filesystem::path folder;  // the folder named, joined with the path below it
  // same_album (a record was read: `album` and the counts below hold) or
  // unreadable (something at the record's name is no record: `error_number`).
  RecordFound record = RecordFound::none;
  int error_number = 0;
  AlbumIdentity album;
  std::vector<int> damaged_lines;  // photo lines of the record that could not be read
  long long checked = 0;           // the photos the record names
  long long intact = 0;
  long long missing = 0;
  long long changed = 0;               // size_differs, content_differs or not_a_file
  long long unreadable = 0;            // the file could not be read
  std::vector<PhotoProblem> problems;  // in the record's order
  bool whole() const { return record == RecordFound::same_album && damaged_lines.empty() && intact == checked; }
};

enum class TreeEnd {
  checked,    // the folder was walked (albums may be 0 only with an ending stop)
  no_record,  // the folder holds no record, in it or below it
  not_found,  // no folder at the path (error_number says why)
  stopped,    // keep_going said no; the albums reported so far were all
};

struct TreeCheck {
  TreeEnd end = TreeEnd::checked;
  int error_number = 0;
  long long albums = 0;  // album folders reported
};

// Checks every album folder in `folder` and below it, in the order of their
// paths, handing each to `each` when done. `keep_going` is asked before each
// photo; when it says no, the check ends (the album under way is not
// reported). Folders that cannot be listed are passed over.
TreeCheck check_album_tree(const std::filesystem::path& folder, const std::function<void(const AlbumCheck&)>& each,
                           const std::function<bool()>& keep_going);

// One album folder's check: the record in `album_folder` and its photos;
// false when keep_going said no.
bool check_album_folder(const std::filesystem::path& album_folder, AlbumCheck& check,
                        const std::function<bool()>& keep_going);

}  // namespace velmora
