#pragma once
// An album job's counts as they stand, read under download_lock: what the
// view's album gauge shows while the job runs, and the job's result at its
// end.
#include <optional>

#include "download/download_view.h"

namespace velmora {

struct DownloadJob;
struct DownloadState;

// Tells `view` the job's counts (DownloadView::album_progress). The counts
// are read and told under download_lock, so that the view hears them in the
// order they were reached; a view returns at once, so nothing waits on it.
void report_album_progress(DownloadState& state, DownloadJob& job, DownloadView& view, bool running);

// The job's result as far as it has come, its given-up photos in album
// order; a stopped job's counts the albums its stop dropped from the queue.
AlbumResult job_result(DownloadState& state, const DownloadJob& job, int pages_read,
                       const std::optional<PageFailure>& unreadable_page, AlbumResult::End end);

}  // namespace velmora
