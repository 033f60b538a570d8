#include "download/album_download.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

#include "download/album_pages.h"
#include "download/download_state.h"
#include "download/photo_files.h"
#include "download/photo_names.h"
#include "process/background_threads.h"
#include "web/encoding.h"
#include "web/hosts.h"
#include "web/page_request.h"
#include "web/picture_request.h"
#include "web/response_head.h"
#include "window/window_port.h"

namespace velmora {
namespace {

using Clock = std::chrono::steady_clock;

// Waits until `deadline`; true when the program asked the downloads to stop
// (at once, not at the deadline).
bool pause_until(DownloadState& state, Clock::time_point deadline) {
  std::unique_lock lock(state.stop_mutex);
  return state.stop_signal.wait_until(lock, deadline, [&] { return state.stop_requested; });
}

bool stop_requested(DownloadState& state) {
  std::lock_guard lock(state.stop_mutex);
  return state.stop_requested;
}

// Clears DownloadState::job_running when the job ends, however it ends,
// unless the job has been handed on.
class JobRunningFlag {
 public:
  explicit JobRunningFlag(std::atomic<bool>& flag) : flag_(&flag) {}
  JobRunningFlag(const JobRunningFlag&) = delete;
  JobRunningFlag& operator=(const JobRunningFlag&) = delete;
  ~JobRunningFlag() {
    if (flag_) flag_->store(false);
  }
  void hand_on() { flag_ = nullptr; }

 private:
  std::atomic<bool>* flag_;
};

// Gives a worker's slot back when it ends, however it ends, and counts its
// photo as unsaved unless the worker counted it. Slot and count go back in
// one step under the lock, so that a job that sees its last worker gone also
// sees every photo's result.
class WorkerSlot {
 public:
  WorkerSlot(DownloadState& state, DownloadJob& job) : state_(state), job_(job) {}
  WorkerSlot(const WorkerSlot&) = delete;
  WorkerSlot& operator=(const WorkerSlot&) = delete;
  ~WorkerSlot() {
    std::lock_guard lock(state_.download_lock);
    if (!counted_) ++job_.unsaved_photos;
    --job_.active_workers;
    --state_.running_photo_workers;
  }
  // Counts the photo while the slot is still held, so that its progress
  // report comes before the job can see the slot free and show its end.
  void count(bool saved) {
    std::lock_guard lock(state_.download_lock);
    ++(saved ? job_.saved_photos : job_.unsaved_photos);
    counted_ = true;
  }

