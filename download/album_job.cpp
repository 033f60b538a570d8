#include "download/album_job.h"

#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "download/album_pages.h"
#include "download/album_photos.h"
#include "download/album_record.h"
#include "download/download_stop.h"
#include "download/job_counts.h"
#include "download/photo_digest.h"
#include "download/photo_files.h"
#include "download/photo_worker.h"
#include "process/background_threads.h"
#include "web/encoding.h"
#include "web/paced_page.h"
#include "web/page_request.h"

namespace velmora {
namespace {

using Clock = std::chrono::steady_clock;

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

// One run of a job, step by step. Each step that can meet a stop says so
// (false), and the run then ends as stopped.
class JobRun {
 public:
  JobRun(DownloadState& state, DownloadView& view, BackgroundThreads& threads, const JobOrder& order)
      : state_(state), view_(view), threads_(threads), order_(order), job_(std::make_shared<DownloadJob>()) {
    const AlbumOrder& album = order.album.album;
    job_->limits = order.limits;
    job_->pace = order.pace;
    job_->rate_cap = order.rate_cap;
    job_->album_folder = order.album.album_folder;
    job_->album_title = album.title;
    job_->album = AlbumIdentity{album.site_user, album.album_number};
  }

  void run() {
    if (!make_album_folder()) return;
    // The temporaries a killed run left are of no use to this one; a job
    // still writing into the folder holds its own locked and keeps them.
    remove_left_temporaries(job_->album_folder);
    earlier_ = take_up_record(*job_, order_.album.only_missing);
    view_.download_started(job_->album_folder);
    report_album_progress(state_, *job_, view_, true);
    if (!read_pages() || !start_workers()) return end_stopped();
    // The end counts every photo, so it waits for the job's last worker (each
    // one ends within its attempts and time limits). The next album of the
    // queue starts only after it: a later job's start never comes before this
    // job's end, which is the last word on this album.
    if (!wait_for_workers(/*until_stop=*/true)) return end_stopped();
    end(full_disk_error() != 0 ? AlbumResult::End::disk_full : AlbumResult::End::finished);
  }

 private:
  // A photo's worker goes to a thread when its first attempt is due, not
  // when it takes its slot a wait earlier: the thread then starts on the
  // attempt at once instead of waking up only to sleep again. Until then
  // the job holds it, slot taken.
  struct HeldWorker {
    std::int32_t photo_index = 0;
    Clock::time_point started;  // when it took its slot
    Clock::time_point due;      // when its first attempt may go
  };

  // The album folder stands; else the job ends at once as folder_failed.
  bool make_album_folder() {
    std::error_code made;
    std::filesystem::create_directories(job_->album_folder, made);
    std::error_code checked;
    if (std::filesystem::is_directory(job_->album_folder, checked)) return true;
    // Going on would tell of a good download while nothing can be saved.
    AlbumResult result{.end = AlbumResult::End::folder_failed, .album_folder = job_->album_folder};
    result.folder_error = made ? made.value() : checked ? checked.value() : ENOTDIR;
    view_.download_ended(result);
    // The gauge shows no count of this album, nor keeps the last one's.
    report_album_progress(state_, *job_, view_, false);
    return false;
  }

