#pragma once
// Stopping album downloads: the user's stop, the program's end and the cut
// that does not wait, and the waits and checks through which a job and its
// photo workers hear of them. Every wait here ends at once when a stop comes.
#include <chrono>
#include <functional>

namespace velmora {

struct DownloadState;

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

// Whether a stop holds now.
bool stop_requested(const DownloadState& state);

// Waits until `deadline`; true when a stop came (at once, not at the
// deadline). A deadline already past returns without waiting.
bool pause_until(DownloadState& state, std::chrono::steady_clock::time_point deadline);

// Whether a transfer under way is to be cut: a stop came at least `grace`
// ago, or the cut that does not wait.
bool transfers_cut(DownloadState& state, std::chrono::milliseconds grace);

// A wait for a start in the site's pace (wait_for_turn, web/request_pace.h)
// that a stop ends at once: false when stopped.
std::function<bool(std::chrono::steady_clock::time_point)> until_start_unless_stopped(DownloadState& state);

// After a job's end: the user's stop is lifted (the program's end is not),
// so that the next album of the queue starts afresh. Called with stop_mutex
// held.
void lift_user_stop(DownloadState& state);

}  // namespace velmora
