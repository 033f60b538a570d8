#include "download/photo_worker.h"

#include <cerrno>
#include <functional>
#include <mutex>
#include <system_error>
#include <utility>

#include "download/album_pages.h"
#include "download/album_record.h"
#include "download/download_state.h"
#include "download/download_stop.h"
#include "download/job_counts.h"
#include "download/photo_digest.h"
#include "download/photo_files.h"
#include "download/photo_names.h"
#include "web/picture_request.h"
#include "web/response_head.h"

namespace velmora {
namespace {

using Clock = std::chrono::steady_clock;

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
          PhotoFailure{.photo_index = photo_index_, .cause = FailureCause::file_error, .error_number = ENOMEM});
    --job_.active_workers;
    --state_.running_photo_workers;
    state_.workers_changed.notify_all();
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

// A failed picture attempt as the album result names it, with the cause the
// picture request found. A resumed answer's counts are told of the whole
// picture: the bytes the file held before it count as received.
PhotoFailure photo_failure(std::int32_t photo_index, const PictureAnswer& answer) {
  std::optional<std::uint64_t> declared_length = answer.declared_length;
  if (declared_length) *declared_length += answer.resumed_from;
  return PhotoFailure{.photo_index = photo_index,
                      // `none` never comes with `whole` false; read as the commonest cause.
                      .cause = answer.failure == FailureCause::none ? FailureCause::broken_off : answer.failure,
                      .http_status = answer.status,
                      .error_number = answer.file_error,
                      .received = answer.resumed_from + answer.received,
                      .declared_length = declared_length,
                      .media_type = answer.failure == FailureCause::not_a_picture ? answer.media_type : ""};
}

PhotoFailure file_failure(std::int32_t photo_index, int error_number) {
  return PhotoFailure{.photo_index = photo_index, .cause = FailureCause::file_error, .error_number = error_number};
}

// A file error that no later attempt, of this photo or another, gets past:
// the disk, or the user's quota on it, is full.
bool is_full_disk(const PhotoFailure& failure) {
  return failure.cause == FailureCause::file_error &&
         (failure.error_number == ENOSPC || failure.error_number == EDQUOT);
}

// The full disk's error number once a photo of the job met it; 0 until then.
int full_disk_error(DownloadState& state, const DownloadJob& job) {
  std::lock_guard lock(state.download_lock);
  return job.full_disk_error;
}

// The photo's claimed name, and the claim that holds it.
struct ClaimedName {
  std::filesystem::path path;
  std::optional<PhotoFileClaim> claim;
};

// The temporary file of the photo's attempts, kept from one attempt to the
// next while the next can continue it: a transfer cut part-way by a server
// that offers byte ranges is resumed where it broke off, not fetched from
// its first byte again. The digest lives as long as the file and has heard
// exactly the bytes it holds; the bytes already there are never read back.
struct AttemptInProgress {
  std::optional<AttemptFile> file;
  std::optional<WrittenPhotoDigest> digest;  // when the job keeps a record
  std::optional<PictureResume> resume;       // set while `file` can be continued
};

// One attempt at a photo, started at `started` in the site's pace: the
// picture goes into the temporary file, continued when the last attempt left
// one it can continue (`kept`), else a new one, and only a whole picture
// moves on to the claimed name. When something has appeared under that name
// meanwhile, it is left alone and the next free name is claimed instead.
// nullopt when the photo is saved, with its `entry` for the album record
// when the job keeps one; else why this attempt failed, and `refused` when
// the site refused it for now (the pace has been told).
std::optional<PhotoFailure> attempt_photo(DownloadState& state, DownloadJob& job, const std::string& address,
                                          std::int32_t photo_index, std::string_view base_name,
                                          std::string_view extension, ClaimedName& name, AttemptInProgress& kept,
                                          Clock::time_point started, bool& refused,
                                          std::optional<RecordedPhoto>& entry) {
  int error_number = 0;
  if (!kept.file || !kept.resume) {
    // Nothing to continue: the old file goes before a new one is made.
    kept.file.reset();
    kept.digest.reset();
    kept.resume.reset();
    std::optional<AttemptFile> made = AttemptFile::create(name.path, &error_number);
    if (!made) return file_failure(photo_index, error_number);
    kept.file.emplace(std::move(*made));
    if (job.keeps_record) kept.digest.emplace();
  }
  PictureRequest request{
      .url = address,
      .limits = job.limits.picture,
      .cut = [&state, grace = job.limits.stop_grace] { return transfers_cut(state, grace); },
      .connections = &job.connections,
      .rate_cap = job.rate_cap.get(),
      .file = PictureFile{.fd = kept.file->fd()},
      .resume = kept.resume,
  };
  // The record's digest is made from the very bytes written to the file, as
  // they are written, so the saved photo is never read back for it.
  if (kept.digest) {
    request.file.written = [&kept](std::string_view bytes) { kept.digest->add(bytes); };
    request.file.emptied = [&kept] { kept.digest.emplace(); };
  }
  const PictureAnswer answer = request_picture(request);
  kept.resume = answer.resume_point;
  refused = is_refusal(answer.status);
  if (refused) {
    job.pace->refused(Clock::now(), started, answer.retry_after);
  } else if (answer.answered) {
    job.pace->answered();
  }
  if (!answer.whole) return photo_failure(photo_index, answer);
  // The photo carries the time the site gives it, not the download's, so
  // that a folder sorts by when the pictures were put up. Without a
  // readable date, or when the system refuses, it keeps the download's time.
  if (answer.last_modified) kept.file->set_modified_time(*answer.last_modified);
  while (true) {
    switch (kept.file->move_to(name.path, &error_number)) {
      case PhotoMove::moved:
        if (kept.digest) entry = kept.digest->recorded_photo(address, name.path.filename().string());
        return std::nullopt;
      case PhotoMove::failed: return file_failure(photo_index, error_number);
      case PhotoMove::name_taken: {
        std::optional<std::filesystem::path> next = claim_photo_file(state, job.album_folder, base_name, extension);
        if (!next) return PhotoFailure{.photo_index = photo_index, .cause = FailureCause::no_free_name};
        // The new name is held before the old one is given back.
        name.claim.emplace(state, *next);
        name.path = std::move(*next);
        break;
      }
    }
  }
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
// a free name, then makes the attempts. No temporary file outlives them.
// nullopt when the photo is saved; else the cause of the last attempt.
std::optional<PhotoFailure> save_photo(DownloadState& state, DownloadJob& job, std::int32_t photo_index,
                                       Clock::time_point started) {
  if (photo_index < 1 || static_cast<std::size_t>(photo_index) >= job.photo_chunks.size())
    return PhotoFailure{.photo_index = photo_index, .cause = FailureCause::bad_address};
  const std::string address = picture_address(job.photo_chunks[static_cast<std::size_t>(photo_index)]);
  const PhotoFailure stopped{.photo_index = photo_index, .cause = FailureCause::stopped, .address = address};
  const std::string base_name = photo_base_name(photo_index);
  const std::string extension = picture_extension(address);
  std::optional<std::filesystem::path> path = claim_photo_file(state, job.album_folder, base_name, extension);
  if (!path) return PhotoFailure{.photo_index = photo_index, .cause = FailureCause::no_free_name, .address = address};
  ClaimedName name{*path, std::nullopt};
  name.claim.emplace(state, std::move(*path));
  // Declared after the name, so that its file goes before the name is given back.
  AttemptInProgress kept;

  const DownloadLimits& limits = job.limits;
  // The first wait counts from the worker's start, not from when its thread
  // came up, so that requests keep the spacing of the starts.
  Clock::time_point attempt_at = started + limits.wait_before_attempt;
  std::optional<PhotoFailure> failure = stopped;
  for (int attempt = 1; attempt <= limits.attempts_per_photo;) {
    if (pause_until(state, attempt_at)) return stopped;
    const std::optional<Clock::time_point> turn = wait_for_turn(*job.pace, until_start_unless_stopped(state));
    if (!turn) return stopped;
    // Once the disk is full, a picture would only be fetched to be thrown
    // away: no request goes.
    if (const int error_number = full_disk_error(state, job)) {
      PhotoFailure full = file_failure(photo_index, error_number);
      full.address = address;
      return full;
    }
    bool refused = false;
    std::optional<RecordedPhoto> entry;
    failure = attempt_photo(state, job, address, photo_index, base_name, extension, name, kept, *turn, refused, entry);
    if (!failure) {
      if (entry) record_saved_photo(job, *entry);
      return std::nullopt;
    }
    failure->address = address;
    if (is_full_disk(*failure)) {
      // The job's other photos hear of it before their next request.
      std::lock_guard lock(state.download_lock);
      if (job.full_disk_error == 0) job.full_disk_error = failure->error_number;
      return failure;
    }
    attempt_at = Clock::now() + limits.wait_before_attempt;
    if (!refused) {
      ++attempt;
    } else if (job.pace->refusals_past_limit(Clock::now())) {
      // A refusal costs no attempt, but a site that has refused everything
      // for the streak limit will not answer this job.
      failure->cause = FailureCause::refused;
      return failure;
    }
  }
  return failure;
}

}  // namespace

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
