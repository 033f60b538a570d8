#pragma once
// The progress of the album being downloaded, as one line: its counts
// (album_report.h) and the rate of photos saved. On a terminal the line is
// redrawn in place a few times a second; into a pipe or a file it is written
// as a new line now and then, so that the log of a long album gets a line
// every ten seconds rather than one per photo. Its last showing ends with how
// the album ended.
#include <chrono>
#include <string>

namespace velmora {

class Printer;
struct AlbumReport;

class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;

  ProgressLine(Printer& out, bool on_terminal) : out_(out), on_terminal_(on_terminal) {}
  bool on_terminal() const { return on_terminal_; }

  // Shows the line headed `head` unless it was shown a moment ago; `final`
  // always shows it, with the album's end. `started`: when the album began;
  // `last_saved_at`: when its latest photo was saved, up to which the rate
  // is measured.
  void show(const std::string& head, const AlbumReport& report, Clock::time_point started,
            Clock::time_point last_saved_at, bool final);

 private:
  Printer& out_;
  bool on_terminal_;
  Clock::time_point last_shown_{};
};

}  // namespace velmora
