#include "shell/terminal/terminal_words.h"

#include <system_error>

#include "shell/terminal/terminal_text.h"
#include "web/hosts.h"

namespace velmora {
namespace {

// What the system says for its error number `error_number` (errno).
std::string system_error_words(int error_number) {
  return std::error_code(error_number, std::generic_category()).message();
}

// The status an answer came with, as the list, the pages and the photos say
// it: "HTTP 404".
std::string http_status_words(int status) { return "HTTP " + std::to_string(status); }

// The status of an error answer to the list or to a page; `status` is 0 when
// the answer's status line could not be read.
std::string error_status_words(int status) { return status == 0 ? "unreadable status" : http_status_words(status); }

}  // namespace

std::string transport_words(TransportCause cause) {
  switch (cause) {
    case TransportCause::none: return "it sent nothing";
    case TransportCause::bad_address: return "the address names no reachable host";
    case TransportCause::no_connection: return "no connection";
    case TransportCause::stalled: return "it stopped sending";
    case TransportCause::timed_out: return "it took too long";
    case TransportCause::too_large: return "the page is too large";
    case TransportCause::broken_off: return "the answer broke off";
    case TransportCause::stopped: return "stopped";
    case TransportCause::undecodable: return "the page came in a coding that cannot be read";
    case TransportCause::other: return "the request failed";
  }
  return "the request failed";
}

std::string list_failure_words(const ListOutcome& outcome, const std::string& address_utf8, const Hosts& hosts) {
  const std::string address = shown(outcome.address.empty() ? address_utf8 : to_terminal(outcome.address));
  switch (outcome.kind) {
    case ListOutcome::Kind::wrong_address:
      return "not an album list address: " + shown(address_utf8) + "; this build reads the album lists of " +
             hosts.album_site + ": http://" + hosts.album_site + "/photos/USER/albums/ or http://USER." +
             hosts.album_site + "/";
    case ListOutcome::Kind::no_answer: {
      // A site that answered, but not with the whole page, was reached.
      const bool reached = outcome.transport != TransportCause::no_connection &&
                           outcome.transport != TransportCause::bad_address && outcome.http_status != 0;
      return (reached ? "cannot read the album list at " : "cannot reach the album site at ") + address + " (" +
             transport_words(outcome.transport) + ")";
    }
    case ListOutcome::Kind::error_status:
      return "the album site answered " + std::string(outcome.http_status == 0 ? "with an " : "") +
             error_status_words(outcome.http_status) + " for " + address;
    case ListOutcome::Kind::not_started: return "cannot start the album list";
    case ListOutcome::Kind::no_album:
      // Nothing to list or download is not a success: most often the address
      // is another page of the site.
      return "no album on this page; an album list address looks like http://" + hosts.album_site +
             "/photos/USER/albums/";
    case ListOutcome::Kind::listed: break;
  }
  return {};
}

std::string page_failure_words(const PageFailure& failure) {
  std::string words = "page " + std::to_string(failure.page) + " could not be read (";
  switch (failure.cause) {
    case PageCause::no_site_user: words += "the address was rejected"; break;
    case PageCause::no_answer: words += transport_words(failure.transport); break;
    case PageCause::error_status: words += error_status_words(failure.http_status); break;
    case PageCause::empty: words += "empty page"; break;
    case PageCause::too_many_pages:
      return "the album goes on past the limit of " + std::to_string(failure.page) + " pages";
  }
  return words + ")";
}

std::string photo_cause_words(const PhotoFailure& failure) {
  switch (failure.cause) {
    case PhotoCause::http_status: return http_status_words(failure.http_status);
    case PhotoCause::no_answer: return "no answer";
    case PhotoCause::stalled: return "the transfer stalled";
    case PhotoCause::too_slow: return "the transfer was too slow";
    case PhotoCause::too_large:
      return failure.declared_length
                 ? "larger than the size limit (" + std::to_string(*failure.declared_length) + " bytes declared)"
                 : "larger than the size limit";
    case PhotoCause::timed_out: return "the transfer took too long";
    case PhotoCause::refused: return "refused by the site (" + http_status_words(failure.http_status) + ")";
    case PhotoCause::length_mismatch:
      return failure.declared_length ? "cut short at " + std::to_string(failure.received) + " of " +
                                           std::to_string(*failure.declared_length) + " bytes"
                                     : "cut short at " + std::to_string(failure.received) + " bytes";
    case PhotoCause::undecodable: return "the picture did not decode";
    case PhotoCause::file_error: return system_error_words(failure.error_number);
    case PhotoCause::no_free_name: return "no free file name";
    case PhotoCause::bad_address: return "no picture address";
    case PhotoCause::stopped: return "stopped";
    case PhotoCause::not_started: return "not started";
  }
  return "failed";
}

const char* photo_cause_name(PhotoCause cause) {
  switch (cause) {
    case PhotoCause::http_status: return "http_status";
    case PhotoCause::no_answer: return "no_answer";
    case PhotoCause::stalled: return "stalled";
    case PhotoCause::too_slow: return "too_slow";
    case PhotoCause::too_large: return "too_large";
    case PhotoCause::timed_out: return "timed_out";
    case PhotoCause::refused: return "refused";
    case PhotoCause::length_mismatch: return "length_mismatch";
    case PhotoCause::undecodable: return "undecodable";
    case PhotoCause::file_error: return "file_error";
    case PhotoCause::no_free_name: return "no_free_name";
    case PhotoCause::bad_address: return "bad_address";
    case PhotoCause::stopped: return "stopped";
    case PhotoCause::not_started: return "not_started";
  }
  return "failed";
}

std::string folder_failure_words(const AlbumResult& result) {
  return "cannot create the album folder " + shown(result.album_folder.string()) + ": " +
         system_error_words(result.folder_error);
}

const char* album_end_name(const std::optional<AlbumResult>& result) {
  if (!result) return "not_started";
  switch (result->end) {
    case AlbumResult::End::finished: return "finished";
    case AlbumResult::End::stopped: return "stopped";
    case AlbumResult::End::folder_failed: return "folder_failed";
  }
  return "not_started";
}

}  // namespace velmora
