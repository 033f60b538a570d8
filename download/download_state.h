#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "download/album_record.h"
#include "download/download_queue.h"
#include "download/download_view.h"
#include "web/http_limits.h"
#include "web/picture_request.h"
#include "web/rate_cap.h"
#include "web/request_pace.h"

namespace velmora {

// The pace of an album download. A job copies them when it starts.
struct DownloadLimits {
  int max_running_workers = 5;                   // photos downloaded at the same time, by all jobs together
  std::chrono::milliseconds start_spacing{100};  // between two worker starts, at least
  std::chrono::milliseconds final_pause{2000};   // from the last start to the end text, at least
  int attempts_per_photo = 3;
  std::chrono::milliseconds wait_before_attempt{100};  // before every attempt, the first included
  // A site whose every page links to a next one would otherwise be read for
  // ever; no real album comes near this.
  int max_pages = 10000;
  // Each attempt's transfer: its idle limit, speed floor, size and time caps
  // (the picture request's own, with their reasons).
  PictureRequestLimits picture;
  // After a stop, a photo under way has this long to arrive; a transfer
  // still running then is cut and its temporary removed. A photo a second
  // from its end is kept, while a stalled or endless transfer never holds
  // the stop for more than a few seconds.
  std::chrono::milliseconds stop_grace{3000};
};

// One album's download, shared by its job and its photo workers: each job
// has its own, so a later job never disturbs an earlier job's workers.
struct DownloadJob {
  std::filesystem::path album_folder;     // every photo file of the job goes in here
  std::vector<std::string> photo_chunks;  // element k belongs to photo k; fixed before the first worker starts
  std::string album_title;                // program text, for the gauge
  // The album folder's record of what was saved there, and whether this job
  // keeps it: not when the folder's record names another album or cannot be
  // read (it is left as it is then). Each saved photo adds its line under
  // record_lock, so lines never interleave.
  AlbumIdentity album;
  bool keeps_record = false;
  std::mutex record_lock;
  std::optional<RecordAppender> record;  // opened at the job's first saved photo; guarded by record_lock
  int active_workers = 0;                // started and not yet finished; guarded by DownloadState::download_lock
  std::vector<PhotoFailure> given_up;    // photos given up (or never started), with why; guarded by download_lock
  int saved_photos = 0;                  // photos under their names; guarded by download_lock
  int listed_photos = 0;                 // the album's photos once its pages are read; guarded by download_lock
  int already_there = 0;                 // photos found whole from an earlier run; guarded by download_lock
  bool pages_complete = false;           // every page was read; guarded by download_lock
  // ENOSPC or EDQUOT once a photo's file met a full disk: the job then asks
  // for no further picture, as none could be saved. 0 until then; guarded
  // by download_lock.
  int full_disk_error = 0;
  DownloadLimits limits;  // as when the job started
  std::shared_ptr<RequestPace> pace;
  // The run's rate cap, shared with the jobs beside it; null: none.
  std::shared_ptr<RateCap> rate_cap;
  // The job's page and picture requests keep their connections open for
  // the next ones (the last page's is the first picture's): no more are
  // kept than requests ran at once, and they close when the job goes.
  // Thread-safe of its own.
  KeptConnections connections;
};

// What the album download keeps between events.
struct DownloadState {
  std::mutex download_lock;  // guards the worker counts and the file-name choice
  // Photo workers of every job started and not yet finished: the limit of
  // DownloadLimits::max_running_workers holds for the program as a whole, so
  // a job started while an earlier job's workers still run waits for their
  // slots. Guarded by download_lock.
  int running_photo_workers = 0;
  // Told (under download_lock) whenever a worker gives its slot back, and
  // by a stop: a job waiting for a free slot or for its last worker wakes
  // then, rather than looking again now and then.
  std::condition_variable workers_changed;
  // Photo files chosen by running workers, which may not be on disk yet:
  // no other worker, of this job or another, may choose them meanwhile.
  // Guarded by download_lock.
  std::set<std::filesystem::path> names_in_use;
  DownloadLimits limits;
  // The pace of every request to the album site: pictures and album pages
  // here, the album list in the catalogue. The program's composition shares
  // one between them; a refusal (429, 503) holds them all back and widens
  // the spacing of their starts. Thread-safe of its own.
  std::shared_ptr<RequestPace> pace = std::make_shared<RequestPace>();
  // The most bytes a second that the pictures of every job take together
  // (the album pages are a few small requests beside them and go
  // uncapped); null: no cap. The owner sets it before the first job (the
  // terminal's --limit-rate, the window's cfg.ini) and every job shares it.
  // Thread-safe of its own.
  std::shared_ptr<RateCap> rate_cap;
  // A job thread runs: the running album, then each album of the queue in
  // turn. Set and cleared under download_lock, together with the queue, so
  // that an album is either queued for the running thread or starts a new
  // one, never neither. Readable without the lock.
  std::atomic<bool> job_running{false};
  std::optional<std::filesystem::path> running_album_folder;  // guarded by download_lock
  std::deque<QueuedAlbum> waiting;                            // guarded by download_lock

  // A stop: jobs start no further page or worker, workers make no further
  // attempt, and a transfer under way is cut after the grace. The user's
  // stop (stop_running_download) holds for the running job and is lifted
  // once it has ended; the program's end (stop_album_downloads) holds for
  // good.
  std::mutex stop_mutex;
  std::condition_variable stop_signal;
  // Set and cleared under stop_mutex (stop_signal's waits read it there);
  // a job waiting on workers_changed reads it under download_lock.
  std::atomic<bool> stop_requested{false};
  bool program_ending = false;                         // guarded by stop_mutex
  std::chrono::steady_clock::time_point stopped_at{};  // when the stop came; guarded by stop_mutex
  int dropped_by_stop = 0;   // albums the user's stop took out of the queue; guarded by stop_mutex
  bool cut_at_once = false;  // transfers under way are cut without their grace; guarded by stop_mutex
};

}  // namespace velmora
