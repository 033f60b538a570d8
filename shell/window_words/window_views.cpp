/*
 * Turns the facts that the catalogue, the download and the update report into operations on the
 * window. Facts that need no answer go through post: it appends them to a queue under
 * queue_mutex_, then either shows them at once on the UI thread or asks the delivery to wake that
 * thread. show_queued_facts drains the queue one fact at a time, and show picks the window calls
 * for each fact by its type. Calls that need an answer, and the update's status and boxes, go
 * straight to the window on the calling thread.
 */
#include "shell/window_words/window_views.h"

#include <type_traits>
#include <utility>

#include "shell/window_words/window_texts.h"

namespace velmora {

void WindowViews::deliver_through(FactDelivery delivery) { delivery_ = std::move(delivery); }

void WindowViews::post(WindowFact fact) {
  // If no on_ui_thread test was given, every caller counts as the UI thread.
  const bool on_ui_thread = !delivery_.on_ui_thread || delivery_.on_ui_thread();
  bool wake = false;
  {
    std::lock_guard lock(queue_mutex_);
    queued_.push_back(std::move(fact));
    // Only the first off-thread post after a drain asks for a wake. For example, three posts from
    // a worker set woken_ and wake once; the other two just queue until show_queued_facts finds
    // the queue empty and clears woken_.
    if (!on_ui_thread && !woken_) woken_ = wake = true;
  }
  if (on_ui_thread) {
    // Draining here also shows the facts other threads queued earlier, so this fact still appears
    // after them.
    show_queued_facts();
  } else if (wake && delivery_.wake) {
    delivery_.wake();
  }
}

void WindowViews::show_queued_facts() {
  std::lock_guard showing(showing_);
  for (;;) {
    WindowFact fact;
    {
      std::lock_guard lock(queue_mutex_);
      if (queued_.empty()) {
        // A fact queued from now on wakes the UI thread again.
        woken_ = false;
        return;
      }
      // The fact is moved out and queue_mutex_ is released before it is shown. Other threads can
      // keep posting while the window updates, and the queue is never locked during a window call.
      fact = std::move(queued_.front());
      queued_.pop_front();
    }
    show(fact);
  }
}

std::optional<AlbumResult> WindowViews::last_album_result() const {
  std::lock_guard lock(queue_mutex_);
  // Returns a copy taken under the lock, so any thread can read it while the UI thread records a
  // new end.
  return last_result_;
}

void WindowViews::show(WindowFact& fact) {
  std::visit(
      [this](auto& shown) {
        using Fact = std::decay_t<decltype(shown)>;
        if constexpr (std::is_same_v<Fact, ListStartedFact>) {
          show_address(shown.address);
          window_.set_enter_enabled(false);
          window_.delete_all_albums();
          window_.put_away_album_gauge();
        } else if constexpr (std::is_same_v<Fact, AlbumsListedFact>) {
          std::vector<AlbumRow> rows;
          rows.reserve(shown.albums.size());
          // Titles are moved, not copied: the queued fact is dropped once it has been shown.
          for (AlbumEntry& album : shown.albums)
            rows.push_back(AlbumRow{std::move(album.title), album.album_number, photo_count_text(album.photo_count)});
          window_.append_albums(rows);
        } else if constexpr (std::is_same_v<Fact, ListEndedFact>) {
          // A rejected address never locked the button, and no scrape showed it.
          const bool rejected = shown.outcome.kind == ListOutcome::Kind::wrong_address;
          // For wrong_address, the box is set to the outcome's address and the enter button is
          // left as it is.
          if (rejected) show_address(shown.outcome.address);
          const std::string text = list_outcome_text(shown.outcome);
          // An empty text leaves the previous status in place.
          if (!text.empty()) window_.set_status_text(text);
          if (!rejected) window_.set_enter_enabled(true);
        } else if constexpr (std::is_same_v<Fact, HistoryChangedFact>) {
          window_.set_history_menu(shown.items);
        } else if constexpr (std::is_same_v<Fact, AlbumsQueuedFact>) {
          const std::string text = queue_place_text(shown.place, shown.albums_added);
          if (!text.empty()) window_.set_status_text(text);
        } else if constexpr (std::is_same_v<Fact, DownloadStartedFact>) {
          window_.set_status_text(download_started_text);
        } else if constexpr (std::is_same_v<Fact, PhotoSavedFact>) {
          window_.set_status_text(completion_text(shown.photo_index));
        } else if constexpr (std::is_same_v<Fact, AlbumProgressFact>) {
          window_.set_album_progress(shown.progress);
        } else if constexpr (std::is_same_v<Fact, DownloadEndedFact>) {
          {
            // Kept before it is shown: a click on the gauge that the new
            // count invites lists this job's photos.
            std::lock_guard lock(queue_mutex_);
            last_result_ = shown.result;
          }
          const std::string text = album_end_text(shown.result);
          if (!text.empty()) window_.set_status_text(text);
        }
      },
      fact);
}

void WindowViews::show_address(const std::string& address) {
  // Compared first, so that an unchanged address never resets the box.
  if (window_.url_text() != address) window_.set_url_text(address);
}

void WindowViews::list_started(const std::string& address) { post(ListStartedFact{address}); }

void WindowViews::albums_listed(const std::vector<AlbumEntry>& albums) { post(AlbumsListedFact{albums}); }

void WindowViews::list_ended(const ListOutcome& outcome) { post(ListEndedFact{outcome}); }

void WindowViews::history_changed(const std::vector<HistoryMenuItem>& items) { post(HistoryChangedFact{items}); }

std::string WindowViews::photo_count_cell(const PhotoCount& count) const { return photo_count_text(count); }

void WindowViews::show_preview(const std::string& page) {
  // The clipboard gets the page before the preview view is asked to write it.
  window_.set_clipboard_text(page);
  window_.write_preview(page);
}

std::optional<std::filesystem::path> WindowViews::choose_folder(const std::filesystem::path& initial) {
  return window_.choose_folder(folder_dialog_title, initial);
}

bool WindowViews::only_missing_photos(int albums, int photos) {
  // true only when the box returns message_box_yes. Any other answer counts as no.
  return window_.message_box(only_missing_question(albums, photos), only_missing_title, MessageBoxButtons::yes_no,
                             /*owned_by_window=*/true) == message_box_yes;
}

void WindowViews::albums_queued(const QueuePlace& place, int albums_added) {
  post(AlbumsQueuedFact{place, albums_added});
}

void WindowViews::download_started(const std::filesystem::path& album_folder) {
  post(DownloadStartedFact{album_folder});
}

void WindowViews::photo_saved(std::int32_t photo_index) { post(PhotoSavedFact{photo_index}); }

void WindowViews::album_progress(const AlbumProgress& progress) { post(AlbumProgressFact{progress}); }

void WindowViews::download_ended(const AlbumResult& result) { post(DownloadEndedFact{result}); }

void WindowViews::version_checked(const UpdateDecision& decision, bool package_managed) {
  // Not queued: the status is set at once on the calling thread.
  const std::string text = update_check_text(decision, package_managed);
  if (!text.empty()) window_.set_status_text(text);
}

bool WindowViews::update_wanted(const UpdateDecision& decision) {
  // Unlike the other boxes, this prompt is not owned by the window.
  return window_.message_box(update_prompt_text(decision), update_prompt_title, MessageBoxButtons::ok_cancel,
                             /*owned_by_window=*/false) == message_box_ok;
}

void WindowViews::new_program_downloading() { window_.show_progress(update_progress_title, update_progress_text); }

void WindowViews::new_program_downloaded() { window_.close_progress(); }

void WindowViews::update_failed(const UpdateFailure& failure) {
  window_.message_box(update_failure_text(failure), update_failure_title, MessageBoxButtons::ok,
                      /*owned_by_window=*/true);
}

void WindowViews::update_installed() {
  window_.message_box(update_done_text, update_done_title, MessageBoxButtons::ok, /*owned_by_window=*/true);
}

void WindowViews::quit_program() { window_.quit_program(); }

}  // namespace velmora