  // One page at a time: its photo entries are taken out and the page let go.
  // False when a stop came.
  bool read_pages() {
    const DownloadLimits& limits = order_.limits;
    const AlbumOrder& album = order_.album.album;
    PhotoChunkReader reader;
    for (int page = 1;; ++page) {
      if (stop_requested(state_)) return false;
      if (page > limits.max_pages) {
        // The last page read links to one more: the album is not whole. The
        // failure names the limit, not a page that was never asked for.
        unreadable_page_ = PageFailure{.page = limits.max_pages, .cause = FailureCause::too_many_pages};
        break;
      }
      // A page holds no photo of its own: a stop cuts it at once. A refusal
      // holds it back like a picture and costs it nothing.
      PageAnswer answer =
          request_paced_page(*job_->pace,
                             PageRequest{.url = album_page_address(order_.site_scheme, order_.album_site_host,
                                                                   album.site_user, album.album_number, page),
                                         .cut = [this] { return stop_requested(state_); },
                                         .connections = &job_->connections},
                             until_start_unless_stopped(state_));
      if (answer.transport == FailureCause::stopped) return false;
      unreadable_page_ = page_failure(page, answer);
      if (unreadable_page_) break;
      ++pages_read_;
      std::string text = utf8_to_text(answer.body);
      answer = PageAnswer{};
      add_album_page(reader, text);
      if (!has_next_page(text)) break;
    }
    job_->photo_chunks = finish_photo_chunks(reader);
    {
      std::lock_guard lock(state_.download_lock);
      job_->listed_photos = last_photo();
      job_->pages_complete = !unreadable_page_;
    }
    report_album_progress(state_, *job_, view_, true);
    return true;
  }

  std::int32_t last_photo() const {
    return job_->photo_chunks.empty() ? 0 : static_cast<std::int32_t>(job_->photo_chunks.size() - 1);
  }

  // A worker for every photo not found whole from an earlier run, each start
  // spaced from the one before and waiting for a free slot (the limit holds
  // for the whole program). False when a stop came.
  bool start_workers() {
    const DownloadLimits& limits = order_.limits;
    // Each start is timed from the moment the previous one began, not from
    // when its thread was up, so the time that starting takes does not add up
    // over an album.
    Clock::time_point next_start = Clock::now() + limits.start_spacing;
    Clock::time_point last_start = Clock::now();
    for (std::int32_t photo_index = 1; photo_index <= last_photo(); ++photo_index) {
      if (stop_requested(state_)) return false;
      if (already_there(photo_index) || given_up_for_full_disk(photo_index)) continue;
      for (;;) {
        if (pause_handing(next_start)) return false;
        if (take_worker_slot()) break;
        // Every slot is taken, by this job or an earlier one: the start
        // follows a full spacing after a slot is free.
        if (!wait_for_free_slot()) return false;
        next_start = Clock::now() + limits.start_spacing;
      }
      // The disk may have filled while the slot was awaited.
      if (given_up_for_full_disk(photo_index)) {
        give_worker_slot_back();
        continue;
      }
      // The slot is taken: the worker before, if still held, goes now.
      hand_held_worker();
      last_start = Clock::now();
      next_start = last_start + limits.start_spacing;
      held_ =
          HeldWorker{.photo_index = photo_index, .started = last_start, .due = last_start + limits.wait_before_attempt};
    }
    if (pause_handing(last_start + limits.final_pause)) return false;
    hand_held_worker();
    return true;
  }

  // A photo whose file from an earlier run is still whole, as the record
  // names it, is not fetched again; it takes no start and no request.
  bool already_there(std::int32_t photo_index) {
    if (!earlier_) return false;
    const std::string address = picture_address(job_->photo_chunks[static_cast<std::size_t>(photo_index)]);
    if (!intact_photo_for(job_->album_folder, *earlier_, address)) return false;
    {
      std::lock_guard lock(state_.download_lock);
      ++job_->already_there;
    }
    report_album_progress(state_, *job_, view_, true);
    return true;
  }

  int full_disk_error() {
    std::lock_guard lock(state_.download_lock);
    return job_->full_disk_error;
  }

  // Once a photo's file met a full disk, every photo not yet started is
  // given up with its error, without a worker or a request: none could be
  // saved. False while the disk has room.
  bool given_up_for_full_disk(std::int32_t photo_index) {
    {
      std::lock_guard lock(state_.download_lock);
      if (job_->full_disk_error == 0) return false;
      job_->given_up.push_back(
          PhotoFailure{.photo_index = photo_index,
                       .cause = FailureCause::file_error,
                       .error_number = job_->full_disk_error,
                       .address = picture_address(job_->photo_chunks[static_cast<std::size_t>(photo_index)])});
    }
    report_album_progress(state_, *job_, view_, true);
    return true;
  }

