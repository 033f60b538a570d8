#include "download/album_download.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>

#include "download/album_pages.h"
#include "download/album_record.h"
#include "download/download_state.h"
#include "download/download_view.h"
#include "download/photo_digest.h"
#include "download/photo_files.h"
#include "download/photo_names.h"
#include "process/background_threads.h"
#include "web/encoding.h"
#include "web/hosts.h"
#include "web/paced_page.h"
#include "web/page_request.h"
#include "web/picture_request.h"
#include "web/response_head.h"

namespace velmora {
namespace {

using Clock = std::chrono::steady_clock;

// Waits until `deadline`; true when the program asked the downloads to stop
// (at once, not at the deadline).
bool pause_until(DownloadState& state, Clock::time_point deadline) {
  std::unique_lock lock(state.stop_mutex);
  // A deadline already past needs no wait: the wait would still go to the
  // system once, for every photo's turn that comes at once.
  if (state.stop_requested || Clock::now() >= deadline) return state.stop_requested;
  return state.stop_signal.wait_until(lock, deadline, [&] { return state.stop_requested; });
}

bool stop_requested(DownloadState& state) {
  std::lock_guard lock(state.stop_mutex);
  return state.stop_requested;
}

// Whether a transfer under way is to be cut: the downloads were stopped at
// least `grace` ago.
bool transfers_cut(DownloadState& state, std::chrono::milliseconds grace) {
  std::lock_guard lock(state.stop_mutex);
  return state.stop_requested && (state.cut_at_once || Clock::now() - state.stopped_at >= grace);
}

// Gives a worker's slot back when it ends, however it ends, and counts its
// photo as given up unless the worker counted it. Slot and count go back in
// one step under the lock, so that a job that sees its last worker gone also
// sees every photo's result.
class WorkerSlot {
 public:
  WorkerSlot(DownloadState& state, DownloadJob& job, std::int32_t photo_index)
      : state_(state), job_(job), photo_index_(photo_index) {}
  WorkerSlot(const WorkerSlot&) = delete;
  WorkerSlot& operator=(const WorkerSlot&) = delete;
  ~WorkerSlot() {
    std::lock_guard lock(state_.download_lock);
    // Only out of memory or the like gets here uncounted.
    if (!counted_)
      job_.given_up.push_back(
          PhotoFailure{.photo_index = photo_index_, .cause = PhotoCause::file_error, .error_number = ENOMEM});
    --job_.active_workers;
    --state_.running_photo_workers;
  }
  // Counts the photo while the slot is still held, so that its progress
  // report comes before the job can see the slot free and show its end.
  void count(const std::optional<PhotoFailure>& failure) {
    std::lock_guard lock(state_.download_lock);
    if (failure) {
      job_.given_up.push_back(*failure);
    } else {
      ++job_.saved_photos;
    }
    counted_ = true;
  }

 private:
  DownloadState& state_;
  DownloadJob& job_;
  std::int32_t photo_index_;
  bool counted_ = false;
};

// Shows the job's counts in the window's album gauge. Never called under
// download_lock.
void report_album_progress(DownloadState& state, DownloadJob& job, DownloadView& view, bool running) {
  std::lock_guard order(job.progress_order);
  AlbumProgress progress{.running = running, .album_title = job.album_title};
  {
    std::lock_guard lock(state.download_lock);
    progress.saved = job.saved_photos;
    // A photo cut by a stop did not fail: the gauge does not count it so.
    progress.failed =
        static_cast<int>(std::count_if(job.given_up.begin(), job.given_up.end(),
                                       [](const PhotoFailure& f) { return f.cause != PhotoCause::stopped; }));
    progress.total = job.listed_photos;
    progress.already_there = job.already_there;
    progress.pages_complete = job.pages_complete;
    progress.waiting = static_cast<int>(state.waiting.size());
  }
  view.album_progress(progress);
}

// Gives a photo's file name back when its worker is done with it.
class PhotoFileClaim {
 public:
  PhotoFileClaim(DownloadState& state, std::filesystem::path path) : state_(state), path_(std::move(path)) {}
  PhotoFileClaim(const PhotoFileClaim&) = delete;
  PhotoFileClaim& operator=(const PhotoFileClaim&) = delete;
  ~PhotoFileClaim() { release_photo_file(state_, path_); }

