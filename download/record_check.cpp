#include "download/record_check.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace velmora {
namespace {

// Adds `folder` when it holds an entry at the record's name, whatever it is
// (a record that is a link or a folder is reported as unreadable, not passed
// over), and then the album folders below it. Only real folders are entered,
// never a link to one: a link is an entry, not a way out of the tree. A folder
// that cannot be listed is passed over.
void add_album_folders(const std::filesystem::path& folder, std::vector<std::filesystem::path>& found) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator entries(folder, ec);
  if (ec) return;
  std::vector<fs::path> below;
  bool album = false;
  for (const fs::directory_entry& entry : entries) {
    if (entry.path().filename() == album_record_file_name) album = true;
    std::error_code type_ec;
    if (entry.is_directory(type_ec) && !entry.is_symlink(type_ec)) below.push_back(entry.path());
  }
  if (album) found.push_back(folder);
  for (const fs::path& sub : below) add_album_folders(sub, found);
}

std::vector<std::filesystem::path> album_folders(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> found;
  add_album_folders(folder, found);
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

bool check_album_folder(const std::filesystem::path& album_folder, AlbumCheck& check,
                        const std::function<bool()>& keep_going) {
  check = AlbumCheck{.folder = album_folder};
  // Any identity: the check takes the record for whichever album it names.
  RecordOnDisk on_disk = read_album_record(album_folder, AlbumIdentity{});
  if (on_disk.found == RecordFound::none || on_disk.found == RecordFound::unreadable) {
    check.record = on_disk.found;
    check.error_number = on_disk.error_number;
    return true;
  }
  check.record = RecordFound::same_album;
  check.album = std::move(on_disk.record.album);
  check.damaged_lines = std::move(on_disk.damaged_lines);
  for (const RecordedPhoto& photo : on_disk.record.photos) {
    if (!keep_going()) return false;
    ++check.checked;
    const PhotoFileCheck found = check_photo_file(album_folder, photo);
    switch (found.state) {
      case PhotoFileState::intact: ++check.intact; continue;
      case PhotoFileState::missing: ++check.missing; break;
      case PhotoFileState::size_differs:
      case PhotoFileState::content_differs:
      case PhotoFileState::not_a_file: ++check.changed; break;
      case PhotoFileState::unreadable: ++check.unreadable; break;
    }
    check.problems.push_back(PhotoProblem{.file_name = photo.file_name, .recorded_size = photo.size, .found = found});
  }
  return true;
}

TreeCheck check_album_tree(const std::filesystem::path& folder, const std::function<void(const AlbumCheck&)>& each,
                           const std::function<bool()>& keep_going) {
  TreeCheck tree;
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(folder, ec);
  if (!std::filesystem::is_directory(status)) {
    tree.end = TreeEnd::not_found;
    tree.error_number = status.type() == std::filesystem::file_type::not_found ? ENOENT : ec ? ec.value() : ENOTDIR;
    return tree;
  }
  const std::vector<std::filesystem::path> folders = album_folders(folder);
  if (folders.empty()) {
    tree.end = TreeEnd::no_record;
    return tree;
  }
  AlbumCheck check;
  for (const std::filesystem::path& album_folder : folders) {
    if (!check_album_folder(album_folder, check, keep_going)) {
      tree.end = TreeEnd::stopped;
      return tree;
    }
    // A record that went between the walk and the read is no album.
    if (check.record == RecordFound::none) continue;
    each(check);
    ++tree.albums;
  }
  if (tree.albums == 0) tree.end = TreeEnd::no_record;
  return tree;
}

}  // namespace velmora
