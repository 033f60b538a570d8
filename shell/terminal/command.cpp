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

#include "download/album_download.h"
#include "shell/app_state.h"
#include "shell/events.h"
#include "shell/terminal/terminal_window.h"
#include "update/update_check.h"
#include "web/decimal_number.h"
#include "web/encoding.h"
#include "web/page_request.h"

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

// The leading number of a photo count ("12张" -> 12; no digits -> 0).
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

// --- the album list -------------------------------------------------------------

enum class ListOutcome { listed, wrong_address, unreachable, interrupted };

// Runs the address check and the scrape exactly as the address box does, and
// waits for the scrape. When nothing was listed, asks the site once more to
// tell an empty list from a site that did not answer (the catalogue shows both
// the same way); `problem` then says which.
ListOutcome list_albums(AppState& app, TerminalWindow& window, const std::string& address_utf8, std::string& problem) {
  window.clear_status_history();
  window.set_url_text(utf8_to_text(address_utf8));
  open_address(app);
  while (!app.threads.wait_idle(100ms))
    if (ending_signal_pending()) return ListOutcome::interrupted;

  if (!window.rows().empty()) return ListOutcome::listed;
  for (const std::string& status : window.status_history())
    if (status == "网址有误") return ListOutcome::wrong_address;

  std::string address;
  {
    std::lock_guard lock(app.catalogue.mutex);
    address = app.catalogue.album_address;
  }
  std::string headers;
  fetch_page_bytes(address, {}, std::nullopt, {}, {}, &headers);
  if (headers.empty()) {
    problem = "cannot reach the album site at " + to_terminal(address);
    return ListOutcome::unreachable;
  }
  const std::string status_line = headers.substr(0, headers.find_first_of("\r\n"));
  const std::size_t space = status_line.find(' ');
  if (space == std::string::npos || space + 1 >= status_line.size() || status_line[space + 1] != '2') {
    problem = "the album site answered \"" + to_terminal(status_line) + "\" for " + to_terminal(address);
    return ListOutcome::unreachable;
  }
  return ListOutcome::listed;  // the page was there and lists no album
}

int report_list_failure(ListOutcome outcome, const std::string& address_utf8, const std::string& problem) {
  switch (outcome) {
    case ListOutcome::wrong_address:
      // The window's own words, in the terminal's encoding.
      print_error(to_terminal("网址有误") + " (not an album list address): " + address_utf8);
      return exit_bad_arguments;
    case ListOutcome::unreachable: print_error(problem); return exit_site_unreachable;
    case ListOutcome::interrupted: print_error("interrupted"); return exit_interrupted;
    case ListOutcome::listed: break;
  }
  return exit_ok;
}

int print_albums(const std::vector<AlbumRow>& rows, bool json) {
  std::string out;
  if (json) {
    out += "[";
    for (std::size_t i = 0; i < rows.size(); ++i) {
      out += i == 0 ? "\n  " : ",\n  ";
      out += "{\"number\": " + std::to_string(rows[i].album_number) +
             ", \"photos\": " + std::to_string(leading_number(rows[i].count_text)) +
             ", \"title\": " + json_string(to_terminal(rows[i].title)) + "}";
    }
    out += rows.empty() ? "]\n" : "\n]\n";
  } else {
    for (const AlbumRow& row : rows) {
      out += std::to_string(row.album_number) + "\t" + std::to_string(leading_number(row.count_text)) + "\t" +
             one_field(to_terminal(row.title)) + "\n";
    }
  }
  std::cout << out << std::flush;
  return exit_ok;
}

// --- the download -----------------------------------------------------------------

