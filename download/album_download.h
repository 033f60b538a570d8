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
#include "download/download_view.h"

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

// The user's stop: the running job starts no further page or photo, and the
// albums waiting in the queue are dropped (the running job's result counts
// them). A picture under way has DownloadLimits::stop_grace to arrive; then
// its transfer is cut and its temporary removed, and the job ends as stopped
// once its last worker is done. The next album asked for starts afresh.
// Does nothing while no job runs. Any thread.
void stop_running_download(DownloadState& state);

// The program is ending: as the user's stop, and it holds for good: running
// jobs stop before their next page or worker start (ending as stopped), a
// page under way is cut, and workers make no further attempt. A picture under
// way has DownloadLimits::stop_grace to arrive; then its transfer is cut
// (within about a second, whatever the server does) and its temporary
// removed. Cannot be undone. The terminal command's Ctrl+C calls it, and so
// does any owner of a DownloadState before letting it go; the window's close
// needs none, as it ends the process at once and a picture under way stays
// in its temporary file.
void stop_album_downloads(DownloadState& state);

// The program must end now (a second Ctrl+C): as stop_album_downloads, and
// the transfers under way are cut at once, without their grace (within about
// a second, when their cut check is next asked), their temporaries removed.
void cut_album_downloads_now(DownloadState& state);

// The result of the job that ended last; nullopt before the first end.
std::optional<AlbumResult> last_album_result(DownloadState& state);

// One photo of `job`: takes photo `photo_index`'s picture address from its
// chunk, claims a free file name in the album folder and downloads the
// picture with a few attempts, each into a temporary file of its own beside
// it (see photo_files.h). Only a whole picture (PictureOutcome::whole) is
// moved to the claimed name, never over anything that has appeared there
// meanwhile (the picture then takes the next free name); the view hears of
// it (photo_saved). A failed photo leaves no file at all and is counted with
// the cause of its last attempt. Every request waits for its turn in the
// site's pace (web/request_pace.h); an answer that refuses for now (429 or
// 503) costs no attempt but holds back every request of the program, and a
// photo is given up as refused only once the site has refused everything for
// the pace's streak limit. A stop ends any wait at once. A saved photo adds
// its line (address, name, size, digest) to the album folder's record when
// the job keeps one. Gives its worker slot back in every case. Runs on a worker
// thread; `started` is when the job started it, and the wait before the first
// attempt counts from then.
void photo_worker(DownloadState& state, DownloadView& view, const std::shared_ptr<DownloadJob>& job,
                  std::int32_t photo_index, std::chrono::steady_clock::time_point started);

// The progress callback of a picture request: tells the view that photo
// `photo_index` is saved when `received` bytes make 100 % of `total`
// (truncated; nothing when total is 0 or less). elapsed_ms plays no part.
void report_picture_progress(DownloadView& view, std::int32_t total, std::int32_t received, std::int32_t elapsed_ms,
                             std::int32_t photo_index);

// Chooses a free file for a photo in `folder`: base + extension, else
// base-001 + extension ... base-999 + extension, the first name at which
// nothing is on disk (file, folder or link, a dangling one too) and that no
// running worker holds. The name is held (in names_in_use) until
// release_photo_file, so no other worker can choose it before its file
// exists. Each try holds download_lock for one look-up only. nullopt when
// every name is taken or `folder` is not a folder. The temporary files of
// attempts have names of their own and never take a photo's name.
std::optional<std::filesystem::path> claim_photo_file(DownloadState& state, const std::filesystem::path& folder,
                                                      std::string_view base_name, std::string_view extension);
void release_photo_file(DownloadState& state, const std::filesystem::path& path);

}  // namespace velmora
