#include "shell/terminal/command.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>
#include <system_error>

#include "catalogue/address_check.h"
#include "catalogue/album_address.h"
#include "catalogue/album_list.h"
#include "catalogue/catalogue_state.h"
#include "catalogue/listed_albums.h"
#include "download/album_download.h"
#include "download/download_state.h"
#include "process/background_threads.h"
#include "shell/terminal/terminal_views.h"
#include "update/update_check.h"
#include "web/decimal_number.h"
#include "web/encoding.h"
#include "web/hosts.h"

namespace velmora {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How often the progress line is redrawn on a terminal, and how often a plain
// progress line is written to a pipe or file (a log of a long album gets a
// line now and then, not one per photo).
constexpr auto terminal_redraw_interval = 200ms;
constexpr auto plain_progress_interval = 10s;

// --- signals ----------------------------------------------------------------

// SIGINT, SIGTERM and SIGHUP are blocked in every thread (they are blocked
// before the first thread starts) and taken here, between the waits of the
// main thread, so that a stop is handled as ordinary code and never inside a
// transfer. SIGPIPE is ignored: a reader that went away fails the write, and
// the command stops as after Ctrl+C instead of dying mid-transfer.
sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

// The ending signal that arrived (taken); 0 when none did.
int take_ending_signal() {
  sigset_t set = ending_signals();
  timespec no_wait{0, 0};
  const int taken = sigtimedwait(&set, nullptr, &no_wait);
  return taken > 0 ? taken : 0;
}

// The shell's status for a command ended by `signal`: 128 + its number.
int signal_status(int signal) { return 128 + signal; }

// Where the command writes: standard output, or standard error for the
// progress when standard output carries JSON. A write that fails (the reader
// went away: a closed pipe) closes the printer, which writes nothing more.
class Printer {
 public:
  explicit Printer(std::ostream& out) : out_(out) {}
  void write(const std::string& text) {
    if (closed_) return;
    out_ << text << std::flush;
    if (!out_) closed_ = true;
  }
  bool closed() const { return closed_; }

