#pragma once
// The window as the core's front end: every fact the catalogue, the download
// and the update hand back becomes the operations of the window's controls
// (window/window_port.h) and the window's words (window_texts.h). It keeps
// nothing of its own beyond the port, so any thread may call it as it may
// call the port.
#include "catalogue/album_list_view.h"
#include "download/download_view.h"
#include "update/update_view.h"
#include "window/window_port.h"

namespace velmora {

class WindowViews : public AlbumListView,
                    public PreviewView,
                    public DownloadView,
                    public FolderChooser,
                    public UpdateView {
 public:
  explicit WindowViews(WindowPort& window) : window_(window) {}

  // The address box shows `address`, the go button is locked, the rows go,
  // and the last job's gauge gives its room to the list's texts.
  void list_started(const std::string& address) override;
  // One row per album: title, album number as the row's value, count + "张".
  void albums_listed(const std::vector<AlbumEntry>& albums) override;
  // The outcome's status text; the button back unless the check never took it.
  void list_ended(const ListOutcome& outcome) override;
  // To the clipboard, then into the preview view.
  void show_preview(const std::string& page) override;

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
  // The address box shows `address`: set only when it differs, so the box
  // keeps its caret when nothing was completed.
  void show_address(const std::string& address);
  WindowPort& window_;
};

}  // namespace velmora
