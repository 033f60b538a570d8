/*
 * Reads an album job's counts under download_lock and turns them into either the view's progress
 * gauge or the job's final AlbumResult. report_album_progress builds an AlbumProgress and hands it
 * to the view while still holding the lock. job_result copies the same counts and adds the queue
 * albums a stop dropped, read under stop_mutex, which is released before download_lock is taken.
 * It then puts the given-up photos in album order.
 */
#include "download/job_counts.h"

#include <algorithm>
#include <mutex>

#include "download/download_state.h"

namespace velmora {

void report_album_progress(DownloadState& state, DownloadJob& job, DownloadView& view, bool running) {
  AlbumProgress progress{.running = running, .album_title = job.album_title};
  std::lock_guard lock(state.download_lock);
  progress.saved = job.saved_photos;
  // A photo cut by a stop did not fail: the gauge does not count it so.
  progress.failed = static_cast<int>(std::count_if(job.given_up.begin(), job.given_up.end(), [](const PhotoFailure& f) {
    return f.cause != FailureCause::stopped;
  }));
  progress.total = job.listed_photos;
  progress.already_there = job.already_there;
  progress.pages_complete = job.pages_complete;
  // The queue length is read under the same lock, so it fits the counts it is told with.
  progress.waiting = static_cast<int>(state.waiting.size());
  view.album_progress(progress);
}

AlbumResult job_result(DownloadState& state, const DownloadJob& job, int pages_read,
                       const std::optional<PageFailure>& unreadable_page, AlbumResult::End end) {
  AlbumResult result{
      .end = end, .album_folder = job.album_folder, .pages_read = pages_read, .unreadable_page = unreadable_page};
  // For any other end dropped_albums stays 0.
  if (end == AlbumResult::End::stopped) {
    std::lock_guard lock(state.stop_mutex);
    result.dropped_albums = state.dropped_by_stop;
  }
  {
    std::lock_guard lock(state.download_lock);
    result.listed_photos = job.listed_photos;
    result.saved = job.saved_photos;
    result.already_there = job.already_there;
    result.given_up = job.given_up;
    if (end == AlbumResult::End::disk_full) result.disk_full_error = job.full_disk_error;
  }
  // Workers end in any order; the result lists their photos as the album does.
  std::stable_sort(result.given_up.begin(), result.given_up.end(),
                   [](const PhotoFailure& a, const PhotoFailure& b) { return a.photo_index < b.photo_index; });
  return result;
}

}  // namespace velmora