 private:
  DownloadState& state_;
  DownloadJob& job_;
  bool counted_ = false;
};

// Shows the job's counts in the window's album gauge. Never called under
// download_lock.
void report_album_progress(DownloadState& state, DownloadJob& job, WindowPort& window, bool running) {
  std::lock_guard order(job.progress_order);
  AlbumProgress progress;
  {
    std::lock_guard lock(state.download_lock);
    progress = AlbumProgress{job.saved_photos, job.unsaved_photos, job.listed_photos, running};
  }
  window.set_album_progress(progress);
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
  AlbumOrder album;
  std::filesystem::path chosen_folder;
  std::string album_site_host;
  DownloadLimits limits;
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

// A page could not be read: nothing came, or the server answered with an
// error status (any but 2xx, or one that cannot be read). (A header block too
// large to be handed back leaves the status unknown; the page then counts as
// read.)
bool page_unreadable(std::string_view body, std::string_view response_headers) {
  if (body.empty()) return true;
  const ResponseHead head = parse_response_head(response_headers);
  return head.has_status_line && (head.status < 200 || head.status > 299);
}

// The job's last word: "下载完成" only for an album that came down whole.
std::string end_text(int unsaved_photos, int unreadable_page) {
  std::string unsaved;
  if (unsaved_photos > 0) unsaved = "，" + std::to_string(unsaved_photos) + " 张未能下载";
  if (unreadable_page == 1) return "相册页面读取失败";
  if (unreadable_page > 1) return "下载未完成：第 " + std::to_string(unreadable_page) + " 页读取失败" + unsaved;
  return "下载完成" + unsaved;
}

// Removes an attempt's temporary file when the attempt ends, unless the
// picture was moved out of it to the photo's name.
class AttemptFile {
 public:
  explicit AttemptFile(std::filesystem::path path) : path_(std::move(path)) {}
  AttemptFile(const AttemptFile&) = delete;
  AttemptFile& operator=(const AttemptFile&) = delete;
  ~AttemptFile() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  void moved_away() { path_.clear(); }

 private:
  std::filesystem::path path_;
};

// The photo's claimed name, and the claim that holds it.
struct ClaimedName {
  std::filesystem::path path;
  std::optional<PhotoFileClaim> claim;
};

// Waits while picture requests are held back; true when the program asked
// the downloads to stop. A worker that had to wait goes out alone and holds
// the next one back for a start spacing, so that the workers resume one at a
// time, as they were started, rather than all at once at a site that has
// just refused: if the first is refused again, the others wait on without
// spending an attempt.
bool wait_while_held_back(DownloadState& state, const DownloadLimits& limits) {
  bool held_back = false;
  for (;;) {
    Clock::time_point until;
    {
      std::lock_guard lock(state.download_lock);
      const Clock::time_point now = Clock::now();
      if (now >= state.no_picture_request_before) {
        if (held_back) state.no_picture_request_before = now + limits.start_spacing;
        return false;
      }
      until = state.no_picture_request_before;
    }
    held_back = true;
    // Looked at again afterwards: another refusal may have moved it on.
    if (pause_until(state, until)) return true;
  }
}

// The site refused a picture for now: no worker asks for one before the
// wait it named, or the wait for a refusal that names none, has passed; never
// longer than the longest back-off.
void hold_back_pictures(DownloadState& state, const DownloadLimits& limits, std::optional<std::chrono::seconds> asked) {
  Clock::duration wait = limits.back_off_without_retry_after;
  if (asked) {
    // Compared in whole seconds: a wait of centuries would overflow the
    // clock's finer units.
    const bool too_long = *asked >= std::chrono::ceil<std::chrono::seconds>(limits.longest_back_off);
    wait = too_long ? Clock::duration(limits.longest_back_off) : Clock::duration(*asked);
  }
  wait = std::clamp<Clock::duration>(wait, Clock::duration::zero(), limits.longest_back_off);
  std::lock_guard lock(state.download_lock);
  state.no_picture_request_before = std::max(state.no_picture_request_before, Clock::now() + wait);
}

// One attempt at a photo: the picture goes into a temporary file, and only a
// whole picture moves on to the claimed name. When something has appeared
// under that name meanwhile, it is left alone and the next free name is
// claimed instead. No temporary file is left behind. True when the photo is
// saved.
bool attempt_photo(DownloadState& state, const DownloadJob& job, const std::string& address, std::int32_t photo_index,
                   std::string_view base_name, std::string_view extension, ClaimedName& name) {
  std::optional<std::filesystem::path> created = create_attempt_file(name.path);
  if (!created) return false;
  AttemptFile attempt(std::move(*created));
  PictureOutcome outcome;
  fetch_picture(address, attempt.path().string(), photo_index, {}, std::nullopt, &outcome);
  if (outcome.http_status == 429 || outcome.http_status == 503)
    hold_back_pictures(state, job.limits, outcome.retry_after);
  if (!outcome.whole) return false;
  while (true) {
    switch (move_without_replacing(attempt.path(), name.path)) {
      case PhotoMove::moved: attempt.moved_away(); return true;
      case PhotoMove::failed: return false;
      case PhotoMove::name_taken: {
        std::optional<std::filesystem::path> next = claim_photo_file(state, job.album_folder, base_name, extension);
        if (!next) return false;
        // The new name is held before the old one is given back.
        name.claim.emplace(state, *next);
        name.path = std::move(*next);
        break;
      }
    }
  }
}

void run_download_job(DownloadState& state, WindowPort& window, BackgroundThreads& threads, const JobOrder& order) {
  const DownloadLimits& limits = order.limits;

  auto job = std::make_shared<DownloadJob>();
  job->limits = limits;
  job->album_folder = order.chosen_folder / album_folder_name_utf8(order.album.title, order.album.album_number);
  std::error_code ec;
  std::filesystem::create_directories(job->album_folder, ec);
  if (!std::filesystem::is_directory(job->album_folder, ec)) {
    // Going on would show the texts of a good download while nothing can be
    // saved.
    window.set_status_text("无法创建相册文件夹");
    return;
  }
  window.set_status_text("下载开始");
  report_album_progress(state, *job, window, true);

  // One page at a time: its photo entries are taken out and the page let go.
  PhotoChunkReader reader;
  int unreadable_page = 0;
  for (int page = 1;; ++page) {
    if (stop_requested(state)) return;
    if (page > limits.max_pages) {
      // The last page read links to one more: the album is not whole.
      unreadable_page = page;
      break;
    }
    std::string headers;
    std::string bytes = fetch_page_bytes(
        album_page_address(order.album_site_host, order.album.site_user, order.album.album_number, page), {},
        std::nullopt, {}, {}, &headers);
    if (page_unreadable(bytes, headers)) {
      unreadable_page = page;
      break;
    }
    std::string text = utf8_to_text(bytes);
    std::string().swap(bytes);
    add_album_page(reader, text);
    if (!has_next_page(text)) break;
  }
  job->photo_chunks = finish_photo_chunks(reader);

  const std::int32_t last = job->photo_chunks.empty() ? 0 : static_cast<std::int32_t>(job->photo_chunks.size() - 1);
  {
    std::lock_guard lock(state.download_lock);
    job->listed_photos = last;
  }
  report_album_progress(state, *job, window, true);
  // Each start is timed from the moment the previous one began, not from
  // when its thread was up, so the time that starting takes does not add up
  // over an album.
  Clock::time_point next_start = Clock::now() + limits.start_spacing;
  Clock::time_point last_start = Clock::now();
  for (std::int32_t photo_index = 1; photo_index <= last; ++photo_index) {
    for (;;) {
      if (pause_until(state, next_start)) return;
      if (take_worker_slot(state, *job, limits.max_running_workers)) break;
      // Every slot is taken, by this job or an earlier one: look again now
      // and then; the start follows a full spacing after a slot is free.
      while (every_slot_taken(state, limits.max_running_workers))
        if (pause_until(state, Clock::now() + limits.full_check_interval)) return;
      next_start = Clock::now() + limits.start_spacing;
    }
    last_start = Clock::now();
    next_start = last_start + limits.start_spacing;
    bool started = threads.start(
        [&state, &window, job, photo_index, at = last_start] { photo_worker(state, window, job, photo_index, at); });
    if (!started) {
      // The worker will never run to give its slot back.
      std::lock_guard lock(state.download_lock);
      --job->active_workers;
      --state.running_photo_workers;
      ++job->unsaved_photos;
    }
    if (!started) report_album_progress(state, *job, window, true);
  }
  if (pause_until(state, last_start + limits.final_pause)) return;
  // The end text counts every photo, so it waits for the job's last worker
  // (each one ends within its attempts and time limits). Double clicks stay
  // ignored until then: a later job's "下载开始" never comes before this
  // job's end text, which is the last word on this album.
  while (running_workers(state, *job) > 0)
    if (pause_until(state, Clock::now() + limits.full_check_interval)) return;
  int unsaved = 0;
  {
    std::lock_guard lock(state.download_lock);
    unsaved = job->unsaved_photos;
  }
  window.set_status_text(end_text(unsaved, unreadable_page));
  report_album_progress(state, *job, window, false);
}

// Photo `photo_index` of `job`, from its picture address to its file: claims
// a free name, then makes the attempts. True when the photo is saved.
bool save_photo(DownloadState& state, const DownloadJob& job, std::int32_t photo_index, Clock::time_point started) {
  if (photo_index < 1 || static_cast<std::size_t>(photo_index) >= job.photo_chunks.size()) return false;
  const std::string address = picture_address(job.photo_chunks[static_cast<std::size_t>(photo_index)]);
  const std::string base_name = photo_base_name(photo_index);
  const std::string extension = picture_extension(address);
  std::optional<std::filesystem::path> path = claim_photo_file(state, job.album_folder, base_name, extension);
  if (!path) return false;
  ClaimedName name{*path, std::nullopt};
  name.claim.emplace(state, std::move(*path));

  const DownloadLimits& limits = job.limits;
  // The first wait counts from the worker's start, not from when its thread
  // came up, so that requests keep the spacing of the starts.
  Clock::time_point attempt_at = started + limits.wait_before_attempt;
  for (int attempt = 1; attempt <= limits.attempts_per_photo; ++attempt) {
    if (attempt > 1) attempt_at = Clock::now() + limits.wait_before_attempt;
    if (pause_until(state, attempt_at) || wait_while_held_back(state, limits)) return false;
    if (attempt_photo(state, job, address, photo_index, base_name, extension, name)) return true;
  }
  return false;
}

}  // namespace

void run_album_download(DownloadState& state, WindowPort& window, BackgroundThreads& threads, const Hosts& hosts,
                        const std::filesystem::path& initial_folder, AlbumOrder order) {
  if (state.job_running.exchange(true)) return;
  JobRunningFlag running(state.job_running);

  if (order.site_user.empty()) {
    // The address was rejected since the list was filled: there is no site
    // user to build the album's page addresses with.
    window.set_status_text("相册页面读取失败");
    return;
  }
  JobOrder job_order;
  job_order.album = std::move(order);
  job_order.album_site_host = hosts.album_site;
  job_order.limits = state.limits;

  std::optional<std::filesystem::path> chosen = window.choose_folder("请选择要保存的文件夹", initial_folder);
  if (!chosen) return;
  job_order.chosen_folder = std::move(*chosen);

  bool started = threads.start([&state, &window, &threads, job_order = std::move(job_order)] {
    JobRunningFlag job_running(state.job_running);
    try {
      run_download_job(state, window, threads, job_order);
    } catch (...) {
      // Out of memory or the like: the job ends; its workers end by themselves.
    }
  });
  // Without a thread there is no job, and the next double click may try again.
  if (started) running.hand_on();
}

void stop_album_downloads(DownloadState& state) {
  {
    std::lock_guard lock(state.stop_mutex);
    state.stop_requested = true;
  }
  state.stop_signal.notify_all();
}

std::string completion_text(std::int32_t photo_index) { return "第 " + std::to_string(photo_index) + " 张下载完成"; }

void report_picture_progress(WindowPort& window, std::int32_t total, std::int32_t received, std::int32_t,
                             std::int32_t photo_index) {
  if (total <= 0) return;
  auto percent = static_cast<std::int64_t>(static_cast<double>(received) * 100.0 / static_cast<double>(total));
  if (percent == 100) window.set_status_text(completion_text(photo_index));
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

void photo_worker(DownloadState& state, WindowPort& window, const std::shared_ptr<DownloadJob>& job,
                  std::int32_t photo_index, std::chrono::steady_clock::time_point started) {
  WorkerSlot slot(state, *job);
  try {
    // True exactly when the photo ended up under its final name.
    const bool saved = save_photo(state, *job, photo_index, started);
    // Shown once the whole picture is under its name, whatever its framing
    // (a chunked picture declares no length to reach).
    if (saved) window.set_status_text(completion_text(photo_index));
    slot.count(saved);
    report_album_progress(state, *job, window, true);
  } catch (...) {
    // Out of memory or the like: the photo is given up; the slot goes back.
  }
}

}  // namespace velmora
