#pragma once
// One album's job on the job thread: the album folder and its record, the
// album pages read one at a time, a photo worker started for each photo at
// the pace of the limits, and the job's end once its last worker is done.
#include <memory>
#include <string>

#include "download/download_queue.h"
#include "download/download_state.h"
#include "download/download_view.h"

namespace velmora {

class BackgroundThreads;

// What the UI thread hands to the job's own thread: everything the job needs,
// read once, so that later events (a new address, a new album list) cannot
// change it under the job.
struct JobOrder {
  QueuedAlbum album;
  std::string site_scheme;  // "http://" or "https://" (Hosts::scheme)
  std::string album_site_host;
  DownloadLimits limits;
  std::shared_ptr<RequestPace> pace;
  std::shared_ptr<RateCap> rate_cap;  // null: no cap
};

// Runs the album of `order` to its end, which the view hears of
// (DownloadView::download_ended) after its last worker is done: so no worker
// of this job runs beside the next job of the queue. A stop ends it as
// stopped once its workers are done (they are cut within the stop's grace).
void run_download_job(DownloadState& state, DownloadView& view, BackgroundThreads& threads, const JobOrder& order);

}  // namespace velmora
