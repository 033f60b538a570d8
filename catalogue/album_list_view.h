#pragma once
// What the album address check, the album list scrape and the preview hand
// to their front end: facts, never display text. The window turns them into
// its controls and status texts, the terminal command into its own lines.
// Any thread may call; an implementation is thread-safe (the window carries
// each call onto its UI thread, see window/window_port.h).
#include <cstddef>
#include <string>
#include <vector>

#include "catalogue/album_list_page.h"
#include "web/failure_cause.h"

namespace velmora {

// How an album address check and its scrape ended.
struct ListOutcome {
  enum class Kind {
    listed,         // the page listed at least one album
    no_album,       // the page came whole and lists none
    wrong_address,  // the text is no album-list address; nothing was asked
    unread,         // the page could not be read whole (`cause` says why)
    not_started,    // no thread could be had for the scrape; nothing was asked
  };
  Kind kind = Kind::not_started;
  std::string address;          // the address checked, "http://" put in front when it had none (GBK)
  std::string owner_name;       // from the page's title; empty unless a page was read
  std::size_t album_count = 0;  // albums listed
  int http_status = 0;          // the list page's status; 0 when none came or it could not be read
  // unread: error_status (`http_status`; 0: unreadable), no_answer, or why
  // the transfer did not end whole (PageAnswer::transport); else none.
  FailureCause cause = FailureCause::none;
};

class AlbumListView {
 public:
  virtual ~AlbumListView() = default;
  // A scrape of `address` begins: the list shown so far goes (its rows
  // before the albums behind them). UI thread, before the scrape's thread.
  virtual void list_started(const std::string& address) = 0;
  // Albums added to the list, in page order, after the catalogue keeps them,
  // so that a shown album can always be read back. Scrape thread.
  virtual void albums_listed(const std::vector<AlbumEntry>& albums) = 0;
  // The check (a wrong address, no thread) or the scrape has ended; nothing
  // more comes for this address.
  virtual void list_ended(const ListOutcome& outcome) = 0;
};

class PreviewView {
 public:
  virtual ~PreviewView() = default;
  // Column 1 of an album's row as the front end words `count` there: the
  // preview card repeats the row's cell. Any thread.
  virtual std::string photo_count_cell(const PhotoCount& count) const = 0;
  // The preview page of a clicked album (GBK XHTML). UI thread.
  virtual void show_preview(const std::string& page) = 0;
};

}  // namespace velmora
