#pragma once
// Where velmora-cli writes. Messages about a failed run go to standard error
// behind the program's name. A download writes through Printers: its results
// on standard output, and its progress, stop notes and summary there too, or
// on standard error when standard output carries JSON (--json). A Printer
// whose write failed (the reader went away: a closed pipe) is closed and
// writes nothing more; the stop reads that as a reason to end the run.
#include <iosfwd>
#include <string>

namespace velmora {

// "velmora-cli: " + `utf8`, one line on standard error.
void print_error(const std::string& utf8);

class Printer {
 public:
  explicit Printer(std::ostream& out) : out_(out) {}
  void write(const std::string& text);
  bool closed() const { return closed_; }

 private:
  std::ostream& out_;
  bool closed_ = false;
};

struct Outputs {
  explicit Outputs(bool json);
  Printer out;    // standard output
  Printer err;    // standard error
  Printer& talk;  // the progress, the stop notes and the summary
};

}  // namespace velmora
