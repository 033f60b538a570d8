/*
 * Turns window events into calls on the subsystems held in AppState, handing each the state it
 * owns plus the window views, thread starter, hosts and program files it needs. A typed address
 * goes to the address check with a callback that writes it to the history. Clicks on the album
 * list preview one album or build download orders. The failure list and help go to message boxes.
 * start_up reads the history and download settings, then runs the update check.
 */
#include "shell/events.h"

#include "catalogue/address_check.h"
#include "catalogue/album_preview.h"
#include "catalogue/listed_albums.h"
#include "download/album_download.h"
#include "shell/app_state.h"
#include "shell/download_settings.h"
#include "shell/history.h"
#include "shell/window_words/window_texts.h"
#include "update/update_check.h"

namespace velmora {

void open_address(AppState& app, const std::string& typed) {
  // The callback passes the address and owner name the check gives it to remember_listed_address.
  check_album_address(app.catalogue, app.views, app.threads, app.hosts, typed,
                      [&app](const std::string& address, const std::string& owner_name) {
                        remember_listed_address(app, address, owner_name);
                      });
}

bool address_key_up(AppState& app, int key_code, int /*modifiers*/) {
  // Only Enter opens the typed address; any other key returns false.
  if (key_code != key_code_enter) return false;
  open_address(app, app.window.url_text());
  return true;
}

void album_clicked(AppState& app, int row) { show_album_preview(app.catalogue, app.views, app.hosts, row); }

void album_double_clicked(AppState& app, int row) {
  // A negative row starts no download.
  if (row < 0) return;
  // The row is read before the dialog: the album list may be refilled while
  // the dialog is open, and the job must download the album that was clicked.
  ClickedAlbum album = clicked_album(app.catalogue, row);
  AlbumOrder order{std::move(album.site_user), album.album_number, std::move(album.title)};
  // Albums are saved under the folder of the running program's own file.
  run_album_download(app.download, app.views, app.views, app.threads, app.hosts, app.files.executable.parent_path(),
                     std::move(order));
}

void download_all_albums(AppState& app) {
  std::vector<AlbumOrder> orders;
  const int count = listed_album_count(app.catalogue);
  // One order per listed row, from row 0 to listed_album_count, all in one run.
  for (int row = 0; row < count; ++row) {
    ClickedAlbum album = clicked_album(app.catalogue, row);
    orders.push_back(AlbumOrder{std::move(album.site_user), album.album_number, std::move(album.title)});
  }
  run_album_downloads(app.download, app.views, app.views, app.threads, app.hosts, app.files.executable.parent_path(),
                      orders);
}

void stop_download(AppState& app) { stop_running_download(app.download); }

void show_download_failures(AppState& app) {
  const std::optional<AlbumResult> result = app.views.last_album_result();
  // With no last album result there is no list to show.
  if (!result) return;
  app.window.message_box(failure_list_text(*result), failure_list_title, MessageBoxButtons::ok,
                         /*owned_by_window=*/true);
}

void show_help(AppState& app) {
  app.window.message_box(help_text, help_title, MessageBoxButtons::ok, /*owned_by_window=*/true);
}

void start_up(AppState& app) {
  load_history(app);
  // The rate cap must be read before any download starts.
  load_download_settings(app);
  check_for_update(app.update, app.views, app.hosts, app.files, app.between_reads);
}

}  // namespace velmora