struct AlbumResult {
  std::int32_t number = 0;
  std::string title;            // UTF-8
  long long listed_photos = 0;  // as the album list says
  int saved = 0;                // as the album gauge says
  int failed = 0;               // given up, as the album gauge says
  int total = 0;                // photos on the album's pages, once the job has read them
  std::string end_text;         // GBK; empty when the job was stopped before its end
  Clock::time_point last_saved_at{};
  bool whole() const { return end_text == "下载完成"; }
  // Photos known not to be on disk: the job's own count when its end text has
  // one, else those of the listed count that did not come.
  long long unsaved() const {
    const std::string marker = " 张未能下载";
    const std::size_t at = end_text.find(marker);
    if (at != std::string::npos) {
      std::size_t start = at;
      while (start > 0 && end_text[start - 1] >= '0' && end_text[start - 1] <= '9') --start;
      return leading_number(std::string_view(end_text).substr(start, at - start));
    }
    if (whole()) return 0;
    return listed_photos > saved ? listed_photos - saved : 0;
  }
};

bool is_completion_text(const std::string& status) {
  return status.starts_with("第 ") && status.ends_with(" 张下载完成");
}

// Reads what the job has shown since the status text `seen` (and moves it
// on): a long album is not read again from its first photo at every redraw.
// The counts come from the album gauge, the end text from the status texts.
void read_job_texts(TerminalWindow& window, AlbumResult& result, std::size_t& seen) {
  for (const std::string& status : window.status_history(seen)) {
    ++seen;
    if (!is_completion_text(status) && status != "下载开始") result.end_text = status;
  }
  const AlbumProgress progress = window.album_progress();
  if (progress.saved > result.saved) result.last_saved_at = Clock::now();
  result.saved = progress.saved;
  result.failed = progress.failed;
  result.total = progress.total;
}

class ProgressLine {
 public:
  explicit ProgressLine(bool on_terminal) : on_terminal_(on_terminal) {}
  bool on_terminal() const { return on_terminal_; }

