#pragma once
// The album download: a double click on an album asks for a folder and saves
// every photo of the album into a folder named after it, at most a few at a
// time, reporting its start, its end and every finished photo in the status
// bar.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "download/download_queue.h"
#include "download/download_stop.h"
#include "download/download_view.h"
#include "download/photo_worker.h"

namespace velmora {

class BackgroundThreads;
struct DownloadJob;
struct DownloadState;
struct Hosts;

// A double click on an album: asks `chooser` for a folder (the dialog opens
// on `initial_folder`) and, when the album folder there holds a record of
// photos of this album saved before, whether to fetch only the missing ones
// (FolderChooser::only_missing_photos). Then the album starts at once when no
// job runs, or waits in the queue for the running job and those before it
// (the view hears of its place, DownloadView::albums_queued). An album folder
// already running or waiting is not asked for again. Without a site user (the
// address was rejected) it ends at once with page 1 unreadable, and asks for
// nothing. Called on the UI thread.
void run_album_download(DownloadState& state, DownloadView& view, FolderChooser& chooser, BackgroundThreads& threads,
                        const Hosts& hosts, const std::filesystem::path& initial_folder, AlbumOrder order);

// Every album of a list: one folder for all of them and one question for
// those whose folders hold records, then each album in turn as a double click
// would (the first may start at once; the rest wait). Called on the UI thread.
void run_album_downloads(DownloadState& state, DownloadView& view, FolderChooser& chooser, BackgroundThreads& threads,
                         const Hosts& hosts, const std::filesystem::path& initial_folder,
                         const std::vector<AlbumOrder>& orders);

// Downloads every photo of `order` into a folder named after it inside
// `folder`, reading its pages one at a time, on a thread of `threads`;
// returns once the job has been handed to it (false, with nothing started,
// while an earlier job runs or when no thread can be had). With
// `only_missing`, the photos that the folder's record names and whose files
// are still whole are left alone. The job tells the view its start, every
// saved photo, its counts and its end (DownloadView::download_ended with the
// AlbumResult). The end waits for the job's last worker, so no worker of an
// earlier job runs beside a later job; the worker limit is counted for the
// whole program all the same.
bool start_album_download(DownloadState& state, DownloadView& view, BackgroundThreads& threads, const Hosts& hosts,
                          const std::filesystem::path& folder, AlbumOrder order, bool only_missing = false);

// How many photos the record in `album_folder` names for the album of
// `order`; 0 when there is no record of it there (none, another album's, or
// one that cannot be read). Reads the record only, no photo file.
int recorded_photos(const std::filesystem::path& album_folder, const AlbumOrder& order);

}  // namespace velmora
