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

namespace velmora {

class BackgroundThreads;
struct DownloadJob;
struct DownloadState;
struct Hosts;
class WindowPort;

// The album a double click asks for, read from the album list when the click
// was made: a later list or address does not change it.
struct AlbumOrder {
  std::string site_user;  // empty: the address was rejected since the list was filled
  std::int32_t album_number = 0;
  std::string title;  // the album folder is named after it
};

// A double click on an album: asks for a folder (the dialog opens on
// `initial_folder`) and downloads every photo of `order` into a folder named
// after it, reading its pages one at a time. Called on the UI thread; returns
// once the job has been handed to a thread of `threads`. Ignored while an
// earlier job runs, up to its end text. The job's end text waits for its last worker, so
// no worker of an earlier job runs beside a later job; the worker limit is
// counted for the whole program all the same. "下载完成" when the album
// came down whole, else how many photos were not saved or which page could
// not be read. Without a site user (the address was rejected) it shows at
// once that the pages cannot be read, and asks for nothing.
void run_album_download(DownloadState& state, WindowPort& window, BackgroundThreads& threads, const Hosts& hosts,
                        const std::filesystem::path& initial_folder, AlbumOrder order);

// The program is ending: running jobs stop before their next page or worker
// start (showing nothing more), and workers make no further attempt. A
// transfer under way runs to its end. Cannot be undone. The terminal
// command's Ctrl+C calls it, and so does any owner of a DownloadState before
// letting it go; the window's close needs none, as it ends the process at
// once and a picture under way stays in its temporary file.
void stop_album_downloads(DownloadState& state);

// One photo of `job`: takes photo `photo_index`'s picture address from its
// chunk, claims a free file name in the album folder and downloads the
// picture with a few attempts, each into a temporary file of its own beside
// it (see photo_files.h). Only a whole picture (PictureOutcome::whole) is
// moved to the claimed name, never over anything that has appeared there
// meanwhile (the picture then takes the next free name); the completion text
// follows. A failed photo leaves no file at all. An answer that asks the
// program to hold off (429 or 503) fails its attempt and holds back every
// worker's next picture request (DownloadLimits::longest_back_off says how
// long); a stop ends that wait at once. Gives its worker slot back
// in every case, counting the photo as unsaved unless it was saved. Runs on a worker thread; `started` is when the job
// started it, and the wait before the first attempt counts from then.
void photo_worker(DownloadState& state, WindowPort& window, const std::shared_ptr<DownloadJob>& job,
                  std::int32_t photo_index, std::chrono::steady_clock::time_point started);

// Shows "第 N 张下载完成" for photo `photo_index` when `received` bytes make
// 100 % of `total` (truncated; nothing when total is 0 or less). elapsed_ms
// plays no part.
void report_picture_progress(WindowPort& window, std::int32_t total, std::int32_t received, std::int32_t elapsed_ms,
                             std::int32_t photo_index);
std::string completion_text(std::int32_t photo_index);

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
