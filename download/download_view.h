#pragma once
// What an album download hands to its front end: facts, never display text.
// The window turns them into its status texts and gauge, the terminal command
// into its own lines. Any thread may call (the job's thread and its photo
// workers do); an implementation is thread-safe.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "download/download_queue.h"
#include "web/failure_cause.h"
#include "window/album_progress.h"

namespace velmora {

struct PhotoFailure {
  std::int32_t photo_index = 0;  // 1 for the album's first photo
  // Why the photo was given up: the cause of its last attempt. One of
  // error_status, refused, no_answer, stalled, too_slow, timed_out,
  // too_large (`received`, `declared_length`), broken_off (the same),
  // undecodable, not_a_picture (`media_type`), empty_body, file_error, no_free_name, bad_address (the
  // album page gives the photo no address a request can go to), stopped
  // (before the photo came) or not_started (no thread for its worker). A
  // full disk gives file_error, also for a photo not asked for because of it.
  FailureCause cause = FailureCause::no_answer;
  int http_status = 0;   // the last answer's status; 0 when none came
  int error_number = 0;  // file_error: the system's error number (errno)
  std::uint64_t received = 0;
  std::optional<std::uint64_t> declared_length;
  std::string address;     // the picture address the album page gave (program text); empty when none
  std::string media_type;  // not_a_picture: the answer's media type as it may be shown; empty when none
  friend bool operator==(const PhotoFailure&, const PhotoFailure&) = default;
};

struct PageFailure {
  // The page that could not be read, counting from 1; for too_many_pages the
  // page limit, which is also the last page read.
  int page = 1;
  // Why it could not be read: no_site_user, too_many_pages, error_status
  // (`http_status`), empty_body, or why its transfer did not end whole
  // (PageAnswer::transport; no_answer when nothing came).
  FailureCause cause = FailureCause::no_answer;
  int http_status = 0;
  friend bool operator==(const PageFailure&, const PageFailure&) = default;
};

// The last word on an album download.
struct AlbumResult {
  enum class End {
    finished,       // every page was read or one failed, and every started photo has ended
    folder_failed,  // the album folder could not be made (`folder_error`); nothing was asked
    stopped,        // stopped (stop_album_downloads) before its end; photos under way may still end
    // A photo's file met a full disk (`disk_full_error`): no picture was
    // asked for after it; the photos not yet started are given up with
    // file_error and that error number, the ones under way ended as they did.
    disk_full,
  };
  End end = End::finished;
  std::filesystem::path album_folder;
  int folder_error = 0;     // folder_failed: the system's error number
  int disk_full_error = 0;  // disk_full: ENOSPC, or EDQUOT for a user's quota
  int pages_read = 0;
  std::optional<PageFailure> unreadable_page;
  int listed_photos = 0;               // photos on the pages read
  int saved = 0;                       // photos under their names
  int already_there = 0;               // photos left alone: their files from an earlier run are whole
  std::vector<PhotoFailure> given_up;  // in album order
  int dropped_albums = 0;              // stopped: the albums waiting in the queue that the stop dropped
  // Every page read and every listed photo saved.
  bool whole() const { return end == End::finished && !unreadable_page && given_up.empty(); }
};

// What a double click asks the user, at the click, so that the queue runs
// unattended: the window's folder dialog and its question box. UI thread.
class FolderChooser {
 public:
  virtual ~FolderChooser() = default;
  // The folder the album folder goes into, asked with `initial` selected;
  // nullopt when the user cancels.
  virtual std::optional<std::filesystem::path> choose_folder(const std::filesystem::path& initial) = 0;
  // `albums` of the albums asked for (1 for a double click) have folders
  // whose records name `photos` photos saved there before: true to fetch only
  // the photos missing there, false to save every photo again beside them.
  virtual bool only_missing_photos(int albums, int photos) = 0;
};

class DownloadView {
 public:
  virtual ~DownloadView() = default;
  // The album folder stands; the pages are read next.
  virtual void download_started(const std::filesystem::path& album_folder) = 0;
  // Photo `photo_index` is whole under its name.
  virtual void photo_saved(std::int32_t photo_index) = 0;
  // The counts after every change, in the order they were reached.
  virtual void album_progress(const AlbumProgress& progress) = 0;
  // The job's end, once its last worker is done (a stopped job's within the
  // stop's grace).
  virtual void download_ended(const AlbumResult& result) = 0;
  // An album asked for while a job runs: its place in the queue, or why it
  // was not added (QueueVerdict). `albums_added` > 1: a whole list was asked
  // for, and `place` is the last one's. UI thread.
  virtual void albums_queued(const QueuePlace& place, int albums_added) = 0;
};

}  // namespace velmora
