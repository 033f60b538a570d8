#pragma once
// The albums the window has asked for and not yet begun: one runs at a time,
// the others wait their turn in the order they were asked for. The queue is
// plain data; DownloadState guards it. Pure functions; none touches the disk.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>

namespace velmora {

// The album a double click asks for, read from the album list when the click
// was made: a later list or address does not change it.
struct AlbumOrder {
  std::string site_user;  // empty: the address was rejected since the list was filled
  std::int32_t album_number = 0;
  std::string title;  // the album folder is named after it
};

// An album with everything its job needs from the user, asked at the double
// click, so that the queue runs unattended.
struct QueuedAlbum {
  AlbumOrder album;
  std::filesystem::path chosen_folder;  // the folder picked in the dialog
  std::filesystem::path album_folder;   // chosen_folder / the album folder's name
  // The folder's record names photos of this album already saved there:
  // fetch only those whose files are no longer there as they were saved.
  bool only_missing = false;
};

enum class QueueVerdict {
  start_now,        // no job runs: the album starts at once and is not put in the queue
  queued,           // put at the end of the queue (`position`)
  already_waiting,  // the same album folder waits already (`position`); nothing was added
  already_running,  // the running job writes into the same album folder; nothing was added
};

struct QueuePlace {
  QueueVerdict verdict = QueueVerdict::start_now;
  int position = 0;  // queued, already_waiting: 1 for the album next in turn
};

// Whether `album_folder` is taken already: by the running job (`running`;
// nullopt: none runs) or by an album in the queue. nullopt when it is free.
std::optional<QueuePlace> folder_taken(const std::deque<QueuedAlbum>& waiting,
                                       const std::optional<std::filesystem::path>& running,
                                       const std::filesystem::path& album_folder);

// Where `album` goes: `running` is the album folder of the job that runs
// (nullopt: none runs). An album folder is never asked for twice at once: two
// jobs into one folder would save every photo twice.
QueuePlace place_in_queue(std::deque<QueuedAlbum>& waiting, const std::optional<std::filesystem::path>& running,
                          QueuedAlbum album);

// The album next in turn, taken out of the queue; nullopt when none waits.
std::optional<QueuedAlbum> take_next_album(std::deque<QueuedAlbum>& waiting);

// Empties the queue; how many albums were dropped.
int drop_waiting_albums(std::deque<QueuedAlbum>& waiting);

}  // namespace velmora
