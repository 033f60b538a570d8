#include "shell/terminal/progress_line.h"

#include <cstdio>

#include "shell/terminal/album_report.h"
#include "shell/terminal/terminal_output.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

// How often the progress line is redrawn on a terminal, and how often a plain
// progress line is written to a pipe or file.
constexpr auto terminal_redraw_interval = 200ms;
constexpr auto plain_progress_interval = 10s;

}  // namespace

void ProgressLine::show(const std::string& head, const AlbumReport& report, Clock::time_point started,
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

}  // namespace velmora
