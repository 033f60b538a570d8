#include "download/album_download.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "download/album_job.h"
#include "download/album_record.h"
#include "download/download_state.h"
#include "download/download_stop.h"
#include "download/photo_names.h"
#include "process/background_threads.h"
#include "web/hosts.h"

namespace velmora {
namespace {

// Runs `first`, then each album of the queue in turn, on the job thread.
// Between two albums the user's stop is lifted and the next album taken in
// one step under both locks, so that a stop either ended the album before
// (and dropped the queue) or reaches the next one; and the thread ends
// (job_running cleared) in the same step that finds the queue empty, so that
// an album queued a moment later starts a thread of its own.
void run_queue(DownloadState& state, DownloadView& view, BackgroundThreads& threads, const Hosts& hosts,
               QueuedAlbum first) {
  std::optional<QueuedAlbum> next = std::move(first);
  while (next) {
    JobOrder order{.album = std::move(*next),
                   .site_scheme = hosts.scheme,
                   .album_site_host = hosts.album_site,
                   .limits = state.limits,
                   .pace = state.pace,
                   .rate_cap = state.rate_cap};
    try {
      run_download_job(state, view, threads, order);
    } catch (...) {
      // Out of memory or the like: the job ends; its workers end by themselves.
    }
    std::lock_guard stop_lock(state.stop_mutex);
    lift_user_stop(state);
    std::lock_guard lock(state.download_lock);
    next = take_next_album(state.waiting);
    if (next) {
      state.running_album_folder = next->album_folder;
    } else {
      state.running_album_folder.reset();
      state.job_running = false;
    }
  }
}

// Starts `album` at once or puts it in the queue: where it went, or why it
// was not added; nullopt when it was to start and no thread could be had.
std::optional<QueuePlace> start_or_queue(DownloadState& state, DownloadView& view, BackgroundThreads& threads,
                                         const Hosts& hosts, QueuedAlbum album) {
  QueuePlace place;
  {
    std::lock_guard lock(state.download_lock);
    place = place_in_queue(state.waiting, state.running_album_folder, album);
    if (place.verdict == QueueVerdict::start_now) {
      state.running_album_folder = album.album_folder;
      state.job_running = true;
    }
  }
  if (place.verdict != QueueVerdict::start_now) return place;
  const bool started = threads.start(
      [&state, &view, &threads, hosts, album = std::move(album)] { run_queue(state, view, threads, hosts, album); });
  if (!started) {
    // Without a thread there is no job, and the next double click may try
    // again. Albums are queued only on this thread, so none waits for it.
    std::lock_guard lock(state.download_lock);
    state.running_album_folder.reset();
    state.job_running = false;
    return std::nullopt;
  }
  return place;
}

// An order without a site user has no page address: page 1 cannot be read.
AlbumResult no_site_user_result() {
  return AlbumResult{.unreadable_page = PageFailure{.page = 1, .cause = FailureCause::no_site_user}};
}

QueuedAlbum queued_album(const std::filesystem::path& chosen, AlbumOrder order) {
  std::filesystem::path album_folder = chosen / album_folder_name_utf8(order.title, order.album_number);
  return QueuedAlbum{.album = std::move(order), .chosen_folder = chosen, .album_folder = std::move(album_folder)};
}

// Whether the album folder is running or waiting already; nullopt when not.
std::optional<QueuePlace> already_asked_for(DownloadState& state, const std::filesystem::path& album_folder) {
  std::lock_guard lock(state.download_lock);
  return folder_taken(state.waiting, state.running_album_folder, album_folder);
}

}  // namespace

void run_album_download(DownloadState& state, DownloadView& view, FolderChooser& chooser, BackgroundThreads& threads,
                        const Hosts& hosts, const std::filesystem::path& initial_folder, AlbumOrder order) {
  run_album_downloads(state, view, chooser, threads, hosts, initial_folder, {std::move(order)});
}

void run_album_downloads(DownloadState& state, DownloadView& view, FolderChooser& chooser, BackgroundThreads& threads,
                         const Hosts& hosts, const std::filesystem::path& initial_folder,
                         const std::vector<AlbumOrder>& orders) {
  if (orders.empty()) return;
  if (orders.front().site_user.empty()) {
    // The address was rejected since the list was filled: there is no site
    // user to build the album's page addresses with.
    view.download_ended(no_site_user_result());
    return;
  }
  std::optional<std::filesystem::path> chosen = chooser.choose_folder(initial_folder);
  if (!chosen) return;
  std::vector<QueuedAlbum> albums;
  int albums_with_record = 0;
  int photos_recorded = 0;
  for (const AlbumOrder& order : orders) {
    QueuedAlbum album = queued_album(*chosen, order);
    // Albums running or waiting already, and a second row of one album
    // folder, are not asked for twice; a single album says where it stands.
    if (std::optional<QueuePlace> taken = already_asked_for(state, album.album_folder)) {
      if (orders.size() == 1) view.albums_queued(*taken, 1);
      continue;
    }
    if (std::any_of(albums.begin(), albums.end(),
                    [&](const QueuedAlbum& other) { return other.album_folder == album.album_folder; }))
      continue;
    if (const int recorded = recorded_photos(album.album_folder, album.album); recorded > 0) {
      ++albums_with_record;
      photos_recorded += recorded;
      album.only_missing = true;
    }
    albums.push_back(std::move(album));
  }
  if (albums_with_record > 0 && !chooser.only_missing_photos(albums_with_record, photos_recorded))
    for (QueuedAlbum& album : albums) album.only_missing = false;
  QueuePlace last_place;
  int added = 0;
  for (QueuedAlbum& album : albums) {
    const std::optional<QueuePlace> place = start_or_queue(state, view, threads, hosts, std::move(album));
    if (!place) break;  // no thread could be had
    ++added;
    if (place->verdict == QueueVerdict::queued) last_place = *place;
  }
  if (last_place.verdict == QueueVerdict::queued) view.albums_queued(last_place, added);
}

bool start_album_download(DownloadState& state, DownloadView& view, BackgroundThreads& threads, const Hosts& hosts,
                          const std::filesystem::path& folder, AlbumOrder order, bool only_missing) {
  if (state.job_running) return false;
  if (order.site_user.empty()) {
    view.download_ended(no_site_user_result());
    return true;
  }
  QueuedAlbum album = queued_album(folder, std::move(order));
  album.only_missing = only_missing;
  const std::optional<QueuePlace> place = start_or_queue(state, view, threads, hosts, std::move(album));
  return place && place->verdict == QueueVerdict::start_now;
}

int recorded_photos(const std::filesystem::path& album_folder, const AlbumOrder& order) {
  RecordOnDisk found = read_album_record(album_folder, AlbumIdentity{order.site_user, order.album_number});
  return found.found == RecordFound::same_album ? recorded_photo_count(found.record) : 0;
}

}  // namespace velmora
