// The download queue's order: which album starts, which waits where, and
// which is not asked for twice.
#include "download/download_queue.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace velmora {
namespace {

namespace fs = std::filesystem;

QueuedAlbum album_into(const fs::path& folder) {
  return QueuedAlbum{
      .album = {"alice", 1, folder.filename().string()}, .chosen_folder = folder.parent_path(), .album_folder = folder};
}

// Each step: an album asked for, with the job running (or none), and where
// it goes.
TEST(DownloadQueue, AlbumsWaitInTheOrderAskedAndNoFolderTwice) {
  struct Step {
    const char* what;
    std::optional<fs::path> running;
    fs::path asked;
    QueueVerdict verdict;
    int position;
    std::size_t waiting_after;
  };
  const Step steps[] = {
      {"nothing runs: it starts", std::nullopt, "/p/A", QueueVerdict::start_now, 0, 0},
      {"A runs: B waits first", fs::path("/p/A"), "/p/B", QueueVerdict::queued, 1, 1},
      {"C waits second", fs::path("/p/A"), "/p/C", QueueVerdict::queued, 2, 2},
      {"B again: already waiting", fs::path("/p/A"), "/p/B", QueueVerdict::already_waiting, 1, 2},
      {"B by another spelling", fs::path("/p/A"), "/p/./x/../B", QueueVerdict::already_waiting, 1, 2},
      {"A again: already running", fs::path("/p/A"), "/p/A", QueueVerdict::already_running, 0, 2},
      {"A in another folder is another album folder", fs::path("/p/A"), "/q/A", QueueVerdict::queued, 3, 3},
  };
  std::deque<QueuedAlbum> waiting;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const QueuePlace place = place_in_queue(waiting, step.running, album_into(step.asked));
    EXPECT_EQ(place.verdict, step.verdict);
    EXPECT_EQ(place.position, step.position);
    EXPECT_EQ(waiting.size(), step.waiting_after);
  }

  // They come out in the order they went in.
  std::vector<fs::path> order;
  while (std::optional<QueuedAlbum> next = take_next_album(waiting)) order.push_back(next->album_folder);
  EXPECT_EQ(order, (std::vector<fs::path>{"/p/B", "/p/C", "/q/A"}));
  EXPECT_FALSE(take_next_album(waiting).has_value());
}

TEST(DownloadQueue, DroppingEmptiesTheQueueAndCountsWhatWasDropped) {
  std::deque<QueuedAlbum> waiting;
  EXPECT_EQ(drop_waiting_albums(waiting), 0);
  place_in_queue(waiting, fs::path("/p/A"), album_into("/p/B"));
  place_in_queue(waiting, fs::path("/p/A"), album_into("/p/C"));
  EXPECT_EQ(drop_waiting_albums(waiting), 2);
  EXPECT_TRUE(waiting.empty());
  // The folder is free again once dropped.
  EXPECT_FALSE(folder_taken(waiting, fs::path("/p/A"), "/p/B").has_value());
}

}  // namespace
}  // namespace velmora