 private:
  DownloadState& state_;
  std::filesystem::path path_;
};

// What the UI thread hands to the job's own thread: everything the job needs,
// read once, so that later events (a new address, a new album list) cannot
// change it under the job.
struct JobOrder {
  QueuedAlbum album;
  std::string album_site_host;
  DownloadLimits limits;
  std::shared_ptr<RequestPace> pace;
};

int running_workers(DownloadState& state, DownloadJob& job) {
  std::lock_guard lock(state.download_lock);
  return job.active_workers;
}

// A worker slot for the job, when the program runs fewer than `limit`
// workers (of all jobs together).
bool take_worker_slot(DownloadState& state, DownloadJob& job, int limit) {
  std::lock_guard lock(state.download_lock);
  if (state.running_photo_workers >= limit) return false;
  ++state.running_photo_workers;
  ++job.active_workers;
  return true;
}

bool every_slot_taken(DownloadState& state, int limit) {
  std::lock_guard lock(state.download_lock);
  return state.running_photo_workers >= limit;
}

// Why an album page cannot be read, by the one rule for answers; a success
// with no byte of page counts too, and so does a page that did not come
// whole: a cut page would lose its photos and its link to the next page, and
// the album would pass as finished. nullopt: the page can be read.
std::optional<PageFailure> page_failure(int page, const PageAnswer& answer) {
  PageFailure failure{.page = page, .http_status = answer.head.status, .transport = answer.transport};
  switch (answer.verdict()) {
    case AnswerVerdict::no_answer: failure.cause = PageCause::no_answer; return failure;
    case AnswerVerdict::error_status: failure.cause = PageCause::error_status; return failure;
    case AnswerVerdict::good: break;
  }
  if (!answer.whole()) {
    failure.cause = PageCause::no_answer;
    return failure;
  }
  if (!answer.body.empty()) return std::nullopt;
  failure.cause = PageCause::empty;
  return failure;
}

// The cause of a failed picture attempt, as the album result names it.
PhotoFailure photo_failure(std::int32_t photo_index, const PictureOutcome& outcome) {
  PhotoFailure failure{.photo_index = photo_index,
                       .http_status = outcome.http_status,
                       .error_number = outcome.file_error,
                       .received = outcome.received,
                       .declared_length = outcome.declared_length};
  switch (outcome.failure) {
    case PictureFailure::none:  // never with `whole` false; read as the commonest cause
    case PictureFailure::length_mismatch: failure.cause = PhotoCause::length_mismatch; break;
    case PictureFailure::bad_address: failure.cause = PhotoCause::bad_address; break;
    case PictureFailure::no_answer: failure.cause = PhotoCause::no_answer; break;
    case PictureFailure::error_status: failure.cause = PhotoCause::http_status; break;
    case PictureFailure::stalled: failure.cause = PhotoCause::stalled; break;
    case PictureFailure::too_slow: failure.cause = PhotoCause::too_slow; break;
    case PictureFailure::too_large: failure.cause = PhotoCause::too_large; break;
    case PictureFailure::timed_out: failure.cause = PhotoCause::timed_out; break;
    case PictureFailure::stopped: failure.cause = PhotoCause::stopped; break;
    case PictureFailure::undecodable:
    case PictureFailure::empty_body: failure.cause = PhotoCause::undecodable; break;
    case PictureFailure::file_error: failure.cause = PhotoCause::file_error; break;
  }
  return failure;
}

PhotoFailure file_failure(std::int32_t photo_index, int error_number) {
  return PhotoFailure{.photo_index = photo_index, .cause = PhotoCause::file_error, .error_number = error_number};
}

// The photo's claimed name, and the claim that holds it.
struct ClaimedName {
  std::filesystem::path path;
  std::optional<PhotoFileClaim> claim;
};

// Waits until a start in the site's pace; false when the downloads were
// stopped meanwhile (the wait ends at once then).
std::function<bool(Clock::time_point)> until_start_unless_stopped(DownloadState& state) {
  return [&state](Clock::time_point start) { return !pause_until(state, start); };
}

// One attempt at a photo, started at `started` in the site's pace: the
// picture goes into a temporary file, and only a whole picture moves on to
// the claimed name. When something has appeared under that name meanwhile,
// it is left alone and the next free name is claimed instead. No temporary
// file is left behind. nullopt when the photo is saved, with its `entry` for
// the album record when the job keeps one; else why this attempt failed, and
// `refused` when the site refused it for now (the pace has been told).
std::optional<PhotoFailure> attempt_photo(DownloadState& state, DownloadJob& job, const std::string& address,
                                          std::int32_t photo_index, std::string_view base_name,
                                          std::string_view extension, ClaimedName& name, Clock::time_point started,
                                          bool& refused, std::optional<RecordedPhoto>& entry) {
  int error_number = 0;
  std::optional<AttemptFile> attempt = AttemptFile::create(name.path, &error_number);
  if (!attempt) return file_failure(photo_index, error_number);
  // The record's digest is made from the very bytes written to the file, as
  // they are written, so the saved photo is never read back for it.
  std::optional<WrittenPhotoDigest> digest;
  PictureFile file{attempt->fd()};
  if (job.keeps_record) {
    digest.emplace();
    file.written = [&digest](std::string_view bytes) { digest->add(bytes); };
  }
  PictureOutcome outcome;
  fetch_picture_into(
      address, file, photo_index, {}, std::nullopt, &outcome, job.limits.picture,
      [&state, grace = job.limits.stop_grace] { return transfers_cut(state, grace); }, &job.connections);
  refused = is_refusal(outcome.http_status);
  if (refused) {
    job.pace->refused(Clock::now(), started, outcome.retry_after);
  } else if (outcome.http_status != 0) {
    job.pace->answered();
  }
  if (!outcome.whole) return photo_failure(photo_index, outcome);
  while (true) {
    switch (attempt->move_to(name.path, &error_number)) {
      case PhotoMove::moved:
        if (digest) entry = digest->recorded_photo(address, name.path.filename().string());
        return std::nullopt;
      case PhotoMove::failed: return file_failure(photo_index, error_number);
      case PhotoMove::name_taken: {
        std::optional<std::filesystem::path> next = claim_photo_file(state, job.album_folder, base_name, extension);
        if (!next) return PhotoFailure{.photo_index = photo_index, .cause = PhotoCause::no_free_name};
        // The new name is held before the old one is given back.
        name.claim.emplace(state, *next);
        name.path = std::move(*next);
        break;
      }
    }
  }
}

// The job's result as far as it has come.
AlbumResult job_result(DownloadState& state, const DownloadJob& job, int pages_read,
                       const std::optional<PageFailure>& unreadable_page, AlbumResult::End end) {
  AlbumResult result{
      .end = end, .album_folder = job.album_folder, .pages_read = pages_read, .unreadable_page = unreadable_page};
  if (end == AlbumResult::End::stopped) {
    std::lock_guard lock(state.stop_mutex);
    result.dropped_albums = state.dropped_by_stop;
  }
  std::lock_guard lock(state.download_lock);
  result.listed_photos = job.listed_photos;
  result.saved = job.saved_photos;
  result.already_there = job.already_there;
  result.given_up = job.given_up;
  return result;
}

// The job's last word, kept for the window's failure box and handed to the
// view.
void end_job(DownloadState& state, DownloadView& view, AlbumResult result) {
  {
    std::lock_guard lock(state.download_lock);
    state.last_result = result;
  }
  view.download_ended(result);
}

// Sleeps until the job's last worker is done, whatever the stop says (each
// one ends within its attempts and time limits, or within the stop's grace).
void wait_for_workers(DownloadState& state, DownloadJob& job) {
  while (running_workers(state, job) > 0) std::this_thread::sleep_for(job.limits.full_check_interval);
}

// The album folder's record for this job: a record of this album is kept and
// compacted (a new one written when there is none); the photos it names come
// back when the job fetches only the missing ones. A record of another album,
// or one that cannot be read, is left as it is, and this job keeps none.
std::optional<AlbumRecord> take_up_record(DownloadJob& job, bool only_missing) {
  // A run killed while it rewrote the record left its temporary behind.
  remove_record_temporaries(job.album_folder);
  RecordOnDisk found = read_album_record(job.album_folder, job.album);
  switch (found.found) {
    case RecordFound::none:
      job.keeps_record = write_album_record(job.album_folder, AlbumRecord{.album = job.album});
      return std::nullopt;
    case RecordFound::same_album:
      job.keeps_record = write_album_record(job.album_folder, found.record);
      if (only_missing) return std::move(found.record);
      return std::nullopt;
    case RecordFound::other_album:
    case RecordFound::unreadable: break;
  }
  return std::nullopt;
}

void run_download_job(DownloadState& state, DownloadView& view, BackgroundThreads& threads, const JobOrder& order) {
  const DownloadLimits& limits = order.limits;
  const AlbumOrder& album = order.album.album;

  auto job = std::make_shared<DownloadJob>();
  job->limits = limits;
  job->pace = order.pace;
  job->album_folder = order.album.album_folder;
  job->album_title = album.title;
  job->album = AlbumIdentity{album.site_user, album.album_number};
  std::error_code made;
  std::filesystem::create_directories(job->album_folder, made);
  std::error_code checked;
  if (!std::filesystem::is_directory(job->album_folder, checked)) {
    // Going on would tell of a good download while nothing can be saved.
    AlbumResult result{.end = AlbumResult::End::folder_failed, .album_folder = job->album_folder};
    result.folder_error = made ? made.value() : checked ? checked.value() : ENOTDIR;
    end_job(state, view, result);
    // The gauge shows no count of this album, nor keeps the last one's.
    report_album_progress(state, *job, view, false);
    return;
  }
  const std::optional<AlbumRecord> earlier = take_up_record(*job, order.album.only_missing);
  view.download_started(job->album_folder);
  report_album_progress(state, *job, view, true);
  // A photo's worker goes to a thread when its first attempt is due, not
  // when it takes its slot a wait earlier: the thread then starts on the
  // attempt at once instead of waking up only to sleep again. Until then
  // the job holds it here, slot taken.
  struct HeldWorker {
    std::int32_t photo_index = 0;
    Clock::time_point started;  // when it took its slot
    Clock::time_point due;      // when its first attempt may go
  };
  std::optional<HeldWorker> held;
  const auto hand_held_worker = [&] {
    if (!held) return;
    const HeldWorker worker = *held;
    held.reset();
    const bool started = threads.start([&state, &view, job, photo_index = worker.photo_index, at = worker.started] {
      photo_worker(state, view, job, photo_index, at);
    });
    if (started) return;
    {
      // The worker will never run to give its slot back.
      std::lock_guard lock(state.download_lock);
      --job->active_workers;
      --state.running_photo_workers;
      job->given_up.push_back(PhotoFailure{.photo_index = worker.photo_index, .cause = PhotoCause::not_started});
    }
    report_album_progress(state, *job, view, true);
  };
  // Pauses until `until` as pause_until does, handing the held worker over
  // on the way when it falls due; a stop hands it over at once (it then
  // ends as stopped, counted like every other worker).
  const auto pause_handing = [&](Clock::time_point until) {
    while (held && held->due <= until) {
      const bool stop = pause_until(state, held->due);
      hand_held_worker();
      if (stop) return true;
    }
    return pause_until(state, until);
  };
  // A stopped job ends once its workers are done (the stop cuts them within
  // its grace), so that its counts are final and the next album starts on a
  // clean slate.
  const auto stopped = [&](int pages_read, const std::optional<PageFailure>& unreadable) {
    hand_held_worker();
    wait_for_workers(state, *job);
    end_job(state, view, job_result(state, *job, pages_read, unreadable, AlbumResult::End::stopped));
    report_album_progress(state, *job, view, false);
  };

  // One page at a time: its photo entries are taken out and the page let go.
  PhotoChunkReader reader;
  std::optional<PageFailure> unreadable_page;
  int pages_read = 0;
  for (int page = 1;; ++page) {
    if (stop_requested(state)) return stopped(pages_read, std::nullopt);
    if (page > limits.max_pages) {
      // The last page read links to one more: the album is not whole. The
      // failure names the limit, not a page that was never asked for.
      unreadable_page = PageFailure{.page = limits.max_pages, .cause = PageCause::too_many_pages};
      break;
    }
    // A page holds no photo of its own: a stop cuts it at once. A refusal
    // holds it back like a picture and costs it nothing.
    PageAnswer answer = request_paced_page(
        *job->pace,
        PageRequest{.url = album_page_address(order.album_site_host, album.site_user, album.album_number, page),
                    .cut = [&state] { return stop_requested(state); },
                    .connections = &job->connections},
        until_start_unless_stopped(state));
    if (answer.transport == TransportCause::stopped) return stopped(pages_read, std::nullopt);
    unreadable_page = page_failure(page, answer);
    if (unreadable_page) break;
    ++pages_read;
    std::string text = utf8_to_text(answer.body);
    answer = PageAnswer{};
    add_album_page(reader, text);
    if (!has_next_page(text)) break;
  }
  job->photo_chunks = finish_photo_chunks(reader);

  const std::int32_t last = job->photo_chunks.empty() ? 0 : static_cast<std::int32_t>(job->photo_chunks.size() - 1);
  {
    std::lock_guard lock(state.download_lock);
    job->listed_photos = last;
    job->pages_complete = !unreadable_page;
  }
  report_album_progress(state, *job, view, true);
  // Each start is timed from the moment the previous one began, not from
  // when its thread was up, so the time that starting takes does not add up
  // over an album.
  Clock::time_point next_start = Clock::now() + limits.start_spacing;
  Clock::time_point last_start = Clock::now();
  for (std::int32_t photo_index = 1; photo_index <= last; ++photo_index) {
    if (earlier) {
      // A photo whose file from an earlier run is still whole, as the record
      // names it, is not fetched again; it takes no start and no request.
      if (stop_requested(state)) return stopped(pages_read, unreadable_page);
      const std::string address = picture_address(job->photo_chunks[static_cast<std::size_t>(photo_index)]);
      if (intact_photo_for(job->album_folder, *earlier, address)) {
        {
          std::lock_guard lock(state.download_lock);
          ++job->already_there;
        }
        report_album_progress(state, *job, view, true);
        continue;
      }
    }
    for (;;) {
      if (pause_handing(next_start)) return stopped(pages_read, unreadable_page);
      if (take_worker_slot(state, *job, limits.max_running_workers)) break;
      // Every slot is taken, by this job or an earlier one: look again now
      // and then; the start follows a full spacing after a slot is free.
      while (every_slot_taken(state, limits.max_running_workers))
        if (pause_handing(Clock::now() + limits.full_check_interval)) return stopped(pages_read, unreadable_page);
      next_start = Clock::now() + limits.start_spacing;
    }
    // The slot is taken: the worker before, if still held, goes now.
    hand_held_worker();
    last_start = Clock::now();
    next_start = last_start + limits.start_spacing;
    held =
        HeldWorker{.photo_index = photo_index, .started = last_start, .due = last_start + limits.wait_before_attempt};
  }
  if (pause_handing(last_start + limits.final_pause)) return stopped(pages_read, unreadable_page);
  hand_held_worker();
  // The end counts every photo, so it waits for the job's last worker (each
  // one ends within its attempts and time limits). The next album of the
  // queue starts only after it: a later job's start never comes before this
  // job's end, which is the last word on this album.
  while (running_workers(state, *job) > 0)
    if (pause_until(state, Clock::now() + limits.full_check_interval)) return stopped(pages_read, unreadable_page);
  end_job(state, view, job_result(state, *job, pages_read, unreadable_page, AlbumResult::End::finished));
  report_album_progress(state, *job, view, false);
}

// Adds a saved photo's entry to the album folder's record. A record that
// cannot be written costs the photo nothing: it is saved all the same, and
// only a later run cannot tell it is there.
void record_saved_photo(DownloadJob& job, const RecordedPhoto& entry) {
  std::lock_guard lock(job.record_lock);
  if (!job.record) job.record.emplace(job.album_folder);
  job.record->append(entry);
}

// Photo `photo_index` of `job`, from its picture address to its file: claims
// a free name, then makes the attempts. nullopt when the photo is saved; else
// the cause of the last attempt.
std::optional<PhotoFailure> save_photo(DownloadState& state, DownloadJob& job, std::int32_t photo_index,
                                       Clock::time_point started) {
  if (photo_index < 1 || static_cast<std::size_t>(photo_index) >= job.photo_chunks.size())
    return PhotoFailure{.photo_index = photo_index, .cause = PhotoCause::bad_address};
  const std::string address = picture_address(job.photo_chunks[static_cast<std::size_t>(photo_index)]);
  const PhotoFailure stopped{.photo_index = photo_index, .cause = PhotoCause::stopped, .address = address};
  const std::string base_name = photo_base_name(photo_index);
  const std::string extension = picture_extension(address);
  std::optional<std::filesystem::path> path = claim_photo_file(state, job.album_folder, base_name, extension);
  if (!path) return PhotoFailure{.photo_index = photo_index, .cause = PhotoCause::no_free_name, .address = address};
  ClaimedName name{*path, std::nullopt};
  name.claim.emplace(state, std::move(*path));

  const DownloadLimits& limits = job.limits;
  // The first wait counts from the worker's start, not from when its thread
  // came up, so that requests keep the spacing of the starts.
  Clock::time_point attempt_at = started + limits.wait_before_attempt;
  std::optional<PhotoFailure> failure = stopped;
  for (int attempt = 1; attempt <= limits.attempts_per_photo;) {
    if (pause_until(state, attempt_at)) return stopped;
    const std::optional<Clock::time_point> turn = wait_for_turn(*job.pace, until_start_unless_stopped(state));
    if (!turn) return stopped;
    bool refused = false;
    std::optional<RecordedPhoto> entry;
    failure = attempt_photo(state, job, address, photo_index, base_name, extension, name, *turn, refused, entry);
    if (!failure) {
      if (entry) record_saved_photo(job, *entry);
      return std::nullopt;
    }
    failure->address = address;
    attempt_at = Clock::now() + limits.wait_before_attempt;
    if (!refused) {
      ++attempt;
    } else if (job.pace->refusals_past_limit(Clock::now())) {
      // A refusal costs no attempt, but a site that has refused everything
      // for the streak limit will not answer this job.
      failure->cause = PhotoCause::refused;
      return failure;
    }
  }
  return failure;
}

// Runs `first`, then each album of the queue in turn, on the job thread.
// Between two albums the user's stop is lifted and the next album taken in
// one step under both locks, so that a stop either ended the album before
// (and dropped the queue) or reaches the next one; and the thread ends
// (job_running cleared) in the same step that finds the queue empty, so that
// an album queued a moment later starts a thread of its own.
void run_queue(DownloadState& state, DownloadView& view, BackgroundThreads& threads, const std::string& host,
               QueuedAlbum first) {
  std::optional<QueuedAlbum> next = std::move(first);
  while (next) {
    JobOrder order{.album = std::move(*next), .album_site_host = host, .limits = state.limits, .pace = state.pace};
    try {
      run_download_job(state, view, threads, order);
    } catch (...) {
      // Out of memory or the like: the job ends; its workers end by themselves.
    }
    std::lock_guard stop_lock(state.stop_mutex);
    if (!state.program_ending) {
      state.stop_requested = false;
      state.dropped_by_stop = 0;
    }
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
  const bool started = threads.start([&state, &view, &threads, host = hosts.album_site, album = std::move(album)] {
    run_queue(state, view, threads, host, album);
  });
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
  return AlbumResult{.unreadable_page = PageFailure{.page = 1, .cause = PageCause::no_site_user}};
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
    end_job(state, view, no_site_user_result());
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
    end_job(state, view, no_site_user_result());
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

void stop_running_download(DownloadState& state) {
  {
    std::lock_guard stop_lock(state.stop_mutex);
    if (!state.job_running) return;
    if (!state.stop_requested) state.stopped_at = Clock::now();
    state.stop_requested = true;
    std::lock_guard lock(state.download_lock);
    state.dropped_by_stop += drop_waiting_albums(state.waiting);
  }
  state.stop_signal.notify_all();
}

void stop_album_downloads(DownloadState& state) {
  {
    std::lock_guard stop_lock(state.stop_mutex);
    if (!state.stop_requested) state.stopped_at = Clock::now();
    state.stop_requested = true;
    state.program_ending = true;
    std::lock_guard lock(state.download_lock);
    state.dropped_by_stop += drop_waiting_albums(state.waiting);
  }
  state.stop_signal.notify_all();
}

void cut_album_downloads_now(DownloadState& state) {
  stop_album_downloads(state);
  std::lock_guard stop_lock(state.stop_mutex);
  state.cut_at_once = true;
}

std::optional<AlbumResult> last_album_result(DownloadState& state) {
  std::lock_guard lock(state.download_lock);
  return state.last_result;
}

void report_picture_progress(DownloadView& view, std::int32_t total, std::int32_t received, std::int32_t,
                             std::int32_t photo_index) {
  if (total <= 0) return;
  auto percent = static_cast<std::int64_t>(static_cast<double>(received) * 100.0 / static_cast<double>(total));
  if (percent == 100) view.photo_saved(photo_index);
}

std::optional<std::filesystem::path> claim_photo_file(DownloadState& state, const std::filesystem::path& folder,
                                                      std::string_view base_name, std::string_view extension) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return std::nullopt;
  for (int n = 0; n <= last_photo_suffix; ++n) {
    std::string name = n == 0 ? std::string(base_name) : suffixed_photo_name(base_name, n);
    name += extension;
    std::filesystem::path path = folder / name;
    std::lock_guard lock(state.download_lock);
    // symlink_status: a link counts as taken even when it leads nowhere, so
    // the download never follows it.
    auto status = std::filesystem::symlink_status(path, ec);
    bool on_disk = status.type() != std::filesystem::file_type::not_found;
    if (ec && status.type() == std::filesystem::file_type::none) on_disk = true;  // cannot tell: taken
    if (!on_disk && state.names_in_use.insert(path).second) return path;
  }
  return std::nullopt;
}

void release_photo_file(DownloadState& state, const std::filesystem::path& path) {
  std::lock_guard lock(state.download_lock);
  state.names_in_use.erase(path);
}

void photo_worker(DownloadState& state, DownloadView& view, const std::shared_ptr<DownloadJob>& job,
                  std::int32_t photo_index, std::chrono::steady_clock::time_point started) {
  WorkerSlot slot(state, *job, photo_index);
  try {
    const std::optional<PhotoFailure> failure = save_photo(state, *job, photo_index, started);
    // Told once the whole picture is under its name, whatever its framing
    // (a chunked picture declares no length to reach).
    if (!failure) view.photo_saved(photo_index);
    slot.count(failure);
    report_album_progress(state, *job, view, true);
  } catch (...) {
    // Out of memory or the like: the photo is given up; the slot goes back.
  }
}

}  // namespace velmora