 private:
  std::ostream& out_;
  bool closed_ = false;
};

// How a run is being stopped: by a signal, or because its output went away.
// The first ending signal (or a closed output) lets the photos under way
// arrive within the stop's grace; a second SIGINT or SIGTERM cuts them at
// once.
struct Stopping {
  int first_signal = 0;
  int last_signal = 0;
  bool output_closed = false;
  bool cut = false;
  bool stopping() const { return first_signal != 0 || output_closed; }
  // 128 + the signal that ended the run (the last one: a SIGTERM after a
  // Ctrl+C ends it as SIGTERM); 141 (SIGPIPE's) when the output went away.
  int exit_status() const {
    if (last_signal != 0) return signal_status(last_signal);
    return output_closed ? signal_status(SIGPIPE) : exit_ok;
  }
};

// --- terminal text ------------------------------------------------------------

std::string to_terminal(std::string_view text) { return text_to_utf8(text); }

// "1 photo", "3 photos": a count with its noun for the summary lines.
std::string counted(long long count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// A title on one line of a tab-separated listing: tabs, line breaks and other
// control characters would split its line or its columns.
std::string one_field(std::string utf8) {
  for (char& c : utf8)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return utf8;
}

// Where an escaped text goes: a message line (control characters as \n, \t,
// \x1b) or a JSON string (also the quote and the backslash; \b, \f and
// \u001b for the rest).
enum class EscapeStyle { message, json };

std::string with_escapes(std::string_view utf8, EscapeStyle style) {
  const bool json = style == EscapeStyle::json;
  std::string out;
  out.reserve(utf8.size());
  for (char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    const char* named = nullptr;
    switch (c) {
      case '\n': named = "\\n"; break;
      case '\r': named = "\\r"; break;
      case '\t': named = "\\t"; break;
      case '"': named = json ? "\\\"" : nullptr; break;
      case '\\': named = json ? "\\\\" : nullptr; break;
      case '\b': named = json ? "\\b" : nullptr; break;
      case '\f': named = json ? "\\f" : nullptr; break;
      default: break;
    }
    if (named != nullptr) {
      out += named;
    } else if (byte < 0x20 || byte == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, json ? "\\u%04x" : "\\x%02x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

// An argument or path as a message quotes it: control characters are shown
// as escapes (\n, \t, \x1b), so that a line break inside an argument cannot
// split a message or forge a line of its own, nor an escape sequence drive
// the terminal.
std::string shown(std::string_view utf8) { return with_escapes(utf8, EscapeStyle::message); }

// The leading number of a photo count ("12" followed by the measure word -> 12;
// no digits -> 0).
long long leading_number(std::string_view text) {
  long long value = 0;
  std::size_t i = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && value < 1'000'000'000'000LL)
    value = value * 10 + (text[i++] - '0');
  return value;
}

bool parse_album_number(const std::string& text, std::int32_t& number) {
  const bool negative = !text.empty() && text[0] == '-';
  const std::string_view digits = std::string_view(text).substr(negative ? 1 : 0);
  const LeadingDecimal magnitude = read_leading_decimal(digits);
  if (digits.empty() || magnitude.digits != digits.size() || magnitude.value > 2147483648ULL) return false;
  const long long value = negative ? -static_cast<long long>(magnitude.value) : static_cast<long long>(magnitude.value);
  if (value < INT32_MIN || value > INT32_MAX) return false;
  number = static_cast<std::int32_t>(value);
  return true;
}

void print_error(const std::string& utf8) { std::cerr << "velmora-cli: " << utf8 << "\n" << std::flush; }

// What the command composes of the core: the catalogue and the download with
// their thread starter, no window, no settings file, no update.
struct TerminalSession {
  // One pace for every request to the album site, as in the window.
  explicit TerminalSession(Hosts site_hosts) : hosts(std::move(site_hosts)) { catalogue.pace = download.pace; }
  const Hosts hosts;
  TerminalViews views;
  CatalogueState catalogue;
  DownloadState download;
  // The page `albums` prints, filled on the list's thread: the one copy of it.
  ListedPage list_page;
  // Declared last, so destroyed first: waits for every background thread
  // while the state they use still exists.
  BackgroundThreads threads;
};

// --- the album list -------------------------------------------------------------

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

// Runs the address check and the scrape as the address box does, and waits
// for the scrape's outcome; nullopt when an ending signal came (`signal`).
std::optional<ListOutcome> list_albums(TerminalSession& session, const std::string& address_utf8, int& signal) {
  check_album_address(session.catalogue, session.views, session.threads, session.hosts, utf8_to_text(address_utf8), {});
  while (!session.threads.wait_idle(100ms))
    if ((signal = take_ending_signal()) != 0) return std::nullopt;
  std::optional<ListOutcome> outcome = session.views.list_outcome();
  if (!outcome) outcome = ListOutcome{.kind = ListOutcome::Kind::not_started};
  return outcome;
}

// The album list for `albums`, which prints the albums as it reads them off
// the page and keeps none: the address checked as the address box checks
// it, and the page fetched on a thread (the main thread takes the ending
// signals meanwhile) into session.list_page. Nullopt when an ending signal
// came (`signal`).
std::optional<ListOutcome> fetch_list_page(TerminalSession& session, const std::string& address_utf8, int& signal) {
  const CheckedAddress checked = check_address_text(utf8_to_text(address_utf8), session.hosts.album_site);
  if (checked.user.empty()) return ListOutcome{.kind = ListOutcome::Kind::wrong_address, .address = checked.address};
  if (!session.threads.start([&session, address = checked.address] {
        session.list_page = fetch_album_list(*session.catalogue.pace, address);
      }))
    return ListOutcome{.kind = ListOutcome::Kind::not_started, .address = checked.address};
  while (!session.threads.wait_idle(100ms))
    if ((signal = take_ending_signal()) != 0) return std::nullopt;
  return session.list_page.outcome;
}

int report_list_failure(const ListOutcome& outcome, const std::string& address_utf8, const Hosts& hosts) {
  const std::string address = shown(outcome.address.empty() ? address_utf8 : to_terminal(outcome.address));
  switch (outcome.kind) {
    case ListOutcome::Kind::wrong_address:
      print_error("not an album list address: " + shown(address_utf8) + "; this build reads the album lists of " +
                  hosts.album_site + ": http://" + hosts.album_site + "/photos/USER/albums/ or http://USER." +
                  hosts.album_site + "/");
      return exit_bad_arguments;
    case ListOutcome::Kind::no_answer: {
      // A site that answered, but not with the whole page, was reached.
      const bool reached = outcome.transport != TransportCause::no_connection &&
                           outcome.transport != TransportCause::bad_address && outcome.http_status != 0;
      print_error((reached ? "cannot read the album list at " : "cannot reach the album site at ") + address + " (" +
                  transport_words(outcome.transport) + ")");
      return exit_site_unreachable;
    }
    case ListOutcome::Kind::error_status:
      print_error("the album site answered " +
                  (outcome.http_status == 0 ? std::string("with an unreadable status")
                                            : "HTTP " + std::to_string(outcome.http_status)) +
                  " for " + address);
      return exit_site_unreachable;
    case ListOutcome::Kind::not_started: print_error("cannot start the album list"); return exit_site_unreachable;
    case ListOutcome::Kind::no_album:
      // Nothing to list or download is not a success: most often the address
      // is another page of the site.
      print_error("no album on this page; an album list address looks like http://" + hosts.album_site +
                  "/photos/USER/albums/");
      return exit_no_album;
    case ListOutcome::Kind::listed: break;
  }
  return exit_ok;
}

// Prints the albums of the page (program text) as they are read off it, a
// block of lines at a time: neither the albums nor all their lines are ever
// held, so the page is the one large thing in memory.
int print_albums(std::string_view page, bool json) {
  constexpr std::size_t block = 64 * 1024;
  std::string out;
  bool first = true;
  for_each_album(page, [&](const AlbumEntry& album) {
    if (json) {
      out += first ? "[\n  " : ",\n  ";
      out += "{\"number\": " + std::to_string(album.album_number) +
             ", \"photos\": " + std::to_string(leading_number(album.photo_count)) +
             ", \"title\": " + json_string(to_terminal(album.title)) + "}";
    } else {
      out += std::to_string(album.album_number) + "\t" + std::to_string(leading_number(album.photo_count)) + "\t" +
             one_field(to_terminal(album.title)) + "\n";
    }
    first = false;
    if (out.size() >= block) {
      std::cout << out;
      out.clear();
    }
  });
  if (json) out += first ? "[]\n" : "\n]\n";
  std::cout << out << std::flush;
  return exit_ok;
}

// --- the download -----------------------------------------------------------------

// Why a photo was not saved, in a few words.
std::string photo_cause_words(const PhotoFailure& failure) {
  switch (failure.cause) {
    case PhotoCause::http_status: return "HTTP " + std::to_string(failure.http_status);
    case PhotoCause::no_answer: return "no answer";
    case PhotoCause::stalled: return "the transfer stalled";
    case PhotoCause::too_slow: return "the transfer was too slow";
    case PhotoCause::too_large:
      return failure.declared_length
                 ? "larger than the size limit (" + std::to_string(*failure.declared_length) + " bytes declared)"
                 : "larger than the size limit";
    case PhotoCause::timed_out: return "the transfer took too long";
    case PhotoCause::refused: return "refused by the site (HTTP " + std::to_string(failure.http_status) + ")";
    case PhotoCause::length_mismatch:
      return failure.declared_length ? "cut short at " + std::to_string(failure.received) + " of " +
                                           std::to_string(*failure.declared_length) + " bytes"
                                     : "cut short at " + std::to_string(failure.received) + " bytes";
    case PhotoCause::undecodable: return "the picture did not decode";
    case PhotoCause::file_error: return std::error_code(failure.error_number, std::generic_category()).message();
    case PhotoCause::no_free_name: return "no free file name";
    case PhotoCause::bad_address: return "no picture address";
    case PhotoCause::stopped: return "stopped";
    case PhotoCause::not_started: return "not started";
  }
  return "failed";
}

// The cause as a JSON value names it: the cause's own name.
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

std::string page_failure_words(const PageFailure& failure) {
  std::string words = "page " + std::to_string(failure.page) + " could not be read (";
  switch (failure.cause) {
    case PageCause::no_site_user: words += "the address was rejected"; break;
    case PageCause::no_answer: words += transport_words(failure.transport); break;
    case PageCause::error_status:
      words += failure.http_status == 0 ? "unreadable status" : "HTTP " + std::to_string(failure.http_status);
      break;
    case PageCause::empty: words += "empty page"; break;
    case PageCause::too_many_pages:
      return "the album goes on past the limit of " + std::to_string(failure.page) + " pages";
  }
  return words + ")";
}

struct AlbumReport {
  std::int32_t number = 0;
  std::string title;            // UTF-8
  long long listed_photos = 0;  // as the album list says
  AlbumProgress progress;       // the counts as the job last told them
  std::optional<AlbumResult> result;
  bool stopped() const { return !result || result->end == AlbumResult::End::stopped; }
  bool whole() const { return result && result->whole(); }
};

// The counts of an album's line, which always add up: saved, failed and
// not started never come to more than the total.
struct AlbumCounts {
  long long saved = 0;
  long long already_there = 0;  // whole from an earlier run (--skip-existing)
  long long failed = 0;         // given up for a cause of their own
  long long not_started = 0;    // stopped before they came, or no thread for them
  long long total = 0;
};

AlbumCounts album_counts(const AlbumReport& report) {
  AlbumCounts counts;
  if (report.result && report.result->end != AlbumResult::End::folder_failed) {
    // The job's last word: the photos on the pages it read.
    const AlbumResult& result = *report.result;
    counts.saved = result.saved;
    counts.already_there = result.already_there;
    for (const PhotoFailure& failure : result.given_up) {
      const bool never_came = failure.cause == PhotoCause::stopped || failure.cause == PhotoCause::not_started;
      ++(never_came ? counts.not_started : counts.failed);
    }
    counts.total = result.listed_photos;
    if (result.end == AlbumResult::End::stopped)
      counts.not_started =
          std::max(counts.not_started, counts.total - counts.saved - counts.already_there - counts.failed);
  } else {
    // Under way: the photos on the album's pages once they are read; the
    // list's count before (or when no page could be read).
    counts.saved = report.progress.saved;
    counts.already_there = report.progress.already_there;
    counts.failed = report.progress.failed;
    counts.total = report.progress.total > 0 ? report.progress.total : report.listed_photos;
  }
  counts.total = std::max(counts.total, counts.saved + counts.already_there + counts.failed + counts.not_started);
  return counts;
}

class ProgressLine {
 public:
  ProgressLine(Printer& out, bool on_terminal) : out_(out), on_terminal_(on_terminal) {}
  bool on_terminal() const { return on_terminal_; }

  void show(const std::string& head, const AlbumReport& report, Clock::time_point started,
            Clock::time_point last_saved_at, bool final) {
    const Clock::time_point now = Clock::now();
    if (!final && now - last_shown_ < (on_terminal_ ? terminal_redraw_interval : plain_progress_interval)) return;
    last_shown_ = now;
    // Up to the last photo saved: the job's final pause is no slower transfer.
    const double seconds = std::chrono::duration<double>(last_saved_at - started).count();
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.1f", seconds > 0 ? report.progress.saved / seconds : 0.0);
    const AlbumCounts counts = album_counts(report);
    std::string line = head + ": " + std::to_string(counts.saved) + " saved, " +
                       (counts.already_there > 0 ? std::to_string(counts.already_there) + " already there, " : "") +
                       std::to_string(counts.failed) + " failed, " +
                       (counts.not_started > 0 ? std::to_string(counts.not_started) + " not started, " : "") +
                       std::to_string(counts.total) + " total, " + rate + " photos/s";
    if (final) line += report.stopped() ? " - stopped" : report.whole() ? " - complete" : " - incomplete";
    out_.write(on_terminal_ ? "\r\033[K" + line + (final ? "\n" : "") : line + "\n");
  }

 private:
  Printer& out_;
  bool on_terminal_;
  Clock::time_point last_shown_{};
};

// Where a download run writes: the results on standard output, and the
// progress, the stop notes and the summary there too, or on standard error
// when standard output carries JSON (--json).
struct Outputs {
  explicit Outputs(bool json) : talk(json ? err : out) {}
  Printer out{std::cout};
  Printer err{std::cerr};
  Printer& talk;
};

// Takes an ending signal or a closed standard output, if one came: the first
// stops the downloads (the photos under way get the stop's grace) and says
// so; a second SIGINT or SIGTERM cuts the transfers at once.
void take_stop(TerminalSession& session, Stopping& stop, Outputs& outputs, bool on_terminal) {
  const int signal = take_ending_signal();
  const bool newly_closed = !stop.output_closed && outputs.out.closed();
  if (signal == 0 && !newly_closed) return;
  const bool was_stopping = stop.stopping();
  if (newly_closed) stop.output_closed = true;
  if (signal != 0) {
    stop.last_signal = signal;
    if (stop.first_signal == 0) stop.first_signal = signal;
  }
  if (!was_stopping) {
    stop_album_downloads(session.download);
    outputs.talk.write(std::string(on_terminal ? "\n" : "") +
                       "stopping: no new photo is started; the photos under way get a few seconds to arrive "
                       "(Ctrl+C again ends at once)\n");
    return;
  }
  // Already stopping: a second Ctrl+C or SIGTERM will not wait any longer.
  if ((signal == SIGINT || signal == SIGTERM) && !stop.cut) {
    stop.cut = true;
    cut_album_downloads_now(session.download);
    outputs.talk.write("stopping now: the transfers under way are cut\n");
  }
}

// Downloads `album` with the window's own job and waits for its end and its
// last worker. A stop (Ctrl+C, SIGTERM, SIGHUP, a closed output) gives the
// transfers under way a few seconds (DownloadLimits::stop_grace) and then
// cuts them; a second Ctrl+C cuts them at once. After a stop the caller
// starts no further album.
AlbumReport download_album(TerminalSession& session, const std::filesystem::path& folder, const AlbumEntry& album,
                           const std::string& head, ProgressLine& progress, Outputs& outputs, Stopping& stop,
                           bool only_missing) {
  AlbumReport report;
  report.number = album.album_number;
  report.title = to_terminal(album.title);
  report.listed_photos = leading_number(album.photo_count);

  const std::string site_user = listed_site_user(session.catalogue);
  session.views.clear_download();
  const Clock::time_point started = Clock::now();
  if (!start_album_download(session.download, session.views, session.threads, session.hosts, folder,
                            AlbumOrder{site_user, album.album_number, album.title}, only_missing)) {
    return report;
  }
  while (!session.threads.wait_idle(50ms)) {
    take_stop(session, stop, outputs, progress.on_terminal());
    report.progress = session.views.progress();
    progress.show(head, report, started, session.views.last_saved_at(), false);
  }
  report.progress = session.views.progress();
  report.result = session.views.download_result();
  progress.show(head, report, started, session.views.last_saved_at(), true);
  return report;
}

// Why an album is not complete, for the summary.
std::string incomplete_words(const AlbumReport& report) {
  if (report.stopped()) {
    const AlbumCounts counts = album_counts(report);
    return "stopped: " + std::to_string(counts.saved) + " saved, " + std::to_string(counts.failed) + " failed, " +
           std::to_string(counts.not_started) + " not started";
  }
  const AlbumResult& result = *report.result;
  if (result.end == AlbumResult::End::folder_failed)
    return "cannot create the album folder " + shown(result.album_folder.string()) + ": " +
           std::error_code(result.folder_error, std::generic_category()).message();
  std::string words;
  if (result.unreadable_page) words = page_failure_words(*result.unreadable_page);
  if (!result.given_up.empty()) {
    if (!words.empty()) words += "; ";
    words += counted(static_cast<long long>(result.given_up.size()), "photo") + " not saved (";
    // The first few causes name their photos; a long list would bury the summary.
    constexpr std::size_t causes_shown = 3;
    for (std::size_t i = 0; i < result.given_up.size() && i < causes_shown; ++i) {
      if (i > 0) words += ", ";
      words += "photo " + std::to_string(result.given_up[i].photo_index) + ": " + photo_cause_words(result.given_up[i]);
    }
    if (result.given_up.size() > causes_shown) words += ", ...";
    words += ")";
  }
  return words;
}

std::string album_json(const AlbumReport& report, const std::filesystem::path& folder) {
  const AlbumCounts counts = album_counts(report);
  std::string end = "not_started";
  if (report.result) {
    switch (report.result->end) {
      case AlbumResult::End::finished: end = "finished"; break;
      case AlbumResult::End::stopped: end = "stopped"; break;
      case AlbumResult::End::folder_failed: end = "folder_failed"; break;
    }
  }
  std::string json =
      "{\"album\": " + std::to_string(report.number) + ", \"title\": " + json_string(report.title) +
      ", \"folder\": " + json_string(report.result ? report.result->album_folder.string() : folder.string()) +
      ", \"end\": \"" + end + "\", \"whole\": " + (report.whole() ? "true" : "false") +
      ", \"pages_read\": " + std::to_string(report.result ? report.result->pages_read : 0) + ", \"unreadable_page\": ";
  if (report.result && report.result->unreadable_page) {
    json += "{\"page\": " + std::to_string(report.result->unreadable_page->page) +
            ", \"words\": " + json_string(page_failure_words(*report.result->unreadable_page)) + "}";
  } else {
    json += "null";
  }
  json += ", \"total\": " + std::to_string(counts.total) + ", \"saved\": " + std::to_string(counts.saved) +
          ", \"already_there\": " + std::to_string(counts.already_there) +
          ", \"not_started\": " + std::to_string(counts.not_started) + ", \"failed\": [";
  bool first = true;
  if (report.result) {
    for (const PhotoFailure& failure : report.result->given_up) {
      if (failure.cause == PhotoCause::stopped || failure.cause == PhotoCause::not_started) continue;
      json += std::string(first ? "" : ", ") + "{\"photo\": " + std::to_string(failure.photo_index) +
              ", \"cause\": \"" + photo_cause_name(failure.cause) +
              "\", \"words\": " + json_string(photo_cause_words(failure)) +
              ", \"http_status\": " + std::to_string(failure.http_status) +
              ", \"address\": " + json_string(to_terminal(failure.address)) + "}";
      first = false;
    }
  }
  return json + "]}\n";
}

// Each photo the album did not save, with its cause and address (--verbose).
std::string failed_photo_lines(const AlbumReport& report) {
  std::string lines;
  if (!report.result) return lines;
  for (const PhotoFailure& failure : report.result->given_up)
    lines += "    photo " + std::to_string(failure.photo_index) + ": " + photo_cause_words(failure) +
             (failure.address.empty() ? "" : " (" + shown(to_terminal(failure.address)) + ")") + "\n";
  return lines;
}

int run_download(TerminalSession& session, const CommandLine& command, const std::filesystem::path& folder) {
  std::vector<const AlbumEntry*> chosen;
  const std::vector<AlbumEntry> listed = session.views.albums();
  if (command.all_albums) {
    for (const AlbumEntry& album : listed) chosen.push_back(&album);
  } else {
    for (std::int32_t number : command.albums) {
      const AlbumEntry* found = nullptr;
      for (const AlbumEntry& album : listed)
        if (found == nullptr && album.album_number == number) found = &album;
      if (found == nullptr) {
        print_error("album " + std::to_string(number) + " is not in the album list of " + shown(command.address_utf8) +
                    " (velmora-cli albums ADDRESS lists them)");
        return exit_bad_arguments;
      }
      chosen.push_back(found);
    }
  }

  // With --json, standard output carries one result object per album and
  // nothing else; the progress and the summary go to standard error.
  Outputs outputs(command.json);
  Printer& talk = outputs.talk;
  ProgressLine progress(talk, ::isatty(command.json ? STDERR_FILENO : STDOUT_FILENO) == 1);
  std::vector<AlbumReport> reports;
  Stopping stop;
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    // A stop that came as the last album ended starts no new one (and makes
    // no empty folder for it).
    take_stop(session, stop, outputs, progress.on_terminal());
    if (stop.stopping()) break;
    const AlbumEntry& album = *chosen[i];
    const std::string head = "[" + std::to_string(i + 1) + "/" + std::to_string(chosen.size()) + "] album " +
                             std::to_string(album.album_number) + " \"" + one_field(to_terminal(album.title)) + "\"";
    reports.push_back(download_album(session, folder, album, head, progress, outputs, stop, command.skip_existing));
    if (command.verbose) talk.write(failed_photo_lines(reports.back()));
    if (command.json) outputs.out.write(album_json(reports.back(), folder));
  }

  long long saved = 0;
  std::vector<const AlbumReport*> incomplete;
  for (const AlbumReport& report : reports) {
    saved += report.progress.saved;
    if (!report.whole()) incomplete.push_back(&report);
  }
  std::ostringstream summary;
  summary << counted(saved, "photo") << " saved in " << counted(static_cast<long long>(reports.size()), "album")
          << " under " << shown(folder.string()) << "\n";
  if (!incomplete.empty()) {
    summary << "not complete:\n";
    for (const AlbumReport* report : incomplete)
      summary << "  album " << report->number << " \"" << one_field(report->title)
              << "\": " << incomplete_words(*report) << "\n";
  }
  if (stop.stopping() && chosen.size() > reports.size())
    summary << "not started: " << counted(static_cast<long long>(chosen.size() - reports.size()), "album") << "\n";
  talk.write(summary.str());
  if (stop.stopping()) return stop.exit_status();
  return incomplete.empty() ? exit_ok : exit_photos_missing;
}

// Makes the folder the album folders go in (and any missing parent) and
// checks that a file can be made there, before any request: a folder that
// cannot be written would otherwise fail every album after its pages were
// read. False with the reason (UTF-8) in `error`.
bool prepare_target_folder(const std::filesystem::path& folder, std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (!ec && !std::filesystem::is_directory(folder, ec)) ec = std::make_error_code(std::errc::not_a_directory);
  if (!ec) {
    std::string probe = (folder / ".velmora-write-check-XXXXXX").string();
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) {
      ec = std::error_code(errno, std::generic_category());
    } else {
      ::close(fd);
      ::unlink(probe.c_str());
    }
  }
  if (!ec) return true;
  error = "cannot write into " + shown(folder.string()) + ": " + ec.message();
  return false;
}

// An address with a scheme other than http: the album site is read over
// plain http only, and "https://..." must not become "http://https://...".
// The scheme, or empty when the address has none (or is http).
std::string foreign_scheme(const std::string& address) {
  const std::size_t colon = address.find("://");
  if (colon == std::string::npos || colon == 0) return {};
  std::string scheme = address.substr(0, colon);
  for (char& c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return scheme == "http" ? std::string() : scheme;
}

}  // namespace

std::string command_usage() {
  const std::string host = Hosts::built_in().album_site;
  return "usage:\n"
         "  velmora-cli albums ADDRESS [--json]\n"
         "      lists the albums at the album list ADDRESS: number, photo count and title,\n"
         "      tab-separated, one album a line (--json: a JSON array)\n"
         "  velmora-cli download ADDRESS ALBUM_NUMBER... [--to FOLDER] [OPTIONS]\n"
         "  velmora-cli download ADDRESS --all [--to FOLDER] [OPTIONS]\n"
         "      downloads the albums one after another, each into a folder named after it\n"
         "      inside FOLDER (default: the working directory; made when missing)\n"
         "      --skip-existing  leave alone the photos the album folder's record shows\n"
         "                       whole from an earlier run, fetch the rest (default: save\n"
         "                       every photo, taking -001 names beside files already there)\n"
         "      --verbose        list each photo not saved, with its cause and address\n"
         "      --json           one result object per album on standard output (JSON, one\n"
         "                       line each); the progress goes to standard error\n"
         "  velmora-cli --help | --version\n"
         "\n"
         "ADDRESS is the address of a site user's album list, as typed into the window;\n"
         "this build reads the album site " +
         host +
         ":\n"
         "  http://" +
         host + "/photos/USER/albums/  or  http://USER." + host +
         "/\n"
         "\n"
         "exit status: 0 every photo saved; 1 photos or pages not saved; 2 bad arguments,\n"
         "a wrong address, an unknown album or a folder that cannot be written;\n"
         "3 the album list could not be read; 4 the page at the address lists no album;\n"
         "130 stopped by Ctrl+C, 143 by SIGTERM, 129 by SIGHUP (the photos under way get a\n"
         "few seconds to arrive; a second Ctrl+C or SIGTERM cuts them at once);\n"
         "141 standard output went away (a closed pipe), stopped as by Ctrl+C.\n";
}

std::string json_string(std::string_view utf8) { return "\"" + with_escapes(utf8, EscapeStyle::json) + "\""; }

bool parse_command_line(const std::vector<std::string>& arguments, CommandLine& command, std::string& error) {
  command = CommandLine{};
  std::vector<std::string> words;
  bool to_given = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--help" || argument == "-h") {
      command.action = CommandLine::Action::help;
      return true;
    }
    if (argument == "--version") {
      command.action = CommandLine::Action::version;
      return true;
    }
    if (argument == "--json") {
      command.json = true;
    } else if (argument == "--skip-existing") {
      command.skip_existing = true;
    } else if (argument == "--verbose") {
      command.verbose = true;
    } else if (argument == "--all") {
      command.all_albums = true;
    } else if (argument == "--to" || argument.starts_with("--to=")) {
      std::string value;
      if (argument == "--to") {
        if (i + 1 >= arguments.size()) {
          error = "--to needs a folder";
          return false;
        }
        value = arguments[++i];
      } else {
        value = argument.substr(5);
      }
      if (value.empty()) {
        error = "--to needs a folder";
        return false;
      }
      command.folder = value;
      to_given = true;
    } else if (argument.size() > 1 && argument[0] == '-' && !(argument[1] >= '0' && argument[1] <= '9')) {
      error = "unknown option " + shown(argument);
      return false;
    } else {
      words.push_back(argument);
    }
  }
  if (words.empty()) {
    error = "no command given (albums or download)";
    return false;
  }
  const std::string& action = words[0];
  if (action == "albums") {
    command.action = CommandLine::Action::albums;
    if (words.size() != 2) {
      error = words.size() < 2 ? "albums needs an address" : "albums takes one address";
      return false;
    }
    if (command.all_albums || to_given || command.skip_existing || command.verbose) {
      error = "--all, --to, --skip-existing and --verbose belong to download";
      return false;
    }
  } else if (action == "download") {
    command.action = CommandLine::Action::download;
    if (words.size() < 2) {
      error = "download needs an address";
      return false;
    }
    for (std::size_t i = 2; i < words.size(); ++i) {
      std::int32_t number = 0;
      if (!parse_album_number(words[i], number)) {
        error = "not an album number: " + shown(words[i]);
        return false;
      }
      command.albums.push_back(number);
    }
    if (command.all_albums == !command.albums.empty()) {
      error = command.all_albums ? "give album numbers or --all, not both" : "download needs album numbers or --all";
      return false;
    }
  } else {
    error = "unknown command " + shown(action) + " (albums or download)";
    return false;
  }
  command.address_utf8 = words[1];
  if (command.address_utf8.empty()) {
    error = "the address is empty";
    return false;
  }
  return true;
}

