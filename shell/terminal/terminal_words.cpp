/*
 * Turns the core's failure records into the command's one-line texts and its JSON names. Every
 * cause is worded by cause_words, which takes a FailureCause plus a Failed holding the facts that
 * wording may use. list_failure_words, page_failure_words and photo_cause_words each fill only the
 * Failed fields their record carries, and only photo_cause_words sets picture. cause_name and
 * album_end_name give the names for JSON, where two causes are named differently from their
 * enumerators. Addresses and folder paths go through shown, so control characters in them are
 * escaped.
 */
#include "shell/terminal/terminal_words.h"

#include <cstdint>
#include <optional>
#include <system_error>

#include "shell/terminal/terminal_text.h"
#include "web/hosts.h"

namespace velmora {
namespace {

// What the system says for its error number `error_number` (errno).
std::string system_error_words(int error_number) {
  // Builds the standard library's description of the errno value.
  return std::error_code(error_number, std::generic_category()).message();
}

// The status an answer came with, as the list, the pages and the photos say
// it: "HTTP 404".
std::string http_status_words(int status) { return "HTTP " + std::to_string(status); }

// The status of an error answer; `status` is 0 when the answer's status line
// could not be read.
std::string error_status_words(int status) { return status == 0 ? "unreadable status" : http_status_words(status); }

// What failed, and the facts its cause's words can name.
struct Failed {
  // Picks between the picture and the page wording wherever a cause has both.
  bool picture = false;  // a photo's picture, else a page (an album page or the list)
  int http_status = 0;
  // An errno value, read only for file_error.
  int error_number = 0;
  // Body bytes counted as they came, and the declared length: a picture's.
  std::optional<std::uint64_t> received;
  // Read by too_large and broken_off, and only for a picture.
  std::optional<std::uint64_t> declared_length;
  std::string media_type;  // not_a_picture: the answer's, as it may be shown; empty when none
  int page = 0;            // too_many_pages: the page limit
};

// Every cause in the command's words, in one table: where a page (an album
// page or the list) and a picture are said apart, the row holds both.
std::string cause_words(FailureCause cause, const Failed& failed) {
  const bool picture = failed.picture;
  switch (cause) {
    // none falls through to the "failed" below.
    case FailureCause::none: break;
    case FailureCause::bad_address: return picture ? "no picture address" : "the address names no reachable host";
    case FailureCause::no_answer: return picture ? "no answer" : "no connection";
    case FailureCause::untrusted_certificate: return "the site's certificate is not trusted: unknown issuer";
    case FailureCause::expired_certificate: return "the site's certificate is not trusted: expired or not yet valid";
    case FailureCause::wrong_host_certificate: return "the site's certificate is not trusted: made out to another host";
    case FailureCause::insecure_redirect: return "sent on from https to plain http, which was refused";
    // For example, status 503 gives "HTTP 503".
    case FailureCause::error_status: return error_status_words(failed.http_status);
    case FailureCause::refused: return "refused by the site (" + http_status_words(failed.http_status) + ")";
    case FailureCause::empty_body: return picture ? "the picture was empty" : "empty page";
    case FailureCause::stalled: return picture ? "the transfer stalled" : "it stopped sending";
    case FailureCause::too_slow: return "the transfer was too slow";
    case FailureCause::timed_out: return picture ? "the transfer took too long" : "it took too long";
    // A page's size limit is worded without numbers; a picture shows its declared length when the
    // answer gave one.
    case FailureCause::too_large:
      if (!picture) return "the page is too large";
      return failed.declared_length
                 ? "larger than the size limit (" + std::to_string(*failed.declared_length) + " bytes declared)"
                 : "larger than the size limit";
    case FailureCause::broken_off:
      // Without a received count, a picture is worded like a page.
      if (!picture || !failed.received) return "the answer broke off";
      // With 700 bytes received and 1000 declared, this gives "cut short at 700 of 1000 bytes";
      // with no declared length it gives "cut short at 700 bytes".
      return failed.declared_length ? "cut short at " + std::to_string(*failed.received) + " of " +
                                          std::to_string(*failed.declared_length) + " bytes"
                                    : "cut short at " + std::to_string(*failed.received) + " bytes";
    case FailureCause::undecodable:
      return picture ? "the picture did not decode" : "the page came in a coding that cannot be read";
    case FailureCause::not_a_picture:
      return failed.media_type.empty() ? "not a picture" : "not a picture (" + failed.media_type + ")";
    case FailureCause::stopped: return "stopped";
    case FailureCause::other: return "the request failed";
    case FailureCause::file_error: return system_error_words(failed.error_number);
    case FailureCause::no_free_name: return "no free file name";
    case FailureCause::no_site_user: return "the address was rejected";
    // Failed::page carries the limit here, not a page number.
    case FailureCause::too_many_pages:
      return "the album goes on past the limit of " + std::to_string(failed.page) + " pages";
    case FailureCause::not_started: return "not started";
  }
  // Reached for none and for any value outside the listed enumerators.
  return "failed";
}

}  // namespace

std::string list_failure_words(const ListOutcome& outcome, const std::string& address_utf8, const Hosts& hosts) {
  // Prefers the address the outcome carries, converted to UTF-8, over the typed one; either is
  // escaped.
  const std::string address = shown(outcome.address.empty() ? address_utf8 : to_terminal(outcome.address));
  switch (outcome.kind) {
    case ListOutcome::Kind::wrong_address:
      // Quotes the address as typed and builds two sample list addresses from the hosts' scheme
      // and site, with USER as a placeholder.
      return "not an album list address: " + shown(address_utf8) + "; this build reads the album lists of " +
             hosts.album_site + ": " + hosts.scheme + hosts.album_site + "/photos/USER/albums/ or " + hosts.scheme +
             "USER." + hosts.album_site + "/";
    case ListOutcome::Kind::unread: {
      // Status 0 gives "the album site answered with an unreadable status for …", and 404 gives
      // "the album site answered HTTP 404 for …".
      if (outcome.cause == FailureCause::error_status)
        return "the album site answered " + std::string(outcome.http_status == 0 ? "with an " : "") +
               error_status_words(outcome.http_status) + " for " + address;
      // A site that answered, but not with the whole page, was reached.
      const bool reached = outcome.cause != FailureCause::no_answer && outcome.cause != FailureCause::bad_address &&
                           outcome.http_status != 0;
      return (reached ? "cannot read the album list at " : "cannot reach the album site at ") + address + " (" +
             cause_words(outcome.cause, Failed{.http_status = outcome.http_status}) + ")";
    }
    case ListOutcome::Kind::not_started: return "cannot start the album list";
    case ListOutcome::Kind::no_album:
      // Nothing to list or download is not a success: most often the address
      // is another page of the site.
      return "no album on this page; an album list address looks like " + hosts.scheme + hosts.album_site +
             "/photos/USER/albums/";
    case ListOutcome::Kind::listed: break;
  }
  // listed, and any kind not handled above, gives the empty string that marks success.
  return {};
}

std::string page_failure_words(const PageFailure& failure) {
  const std::string words =
      cause_words(failure.cause, Failed{.http_status = failure.http_status, .page = failure.page});
  // That wording already names the page limit, so it gets no "page N" prefix. Any other cause
  // reads like "page 3 could not be read (it stopped sending)".
  if (failure.cause == FailureCause::too_many_pages) return words;
  return "page " + std::to_string(failure.page) + " could not be read (" + words + ")";
}

std::string photo_cause_words(const PhotoFailure& failure) {
  // picture is set, so causes with two wordings use the photo's.
  return cause_words(failure.cause, Failed{.picture = true,
                                           .http_status = failure.http_status,
                                           .error_number = failure.error_number,
                                           .received = failure.received,
                                           .declared_length = failure.declared_length,
                                           .media_type = failure.media_type});
}

const char* cause_name(FailureCause cause) {
  switch (cause) {
    case FailureCause::none: return "none";
    case FailureCause::bad_address: return "bad_address";
    case FailureCause::no_answer: return "no_answer";
    case FailureCause::untrusted_certificate: return "untrusted_certificate";
    case FailureCause::expired_certificate: return "expired_certificate";
    case FailureCause::wrong_host_certificate: return "wrong_host_certificate";
    case FailureCause::insecure_redirect: return "insecure_redirect";
    // The JSON name differs from the enumerator here and at broken_off.
    case FailureCause::error_status: return "http_status";
    case FailureCause::refused: return "refused";
    case FailureCause::empty_body: return "empty_body";
    case FailureCause::stalled: return "stalled";
    case FailureCause::too_slow: return "too_slow";
    case FailureCause::timed_out: return "timed_out";
    case FailureCause::too_large: return "too_large";
    case FailureCause::broken_off: return "length_mismatch";
    case FailureCause::undecodable: return "undecodable";
    case FailureCause::not_a_picture: return "not_a_picture";
    case FailureCause::stopped: return "stopped";
    case FailureCause::other: return "other";
    case FailureCause::file_error: return "file_error";
    case FailureCause::no_free_name: return "no_free_name";
    case FailureCause::no_site_user: return "no_site_user";
    case FailureCause::too_many_pages: return "too_many_pages";
    case FailureCause::not_started: return "not_started";
  }
  // Reached only for a value outside the listed enumerators.
  return "failed";
}

std::string folder_failure_words(const AlbumResult& result) {
  // folder_error holds an errno value, worded as the system states it.
  return "cannot create the album folder " + shown(result.album_folder.string()) + ": " +
         system_error_words(result.folder_error);
}

std::string disk_full_words(const AlbumResult& result) {
  return "the disk is full (" + system_error_words(result.disk_full_error) + "), no further photo was asked for";
}

const char* album_end_name(const std::optional<AlbumResult>& result) {
  // A download that never reported an end is named the same as the fallback below.
  if (!result) return "not_started";
  switch (result->end) {
    case AlbumResult::End::finished: return "finished";
    case AlbumResult::End::stopped: return "stopped";
    case AlbumResult::End::folder_failed: return "folder_failed";
    case AlbumResult::End::disk_full: return "disk_full";
  }
  return "not_started";
}

}  // namespace velmora
