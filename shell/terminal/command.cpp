#include "shell/terminal/command.h"

#include <unistd.h>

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
#include "download/album_photos.h"
#include "download/download_state.h"
#include "download/record_check.h"
#include "process/background_threads.h"
#include "shell/terminal/album_report.h"
#include "shell/terminal/command_line.h"
#include "shell/terminal/exit_status.h"
#include "shell/terminal/progress_line.h"
#include "shell/terminal/stopping.h"
#include "shell/terminal/terminal_output.h"
#include "shell/terminal/terminal_text.h"
#include "shell/terminal/terminal_views.h"
#include "shell/terminal/terminal_words.h"
#include "shell/terminal/verify_report.h"
#include "update/update_check.h"
#include "web/encoding.h"
#include "web/hosts.h"
#include "web/rate_cap.h"

namespace velmora {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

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
  const CheckedAddress checked =
      check_address_text(utf8_to_text(address_utf8), session.hosts.scheme, session.hosts.album_site);
  if (checked.user.empty()) return ListOutcome{.kind = ListOutcome::Kind::wrong_address, .address = checked.address};
  if (!session.threads.start([&session, address = checked.address] {
        session.list_page = fetch_album_list(*session.catalogue.pace, address);
      }))
    return ListOutcome{.kind = ListOutcome::Kind::not_started, .address = checked.address};
  while (!session.threads.wait_idle(100ms))
    if ((signal = take_ending_signal()) != 0) return std::nullopt;
  return session.list_page.outcome;
}

// The exit status of a list that ended as `kind`.
int list_status(ListOutcome::Kind kind) {
  switch (kind) {
    case ListOutcome::Kind::wrong_address: return exit_bad_arguments;
    case ListOutcome::Kind::unread:
    case ListOutcome::Kind::not_started: return exit_site_unreachable;
    case ListOutcome::Kind::no_album: return exit_no_album;
    case ListOutcome::Kind::listed: break;
  }
  return exit_ok;
}

