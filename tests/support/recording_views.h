#pragma once
// The window's views over a recording window that also keep every fact the
// core handed them, in order: a test reads what the window showed through the
// RecordingWindow and what the core said through these. Thread-safe.
#include <mutex>
#include <vector>

#include "shell/window_words/window_views.h"

namespace velmora::testing {

class RecordingViews : public WindowViews {
 public:
  using WindowViews::WindowViews;

  void list_ended(const ListOutcome& outcome) override;
  void download_ended(const AlbumResult& result) override;
  void update_failed(const UpdateFailure& failure) override;

  std::vector<ListOutcome> list_outcomes() const;
  std::vector<AlbumResult> album_results() const;
  std::vector<UpdateFailure> update_failures() const;

 private:
  mutable std::mutex mutex_;
  std::vector<ListOutcome> list_outcomes_;
  std::vector<AlbumResult> album_results_;
  std::vector<UpdateFailure> update_failures_;
};

}  // namespace velmora::testing
