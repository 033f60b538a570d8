#include "shell/terminal/terminal_output.h"

#include <iostream>

namespace velmora {

void print_error(const std::string& utf8) { std::cerr << "velmora-cli: " << utf8 << "\n" << std::flush; }

void Printer::write(const std::string& text) {
  if (closed_) return;
  out_ << text << std::flush;
  if (!out_) closed_ = true;
}

// With --json, standard output carries the results and nothing else.
Outputs::Outputs(bool json) : out(std::cout), err(std::cerr), talk(json ? err : out) {}

}  // namespace velmora
