#include "download/download_stop.h"

#include <mutex>

#include "download/download_queue.h"
#include "download/download_state.h"

namespace velmora {
namespace {

using Clock = std::chrono::steady_clock;

// Sets the stop and drops the queue; `program_ending` makes it hold for good.
// A job waiting for its workers' slots hears of it too.
void request_stop(DownloadState& state, bool program_ending) {
  {
    std::lock_guard stop_lock(state.stop_mutex);
    if (!program_ending && !state.job_running) return;
    if (!state.stop_requested) state.stopped_at = Clock::now();
    state.stop_requested = true;
    if (program_ending) state.program_ending = true;
    std::lock_guard lock(state.download_lock);
    state.dropped_by_stop += drop_waiting_albums(state.waiting);
    state.workers_changed.notify_all();
  }
  state.stop_signal.notify_all();
}

}  // namespace

void stop_running_download(DownloadState& state) { request_stop(state, /*program_ending=*/false); }

void stop_album_downloads(DownloadState& state) { request_stop(state, /*program_ending=*/true); }

void cut_album_downloads_now(DownloadState& state) {
  stop_album_downloads(state);
  std::lock_guard stop_lock(state.stop_mutex);
  state.cut_at_once = true;
}

bool stop_requested(const DownloadState& state) { return state.stop_requested; }

bool pause_until(DownloadState& state, Clock::time_point deadline) {
  std::unique_lock lock(state.stop_mutex);
  // A deadline already past needs no wait: the wait would still go to the
  // system once, for every photo's turn that comes at once.
  if (state.stop_requested || Clock::now() >= deadline) return state.stop_requested;
  return state.stop_signal.wait_until(lock, deadline, [&] { return state.stop_requested.load(); });
}

bool transfers_cut(DownloadState& state, std::chrono::milliseconds grace) {
  std::lock_guard lock(state.stop_mutex);
  return state.stop_requested && (state.cut_at_once || Clock::now() - state.stopped_at >= grace);
}

std::function<bool(Clock::time_point)> until_start_unless_stopped(DownloadState& state) {
  return [&state](Clock::time_point start) { return !pause_until(state, start); };
}

void lift_user_stop(DownloadState& state) {
  if (state.program_ending) return;
  state.stop_requested = false;
  state.dropped_by_stop = 0;
}

}  // namespace velmora