int run_command(int argc, char** argv) {
  // Before any thread exists, so that every thread inherits the mask.
  sigset_t ending = ending_signals();
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  CommandLine command;
  std::string error;
  if (!parse_command_line(arguments, command, error)) {
    print_error(error);
    std::cerr << command_usage();
    return exit_bad_arguments;
  }
  if (command.action == CommandLine::Action::help) {
    std::cout << command_usage();
    return exit_ok;
  }
  if (command.action == CommandLine::Action::version) {
    std::cout << "velmora-cli " << current_version << "\n";
    return exit_ok;
  }

  if (const std::string scheme = foreign_scheme(command.address_utf8); !scheme.empty()) {
    print_error("not an http:// address: " + shown(command.address_utf8) + " (the album site is read over http, not " +
                shown(scheme) + ")");
    return exit_bad_arguments;
  }
  std::filesystem::path folder;
  if (command.action == CommandLine::Action::download) {
    std::error_code ec;
    folder = std::filesystem::absolute(command.folder.empty() ? std::filesystem::current_path(ec) : command.folder, ec);
    if (!prepare_target_folder(folder, error)) {
      print_error(error);
      return exit_bad_arguments;
    }
  }

  TerminalSession session(Hosts::built_in());
  int signal = 0;
  const bool listing = command.action == CommandLine::Action::albums;
  const std::optional<ListOutcome> listed = listing ? fetch_list_page(session, command.address_utf8, signal)
                                                    : list_albums(session, command.address_utf8, signal);
  if (!listed) {
    // Nothing is on disk yet; the page request under way is not waited for.
    print_error("interrupted");
    std::fflush(nullptr);
    std::_Exit(signal_status(signal));
  }
  if (const int failed = report_list_failure(*listed, command.address_utf8, session.hosts); failed != exit_ok)
    return failed;
  if (listing) return print_albums(session.list_page.text, command.json);
  return run_download(session, command, folder);
}

}  // namespace velmora
