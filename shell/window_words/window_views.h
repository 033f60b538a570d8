#pragma once
// The window as the core's front end: every fact the catalogue, the download
// and the update hand back becomes the operations of the window's controls
// (window/window_port.h) and the window's words (window_texts.h).
//
// The core never waits for the window. A fact that needs no answer (a list
// begun, albums listed, a saved photo, the counts, a job's end, a new history
// menu) is queued as it stands, from any thread, and the call returns at once;
// the UI thread shows the queued facts in the order they came
// (show_queued_facts), woken by the front end's delivery. A caller on the UI
// thread sees its fact shown before its call returns, after every fact queued
// before it. What needs an answer (the folder dialog, the 是/否 question, the
// update's prompt and boxes) is asked on the UI thread, where the core asks
// it, and goes to the window directly.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "catalogue/album_list_view.h"
#include "download/download_view.h"
#include "shell/window_words/window_facts.h"
#include "update/update_view.h"
#include "window/window_port.h"

namespace velmora {

// How queued facts reach the UI thread. `on_ui_thread` tells whether the
// calling thread is it; `wake` asks it to call WindowViews::show_queued_facts
// soon and must not wait for that (the window posts to its event loop).
// Without either (tests, benchmarks, a window without a loop), every caller
// counts as the UI thread: each fact is shown on the calling thread before
// its call returns, one caller at a time.
struct FactDelivery {
  std::function<bool()> on_ui_thread;
  std::function<void()> wake;
};

class WindowViews : public AlbumListView,
                    public PreviewView,
                    public DownloadView,
                    public FolderChooser,
                    public UpdateView {
 public:
  explicit WindowViews(WindowPort& window) : window_(window) {}

  // From now on facts reach the UI thread through `delivery`. Set once, on
  // the UI thread, before any other thread calls a view.
  void deliver_through(FactDelivery delivery);
  // Shows every fact queued so far, in order. UI thread.
  void show_queued_facts();
  // Alive as long as these views: a wake that runs later holds it weakly.
  std::weak_ptr<void> lifetime() const { return lifetime_; }

  // The result of the last job whose end the window has shown: the failure
  // box lists its photos. nullopt before the first end.
  std::optional<AlbumResult> last_album_result() const;

  // The address box shows `address`, the go button is locked, the rows go,
  // and the last job's gauge gives its room to the list's texts.
  void list_started(const std::string& address) override;
  // One row per album: title, album number as the row's value, photo_count_text.
  void albums_listed(const std::vector<AlbumEntry>& albums) override;
  // The outcome's status text; the button back unless the check never took it.
  void list_ended(const ListOutcome& outcome) override;
  // photo_count_text, as the rows show it.
  std::string photo_count_cell(const PhotoCount& count) const override;
  // To the clipboard, then into the preview view.
  void show_preview(const std::string& page) override;
  // The history menu's new items.
  void history_changed(const std::vector<HistoryMenuItem>& items);

  std::optional<std::filesystem::path> choose_folder(const std::filesystem::path& initial) override;
  // The question box, 是 the default: true for 是.
  bool only_missing_photos(int albums, int photos) override;
  void albums_queued(const QueuePlace& place, int albums_added) override;
  void download_started(const std::filesystem::path& album_folder) override;
  void photo_saved(std::int32_t photo_index) override;
  void album_progress(const AlbumProgress& progress) override;
  void download_ended(const AlbumResult& result) override;

  void version_checked(const UpdateDecision& decision, bool package_managed) override;
  bool update_wanted(const UpdateDecision& decision) override;
  void new_program_downloading() override;
  void new_program_downloaded() override;
  void update_failed(const UpdateFailure& failure) override;
  void update_installed() override;
  void quit_program() override;

 private:
  // Queues `fact`; shows the queue at once on the UI thread, else wakes it.
  void post(WindowFact fact);
  // One fact, on the window. UI thread.
  void show(WindowFact& fact);
  // The address box shows `address`: set only when it differs, so the box
  // keeps its caret when nothing was completed.
  void show_address(const std::string& address);

  WindowPort& window_;
  FactDelivery delivery_;
  mutable std::mutex queue_mutex_;
  std::deque<WindowFact> queued_;  // guarded by queue_mutex_, oldest first
  bool woken_ = false;             // a wake is on its way; guarded by queue_mutex_
  // One thread shows facts at a time, so that they reach the window in the
  // order they were queued; recursive, since showing never waits on another
  // thread and a nested loop of the UI thread may show too.
  std::recursive_mutex showing_;
  std::optional<AlbumResult> last_result_;  // guarded by queue_mutex_
  std::shared_ptr<void> lifetime_ = std::make_shared<int>(0);
};

}  // namespace velmora