  // Gives back a slot taken for a worker that will not start.
  void give_worker_slot_back() {
    std::lock_guard lock(state_.download_lock);
    --job_->active_workers;
    --state_.running_photo_workers;
    state_.workers_changed.notify_all();
  }

  // A worker slot for the job, when the program runs fewer than the limit's
  // workers (of all jobs together).
  bool take_worker_slot() {
    std::lock_guard lock(state_.download_lock);
    if (state_.running_photo_workers >= order_.limits.max_running_workers) return false;
    ++state_.running_photo_workers;
    ++job_->active_workers;
    return true;
  }

  // Waits until a worker slot is free; the held worker is handed over on the
  // way when it falls due. False when a stop came.
  bool wait_for_free_slot() {
    for (;;) {
      {
        std::unique_lock lock(state_.download_lock);
        const auto free_or_stopped = [this] {
          return state_.running_photo_workers < order_.limits.max_running_workers || state_.stop_requested;
        };
        if (held_) {
          state_.workers_changed.wait_until(lock, held_->due, free_or_stopped);
        } else {
          state_.workers_changed.wait(lock, free_or_stopped);
        }
        if (state_.stop_requested) return false;
        if (state_.running_photo_workers < order_.limits.max_running_workers) return true;
      }
      hand_held_worker();
    }
  }

  // Waits until the job's last worker is done; with `until_stop`, a stop
  // ends the wait at once (false).
  bool wait_for_workers(bool until_stop) {
    std::unique_lock lock(state_.download_lock);
    state_.workers_changed.wait(lock,
                                [&] { return job_->active_workers == 0 || (until_stop && state_.stop_requested); });
    return job_->active_workers == 0;
  }

  void hand_held_worker() {
    if (!held_) return;
    const HeldWorker worker = *held_;
    held_.reset();
    const bool started = threads_.start([&state = state_, &view = view_, job = job_, photo_index = worker.photo_index,
                                         at = worker.started] { photo_worker(state, view, job, photo_index, at); });
    if (started) return;
    {
      // The worker will never run to give its slot back.
      std::lock_guard lock(state_.download_lock);
      --job_->active_workers;
      --state_.running_photo_workers;
      job_->given_up.push_back(PhotoFailure{.photo_index = worker.photo_index, .cause = FailureCause::not_started});
      state_.workers_changed.notify_all();
    }
    report_album_progress(state_, *job_, view_, true);
  }

  // Pauses until `until` as pause_until does, handing the held worker over
  // on the way when it falls due; a stop hands it over at once (it then ends
  // as stopped, counted like every other worker). True when a stop came.
  bool pause_handing(Clock::time_point until) {
    while (held_ && held_->due <= until) {
      const bool stop = pause_until(state_, held_->due);
      hand_held_worker();
      if (stop) return true;
    }
    return pause_until(state_, until);
  }

  // A stopped job ends once its workers are done (the stop cuts them within
  // its grace), so that its counts are final and the next album starts on a
  // clean slate.
  void end_stopped() {
    hand_held_worker();
    wait_for_workers(/*until_stop=*/false);
    end(AlbumResult::End::stopped);
  }

  void end(AlbumResult::End how) {
    view_.download_ended(job_result(state_, *job_, pages_read_, unreadable_page_, how));
    report_album_progress(state_, *job_, view_, false);
  }

  DownloadState& state_;
  DownloadView& view_;
  BackgroundThreads& threads_;
  const JobOrder& order_;
  std::shared_ptr<DownloadJob> job_;
  std::optional<AlbumRecord> earlier_;
  std::optional<HeldWorker> held_;
  int pages_read_ = 0;
  std::optional<PageFailure> unreadable_page_;
};

}  // namespace

void run_download_job(DownloadState& state, DownloadView& view, BackgroundThreads& threads, const JobOrder& order) {
  JobRun(state, view, threads, order).run();
}

}  // namespace velmora
