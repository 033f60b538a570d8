#include "shell/window_words/window_views.h"

#include "shell/window_words/window_texts.h"

namespace velmora {

void WindowViews::show_address(const std::string& address) {
  if (window_.url_text() != address) window_.set_url_text(address);
}

void WindowViews::list_started(const std::string& address) {
  show_address(address);
  window_.set_enter_enabled(false);
  window_.delete_all_albums();
  window_.put_away_album_gauge();
}

void WindowViews::albums_listed(const std::vector<AlbumEntry>& albums) {
  std::vector<AlbumRow> rows;
  rows.reserve(albums.size());
  for (const AlbumEntry& album : albums)
    rows.push_back(AlbumRow{album.title, album.album_number, photo_count_text(album.photo_count)});
  window_.append_albums(rows);
}

void WindowViews::list_ended(const ListOutcome& outcome) {
  // A rejected address never locked the button, and no scrape showed it.
  const bool rejected = outcome.kind == ListOutcome::Kind::wrong_address;
  if (rejected) show_address(outcome.address);
  const std::string text = list_outcome_text(outcome);
  if (!text.empty()) window_.set_status_text(text);
  if (!rejected) window_.set_enter_enabled(true);
}

void WindowViews::show_preview(const std::string& page) {
  window_.set_clipboard_text(page);
  window_.write_preview(page);
}

std::optional<std::filesystem::path> WindowViews::choose_folder(const std::filesystem::path& initial) {
  return window_.choose_folder(folder_dialog_title, initial);
}

bool WindowViews::only_missing_photos(int albums, int photos) {
  return window_.message_box(only_missing_question(albums, photos), only_missing_title, MessageBoxButtons::yes_no,
                             /*owned_by_window=*/true) == message_box_yes;
}

void WindowViews::albums_queued(const QueuePlace& place, int albums_added) {
  const std::string text = queue_place_text(place, albums_added);
  if (!text.empty()) window_.set_status_text(text);
}

void WindowViews::download_started(const std::filesystem::path&) { window_.set_status_text(download_started_text); }

void WindowViews::photo_saved(std::int32_t photo_index) { window_.set_status_text(completion_text(photo_index)); }

void WindowViews::album_progress(const AlbumProgress& progress) { window_.set_album_progress(progress); }

void WindowViews::download_ended(const AlbumResult& result) {
  const std::string text = album_end_text(result);
  if (!text.empty()) window_.set_status_text(text);
}

void WindowViews::version_checked(const UpdateDecision& decision, bool package_managed) {
  const std::string text = update_check_text(decision, package_managed);
  if (!text.empty()) window_.set_status_text(text);
}

bool WindowViews::update_wanted(const UpdateDecision& decision) {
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
