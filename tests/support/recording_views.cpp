/*
 * Passes each core fact on to the real window views after keeping a copy under mutex_, so a test
 * can read, as snapshots from any thread, what the core reported.
 */
#include "support/recording_views.h"

namespace velmora::testing {

void RecordingViews::list_ended(const ListOutcome& outcome) {
  {
    // The lock is released before the base class runs, so the window's handling never holds
    // mutex_.
    std::lock_guard lock(mutex_);
    list_outcomes_.push_back(outcome);
  }
  WindowViews::list_ended(outcome);
}

void RecordingViews::download_ended(const AlbumResult& result) {
  {
    std::lock_guard lock(mutex_);
    album_results_.push_back(result);
  }
  WindowViews::download_ended(result);
}

void RecordingViews::update_failed(const UpdateFailure& failure) {
  {
    std::lock_guard lock(mutex_);
    update_failures_.push_back(failure);
  }
  WindowViews::update_failed(failure);
}

std::vector<ListOutcome> RecordingViews::list_outcomes() const {
  std::lock_guard lock(mutex_);
  return list_outcomes_;
}

std::vector<AlbumResult> RecordingViews::album_results() const {
  std::lock_guard lock(mutex_);
  return album_results_;
}

std::vector<UpdateFailure> RecordingViews::update_failures() const {
  std::lock_guard lock(mutex_);
  return update_failures_;
}

}  // namespace velmora::testing
