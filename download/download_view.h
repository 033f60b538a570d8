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
#include "web/page_request.h"
#include "web/picture_request.h"
#include "window/album_progress.h"

namespace velmora {

// Why a photo was given up: the cause of its last attempt.
enum class PhotoCause {
  http_status,      // the server answered with an error status (`http_status`)
  no_answer,        // no connection, or no answer came
  stalled,          // the transfer stood still for the idle limit
  too_slow,         // the transfer stayed below the speed floor
  too_large,        // the picture, as sent or as decoded, passed the size cap (`received`, `declared_length`)
  timed_out,        // the attempt ran past its overall time cap
  refused,          // the site refused it (429, 503) through the refusal streak limit (`http_status`)
  length_mismatch,  // the body ended short of its declared length or last chunk (`received`, `declared_length`)
  undecodable,      // a compressed body that does not decode, or an empty one
  file_error,       // the disk refused: a file that cannot be made, written or moved (`error_number`)
  no_free_name,     // every name the photo may take is taken, or the album folder is gone
  bad_address,      // the album page gives the photo no address a request can go to
  stopped,          // the download was stopped before the photo came
  not_started,      // no thread could be had for its worker
};

struct PhotoFailure {
  std::int32_t photo_index = 0;  // 1 for the album's first photo
  PhotoCause cause = PhotoCause::no_answer;
  int http_status = 0;   // the last answer's status; 0 when none came
  int error_number = 0;  // file_error: the system's error number (errno)
  std::uint64_t received = 0;
  std::optional<std::uint64_t> declared_length;
  std::string address;  // the picture address the album page gave (program text); empty when none
  friend bool operator==(const PhotoFailure&, const PhotoFailure&) = default;
};

// Why an album page could not be read.
enum class PageCause {
  no_site_user,    // the address was rejected since the list was filled: no page address to ask
  no_answer,       // nothing came, or not the whole page (`transport` says why)
  error_status,    // an error status (`http_status`; 0: unreadable)
  empty,           // a success with no byte of page
  too_many_pages,  // the page limit was reached and its last page still links to one more
};

struct PageFailure {
  // The page that could not be read, counting from 1; for too_many_pages the
  // page limit, which is also the last page read.
  int page = 1;
  PageCause cause = PageCause::no_answer;
  int http_status = 0;
  TransportCause transport = TransportCause::none;
  friend bool operator==(const PageFailure&, const PageFailure&) = default;
};

// The last word on an album download.
struct AlbumResult {
  enum class End {
    finished,       // every page was read or one failed, and every started photo has ended
    folder_failed,  // the album folder could not be made (`folder_error`); nothing was asked
    stopped,        // stopped (stop_album_downloads) before its end; photos under way may still end
  };
  End end = End::finished;
  std::filesystem::path album_folder;
  int folder_error = 0;  // folder_failed: the system's error number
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