  void show(const std::string& head, const AlbumResult& result, Clock::time_point started, bool final) {
    const Clock::time_point now = Clock::now();
    if (!final && now - last_shown_ < (on_terminal_ ? terminal_redraw_interval : plain_progress_interval)) return;
    last_shown_ = now;
    // Up to the last photo saved: the job's final pause is no slower transfer.
    const double seconds = std::chrono::duration<double>(result.last_saved_at - started).count();
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.1f", seconds > 0 ? result.saved / seconds : 0.0);
    // The photos on the album's pages once they are read; the list's count
    // before (or when no page could be read).
    const long long total = result.total > 0 ? result.total : result.listed_photos;
    std::string line = head + ": " + std::to_string(result.saved) + " saved, " +
                       std::to_string(final ? result.unsaved() : result.failed) + " failed, " + std::to_string(total) +
                       " total, " + rate + " photos/s";
    if (final && !result.end_text.empty()) line += " - " + to_terminal(result.end_text);
    if (final && result.end_text.empty()) line += " - stopped";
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

// Downloads the album on `row` with the window's own job and waits for its
// end text and its last worker. A stop (Ctrl+C) lets the transfers under way
// end; `interrupted` tells the caller to start no further album.
AlbumResult download_album(AppState& app, TerminalWindow& window, int row, const AlbumRow& album,
                           const std::string& head, ProgressLine& progress, bool& interrupted) {
  AlbumResult result;
  std::size_t seen = 0;
  result.number = album.album_number;
  result.title = to_terminal(album.title);
  result.listed_photos = leading_number(album.count_text);

  window.clear_status_history();
  const Clock::time_point started = Clock::now();
  album_double_clicked(app, row);
  while (!app.threads.wait_idle(50ms)) {
    if (!interrupted && ending_signal_pending()) {
      interrupted = true;
      stop_album_downloads(app.download);
      std::cout << (progress.on_terminal() ? "\n" : "")
                << "stopping: the photos under way are finished, no new one is started\n"
                << std::flush;
    }
    read_job_texts(window, result, seen);
    progress.show(head, result, started, false);
  }
  read_job_texts(window, result, seen);
  progress.show(head, result, started, true);
  return result;
}

int run_download(AppState& app, TerminalWindow& window, const CommandLine& command) {
  std::vector<int> rows;
  const std::vector<AlbumRow> listed = window.rows();
  if (command.all_albums) {
    for (std::size_t i = 0; i < listed.size(); ++i) rows.push_back(static_cast<int>(i));
  } else {
    for (std::int32_t number : command.albums) {
      int found = -1;
      for (std::size_t i = 0; i < listed.size() && found < 0; ++i)
        if (listed[i].album_number == number) found = static_cast<int>(i);
      if (found < 0) {
        print_error("album " + std::to_string(number) + " is not in the album list of " + command.address_utf8 +
                    " (velmora-cli albums ADDRESS lists them)");
        return exit_bad_arguments;
      }
      rows.push_back(found);
    }
  }

  std::error_code ec;
  std::filesystem::path folder = command.folder.empty() ? std::filesystem::current_path(ec) : command.folder;
  folder = std::filesystem::absolute(folder, ec);
  window.answer_folder_dialogs_with(folder);

  ProgressLine progress(::isatty(STDOUT_FILENO) == 1);
  std::vector<AlbumResult> results;
  bool interrupted = false;
  for (std::size_t i = 0; i < rows.size() && !interrupted; ++i) {
    // A Ctrl+C that came as the last album ended starts no new one (and
    // makes no empty folder for it).
    if (ending_signal_pending()) {
      interrupted = true;
      break;
    }
    const AlbumRow& album = listed[static_cast<std::size_t>(rows[i])];
    const std::string head = "[" + std::to_string(i + 1) + "/" + std::to_string(rows.size()) + "] album " +
                             std::to_string(album.album_number) + " \"" + one_field(to_terminal(album.title)) + "\"";
    results.push_back(download_album(app, window, rows[i], album, head, progress, interrupted));
  }

  long long saved = 0;
  std::vector<const AlbumResult*> incomplete;
  for (const AlbumResult& result : results) {
    saved += result.saved;
    if (!result.whole()) incomplete.push_back(&result);
  }
  std::ostringstream summary;
  summary << counted(saved, "photo") << " saved in " << counted(static_cast<long long>(results.size()), "album")
          << " under " << folder.string() << "\n";
  if (!incomplete.empty()) {
    summary << "not complete:\n";
    for (const AlbumResult* result : incomplete) {
      summary << "  album " << result->number << " \"" << one_field(result->title) << "\": ";
      if (result->end_text.empty()) {
        summary << "stopped after " << result->saved << " of " << result->listed_photos << " photos\n";
      } else {
        summary << counted(result->unsaved(), "photo") << " not saved (" << to_terminal(result->end_text) << ")\n";
      }
    }
  }
  if (interrupted && rows.size() > results.size())
    summary << "not started: " << counted(static_cast<long long>(rows.size() - results.size()), "album") << "\n";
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
         "130 stopped by Ctrl+C (the photos under way are finished first).\n";
}

std::string json_string(std::string_view utf8) {
  std::string out = "\"";
  for (char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  out += "\"";
  return out;
}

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
      error = "unknown option " + argument;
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
        error = "not an album number: " + words[i];
        return false;
      }
      command.albums.push_back(number);
    }
    if (command.all_albums == !command.albums.empty()) {
      error = command.all_albums ? "give album numbers or --all, not both" : "download needs album numbers or --all";
      return false;
    }
  } else {
    error = "unknown command " + action + " (albums or download)";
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

  TerminalWindow window;
  AppState app(window, Hosts::built_in(), ProgramFiles::of_this_process());
  // No settings file: the scrape remembers its address in memory only.
  app.shell.settings_path.clear();

  std::string problem;
  const ListOutcome listed = list_albums(app, window, command.address_utf8, problem);
  if (listed == ListOutcome::interrupted) {
    // Nothing is on disk yet; the page request under way is not waited for.
    print_error("interrupted");
    std::fflush(nullptr);
    std::_Exit(exit_interrupted);
  }
  if (listed != ListOutcome::listed) return report_list_failure(listed, command.address_utf8, problem);
  if (command.action == CommandLine::Action::albums) return print_albums(window.rows(), command.json);
  return run_download(app, window, command);
}

}  // namespace velmora
