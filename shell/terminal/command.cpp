#include "shell/terminal/command.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>
#include <system_error>

#include "catalogue/address_check.h"
#include "catalogue/catalogue_state.h"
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

// SIGINT and SIGTERM are blocked in every thread (they are blocked before the
// first thread starts) and taken here, between the waits of the main thread,
// so that a stop is handled as ordinary code and never inside a transfer.
sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// True when an ending signal arrived (and takes it).
bool ending_signal_pending() {
  sigset_t set = ending_signals();
  timespec no_wait{0, 0};
  return sigtimedwait(&set, nullptr, &no_wait) > 0;
}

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
// for the scrape's outcome; nullopt when interrupted.
std::optional<ListOutcome> list_albums(TerminalSession& session, const std::string& address_utf8) {
  check_album_address(session.catalogue, session.views, session.threads, session.hosts, utf8_to_text(address_utf8), {});
  while (!session.threads.wait_idle(100ms))
    if (ending_signal_pending()) return std::nullopt;
  std::optional<ListOutcome> outcome = session.views.list_outcome();
  if (!outcome) outcome = ListOutcome{.kind = ListOutcome::Kind::not_started};
  return outcome;
}

int report_list_failure(const ListOutcome& outcome, const std::string& address_utf8, const Hosts& hosts) {
  const std::string address = shown(outcome.address.empty() ? address_utf8 : to_terminal(outcome.address));
  switch (outcome.kind) {
    case ListOutcome::Kind::wrong_address:
      print_error("not an album list address: " + shown(address_utf8));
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

int print_albums(const std::vector<AlbumEntry>& albums, bool json) {
  std::string out;
  if (json) {
    out += "[";
    for (std::size_t i = 0; i < albums.size(); ++i) {
      out += i == 0 ? "\n  " : ",\n  ";
      out += "{\"number\": " + std::to_string(albums[i].album_number) +
             ", \"photos\": " + std::to_string(leading_number(albums[i].photo_count)) +
             ", \"title\": " + json_string(to_terminal(albums[i].title)) + "}";
    }
    out += albums.empty() ? "]\n" : "\n]\n";
  } else {
    for (const AlbumEntry& album : albums) {
      out += std::to_string(album.album_number) + "\t" + std::to_string(leading_number(album.photo_count)) + "\t" +
             one_field(to_terminal(album.title)) + "\n";
    }
  }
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
  long long failed = 0;       // given up for a cause of their own
  long long not_started = 0;  // stopped before they came, or no thread for them
  long long total = 0;
};

AlbumCounts album_counts(const AlbumReport& report) {
  AlbumCounts counts;
  if (report.result && report.result->end != AlbumResult::End::folder_failed) {
    // The job's last word: the photos on the pages it read.
    const AlbumResult& result = *report.result;
    counts.saved = result.saved;
    for (const PhotoFailure& failure : result.given_up) {
      const bool never_came = failure.cause == PhotoCause::stopped || failure.cause == PhotoCause::not_started;
      ++(never_came ? counts.not_started : counts.failed);
    }
    counts.total = result.listed_photos;
    if (result.end == AlbumResult::End::stopped)
      counts.not_started = std::max(counts.not_started, counts.total - counts.saved - counts.failed);
  } else {
    // Under way: the photos on the album's pages once they are read; the
    // list's count before (or when no page could be read).
    counts.saved = report.progress.saved;
    counts.failed = report.progress.failed;
    counts.total = report.progress.total > 0 ? report.progress.total : report.listed_photos;
  }
  counts.total = std::max(counts.total, counts.saved + counts.failed + counts.not_started);
  return counts;
}

class ProgressLine {
 public:
  explicit ProgressLine(bool on_terminal) : on_terminal_(on_terminal) {}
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
    std::string line = head + ": " + std::to_string(counts.saved) + " saved, " + std::to_string(counts.failed) +
                       " failed, " +
                       (counts.not_started > 0 ? std::to_string(counts.not_started) + " not started, " : "") +
                       std::to_string(counts.total) + " total, " + rate + " photos/s";
    if (final) line += report.stopped() ? " - stopped" : report.whole() ? " - complete" : " - incomplete";
    if (on_terminal_) {
      std::cout << "\r\033[K" << line;
      if (final) std::cout << "\n";
    } else {
      std::cout << line << "\n";
    }
    std::cout << std::flush;
  }

 private:
  bool on_terminal_;
  Clock::time_point last_shown_{};
};

// Downloads `album` with the window's own job and waits for its end and its
// last worker. A stop (Ctrl+C) gives the transfers under way a few seconds
// (DownloadLimits::stop_grace) and then cuts them;
// `interrupted` tells the caller to start no further album.
AlbumReport download_album(TerminalSession& session, const std::filesystem::path& folder, const AlbumEntry& album,
                           const std::string& head, ProgressLine& progress, bool& interrupted) {
  AlbumReport report;
  report.number = album.album_number;
  report.title = to_terminal(album.title);
  report.listed_photos = leading_number(album.photo_count);

  std::string site_user;
  {
    std::lock_guard lock(session.catalogue.mutex);
    site_user = session.catalogue.site_user;
  }
  session.views.clear_download();
  const Clock::time_point started = Clock::now();
  if (!start_album_download(session.download, session.views, session.threads, session.hosts, folder,
                            AlbumOrder{site_user, album.album_number, album.title})) {
    return report;
  }
  while (!session.threads.wait_idle(50ms)) {
    if (!interrupted && ending_signal_pending()) {
      interrupted = true;
      stop_album_downloads(session.download);
      std::cout << (progress.on_terminal() ? "\n" : "")
                << "stopping: no new photo is started; the photos under way get a few seconds to arrive\n"
                << std::flush;
    }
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

int run_download(TerminalSession& session, const CommandLine& command) {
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

  std::error_code ec;
  std::filesystem::path folder = command.folder.empty() ? std::filesystem::current_path(ec) : command.folder;
  folder = std::filesystem::absolute(folder, ec);

  ProgressLine progress(::isatty(STDOUT_FILENO) == 1);
  std::vector<AlbumReport> reports;
  bool interrupted = false;
  for (std::size_t i = 0; i < chosen.size() && !interrupted; ++i) {
    // A Ctrl+C that came as the last album ended starts no new one (and
    // makes no empty folder for it).
    if (ending_signal_pending()) {
      interrupted = true;
      break;
    }
    const AlbumEntry& album = *chosen[i];
    const std::string head = "[" + std::to_string(i + 1) + "/" + std::to_string(chosen.size()) + "] album " +
                             std::to_string(album.album_number) + " \"" + one_field(to_terminal(album.title)) + "\"";
    reports.push_back(download_album(session, folder, album, head, progress, interrupted));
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
  if (interrupted && chosen.size() > reports.size())
    summary << "not started: " << counted(static_cast<long long>(chosen.size() - reports.size()), "album") << "\n";
  std::cout << summary.str() << std::flush;
  if (interrupted) return exit_interrupted;
  return incomplete.empty() ? exit_ok : exit_photos_missing;
}

}  // namespace

std::string command_usage() {
  return "usage:\n"
         "  velmora-cli albums ADDRESS [--json]\n"
         "      lists the albums at the album list ADDRESS: number, photo count and title,\n"
         "      tab-separated, one album a line (--json: a JSON array)\n"
         "  velmora-cli download ADDRESS ALBUM_NUMBER... [--to FOLDER]\n"
         "  velmora-cli download ADDRESS --all [--to FOLDER]\n"
         "      downloads the albums one after another, each into a folder named after it\n"
         "      inside FOLDER (default: the working directory)\n"
         "  velmora-cli --help | --version\n"
         "\n"
         "ADDRESS is the address of a site user's album list, as typed into the window:\n"
         "  http://ALBUM_HOST/photos/USER/albums/  or  http://USER.ALBUM_HOST/\n"
         "\n"
         "exit status: 0 every photo saved; 1 photos or pages not saved; 2 bad arguments,\n"
         "a wrong address or an unknown album; 3 the album list could not be read;\n"
         "4 the page at the address lists no album;\n"
         "130 stopped by Ctrl+C or SIGTERM (the photos under way get a few seconds to arrive).\n";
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
    if (command.all_albums || to_given) {
      error = "--all and --to belong to download";
      return false;
    }
  } else if (action == "download") {
    command.action = CommandLine::Action::download;
    if (words.size() < 2) {
      error = "download needs an address";
      return false;
    }
    if (command.json) {
      error = "--json belongs to albums";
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

  TerminalSession session(Hosts::built_in());
  const std::optional<ListOutcome> listed = list_albums(session, command.address_utf8);
  if (!listed) {
    // Nothing is on disk yet; the page request under way is not waited for.
    print_error("interrupted");
    std::fflush(nullptr);
    std::_Exit(exit_interrupted);
  }
  if (const int failed = report_list_failure(*listed, command.address_utf8, session.hosts); failed != exit_ok)
    return failed;
  if (command.action == CommandLine::Action::albums) return print_albums(session.views.albums(), command.json);
  return run_download(session, command);
}

}  // namespace velmora
