#pragma once
// The window of the terminal command: no controls on screen, only the state a
// window would show (the address box, the button, the album list, the status
// text), kept so that the catalogue and the download run on it unchanged.
// The folder dialog is answered with a folder fixed beforehand; message boxes
// are answered OK; the preview, the clipboard and the history menu go nowhere.
// Thread-safe: the scrape and the download call it from their own threads.
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "window/window_port.h"

namespace velmora {

class TerminalWindow : public WindowPort {
 public:
  std::string url_text() override;
  void set_url_text(const std::string& text) override;
  void set_enter_enabled(bool enabled) override;
  void set_status_text(const std::string& text) override;
  void set_album_progress(const AlbumProgress& progress) override;
  void delete_all_albums() override;
  void append_albums(const std::vector<AlbumRow>& rows) override;
  void write_preview(const std::string&) override {}
  int message_box(const std::string&, const std::string&, MessageBoxButtons, bool) override { return message_box_ok; }
  void quit_program() override {}
  std::optional<std::filesystem::path> choose_folder(const std::string& title,
                                                     const std::filesystem::path& initial) override;
  void set_clipboard_text(const std::string&) override {}
  void set_history_menu(const std::vector<HistoryMenuItem>&) override {}

  // The answer of every folder dialog from now on.
  void answer_folder_dialogs_with(std::filesystem::path folder);

  bool enter_enabled();
  // Every status text since the last clear_status_history, in order (GBK);
  // from its entry `first` on (those not read yet).
  std::vector<std::string> status_history(std::size_t first = 0);
  // The album gauge as last set since the last clear_status_history.
  AlbumProgress album_progress();
  // Forgets the status texts and the album gauge: the next job starts afresh.
  void clear_status_history();
  std::vector<AlbumRow> rows();

 private:
  std::mutex mutex_;
  std::string url_;
  bool enter_enabled_ = true;
  std::vector<std::string> status_history_;
  AlbumProgress album_progress_;
  std::vector<AlbumRow> rows_;
  std::filesystem::path folder_;
};

}  // namespace velmora
