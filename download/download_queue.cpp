#include "download/download_queue.h"

#include <utility>

namespace velmora {
namespace {

// Two paths name the same album folder when they are the same once their
// "." and ".." parts and doubled separators are read out; the folders are
// made from one chosen folder and one name, so no link needs following.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  return a.lexically_normal() == b.lexically_normal();
}

}  // namespace

std::optional<QueuePlace> folder_taken(const std::deque<QueuedAlbum>& waiting,
                                       const std::optional<std::filesystem::path>& running,
                                       const std::filesystem::path& album_folder) {
  if (running && same_folder(*running, album_folder)) return QueuePlace{QueueVerdict::already_running, 0};
  for (std::size_t i = 0; i < waiting.size(); ++i)
    if (same_folder(waiting[i].album_folder, album_folder))
      return QueuePlace{QueueVerdict::already_waiting, static_cast<int>(i) + 1};
  return std::nullopt;
}

QueuePlace place_in_queue(std::deque<QueuedAlbum>& waiting, const std::optional<std::filesystem::path>& running,
                          QueuedAlbum album) {
  if (std::optional<QueuePlace> taken = folder_taken(waiting, running, album.album_folder)) return *taken;
  if (!running) return QueuePlace{QueueVerdict::start_now, 0};
  waiting.push_back(std::move(album));
  return QueuePlace{QueueVerdict::queued, static_cast<int>(waiting.size())};
}

std::optional<QueuedAlbum> take_next_album(std::deque<QueuedAlbum>& waiting) {
  if (waiting.empty()) return std::nullopt;
  QueuedAlbum next = std::move(waiting.front());
  waiting.pop_front();
  return next;
}

int drop_waiting_albums(std::deque<QueuedAlbum>& waiting) {
  const int dropped = static_cast<int>(waiting.size());
  waiting.clear();
  return dropped;
}

}  // namespace velmora