int report_list_failure(const ListOutcome& outcome, const std::string& address_utf8, const Hosts& hosts) {
  const int status = list_status(outcome.kind);
  if (status != exit_ok) print_error(list_failure_words(outcome, address_utf8, hosts));
  return status;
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
             ", \"photos\": " + std::to_string(photo_count_number(album.photo_count)) +
             ", \"title\": " + json_string(to_terminal(album.title)) + "}";
    } else {
      out += std::to_string(album.album_number) + "\t" + std::to_string(photo_count_number(album.photo_count)) + "\t" +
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
  report.listed_photos = photo_count_number(album.photo_count);

  const std::string site_user = listed_site_user(session.catalogue);
  session.views.clear_download();
  const Clock::time_point started = Clock::now();
  if (!start_album_download(session.download, session.views, session.threads, session.hosts, folder,
                            AlbumOrder{site_user, album.album_number, album.title}, only_missing)) {
    return report;
  }
  while (!session.threads.wait_idle(50ms)) {
    take_stop(session.download, stop, outputs, progress.on_terminal());
    report.progress = session.views.progress();
    progress.show(head, report, started, session.views.last_saved_at(), false);
  }
  report.progress = session.views.progress();
  report.result = session.views.download_result();
  progress.show(head, report, started, session.views.last_saved_at(), true);
  return report;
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
    take_stop(session.download, stop, outputs, progress.on_terminal());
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

// --- the photos of albums -------------------------------------------------------

// Lists the photos of each album in `command.albums` off its pages, at the
// pace of a download, asking for no picture: a line (or a JSON object) a
// photo as each album's pages are read. An album whose pages cannot all be
// read lists the photos of those read and is named; the status is then 1.
int run_photos(TerminalSession& session, const CommandLine& command) {
  const CheckedAddress checked =
      check_address_text(utf8_to_text(command.address_utf8), session.hosts.scheme, session.hosts.album_site);
  if (checked.user.empty()) {
    print_error(list_failure_words(ListOutcome{.kind = ListOutcome::Kind::wrong_address, .address = checked.address},
                                   command.address_utf8, session.hosts));
    return exit_bad_arguments;
  }
  Outputs outputs(command.json);
  int signal = 0;
  const auto stop = [&] {
    if (signal == 0) signal = take_ending_signal();
    return signal != 0 || outputs.out.closed();
  };
  bool incomplete = false;
  for (const std::int32_t number : command.albums) {
    const AlbumPhotoList list =
        read_album_photo_list(*session.download.pace, session.hosts.scheme, session.hosts.album_site, checked.user,
                              number, session.download.limits.max_pages, stop);
    std::string out;
    for (const ListedPhoto& photo : list.photos) {
      const std::string address = to_terminal(photo.address);
      if (command.json) {
        out += "{\"album\": " + std::to_string(number) + ", \"photo\": " + std::to_string(photo.index) +
               ", \"file\": " + json_string(photo.file_name) + ", \"address\": " + json_string(address) + "}\n";
      } else {
        out += std::to_string(number) + "\t" + std::to_string(photo.index) + "\t" + one_field(photo.file_name) + "\t" +
               one_field(address) + "\n";
      }
    }
    outputs.out.write(out);
    if (list.stopped || stop()) break;
    if (list.unreadable_page) {
      print_error("album " + std::to_string(number) + ": " + page_failure_words(*list.unreadable_page));
      incomplete = true;
    }
  }
  if (signal != 0) return signal_status(signal);
  if (outputs.out.closed()) return exit_output_closed;
  return incomplete ? exit_photos_missing : exit_ok;
}

// --- the check of album folders ------------------------------------------------

// Checks the album folders in and below each of `command.folders` against
// their records, naming each photo not whole as its album is done. A folder
// that is missing or holds no record is named and the rest still checked;
// it decides the exit status over any photo (the run was asked the wrong
// thing). An ending signal or a closed output stops at the next photo.
int run_verify(const CommandLine& command) {
  Outputs outputs(command.json);
  VerifyTotals totals;
  bool folder_without_record = false;
  int signal = 0;
  const auto keep_going = [&] {
    if (signal == 0) signal = take_ending_signal();
    return signal == 0 && !outputs.out.closed();
  };
  const auto each = [&](const AlbumCheck& album) {
    totals.add(album);
    outputs.out.write(command.json ? album_check_json(album) : album_problem_lines(album));
  };
  for (const std::filesystem::path& folder : command.folders) {
    const TreeCheck tree = check_album_tree(folder, each, keep_going);
    if (tree.end == TreeEnd::stopped || !keep_going()) break;
    if (tree.end == TreeEnd::not_found) {
      print_error("cannot verify " + shown(folder.string()) + ": " +
                  std::error_code(tree.error_number, std::generic_category()).message());
      folder_without_record = true;
    } else if (tree.end == TreeEnd::no_record) {
      print_error("no album record in " + shown(folder.string()) + " or below it");
      folder_without_record = true;
    }
  }
  if (signal != 0) {
    outputs.talk.write("stopped: " + verify_total_line(totals));
    return signal_status(signal);
  }
  if (outputs.out.closed()) return exit_output_closed;
  outputs.talk.write(verify_total_line(totals));
  if (folder_without_record) return exit_bad_arguments;
  return totals.all_whole() ? exit_ok : exit_photos_missing;
}

}  // namespace

int run_command(int argc, char** argv) {
  // Before any thread exists, so that every thread inherits the mask.
  take_over_ending_signals();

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

  if (command.action == CommandLine::Action::verify) return run_verify(command);

  if (const std::string scheme = foreign_scheme(command.address_utf8); !scheme.empty()) {
    print_error("not an http:// or https:// address: " + shown(command.address_utf8) +
                " (the album site is read over http or https, not " + shown(scheme) + ")");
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
  if (command.action == CommandLine::Action::photos) return run_photos(session, command);
  if (command.limit_rate) session.download.rate_cap = std::make_shared<RateCap>(*command.limit_rate);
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
