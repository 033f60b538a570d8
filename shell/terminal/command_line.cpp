/*
 * Reads velmora-cli's arguments into a CommandLine in one pass: options are taken wherever they
 * stand, and every other argument is gathered as a word. The first word then picks the action, and
 * the remaining words are checked against that action's needs. Alongside the parser sit the usage
 * text, built from the built-in hosts, and two checks run before any request. One spots an address
 * with a scheme other than http or https, and the other proves the target folder can hold a new
 * file.
 */
#include "shell/terminal/command_line.h"

#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <string_view>
#include <system_error>

#include "shell/terminal/terminal_text.h"
#include "web/byte_rate.h"
#include "web/decimal_number.h"
#include "web/hosts.h"

namespace velmora {
namespace {

// Takes an optional leading '-' and then decimal digits only. "", "-" and "12a" fail because no
// digits remain or not every character was read as a digit.
bool parse_album_number(const std::string& text, std::int32_t& number) {
  const bool negative = !text.empty() && text[0] == '-';
  const std::string_view digits = std::string_view(text).substr(negative ? 1 : 0);
  const LeadingDecimal magnitude = read_leading_decimal(digits);
  // The magnitude may reach 2147483648 so that "-2147483648" (INT32_MIN) fits; "2147483648" passes
  // here but is refused by the INT32_MAX test below.
  if (digits.empty() || magnitude.digits != digits.size() || magnitude.value > 2147483648ULL) return false;
  const long long value = negative ? -static_cast<long long>(magnitude.value) : static_cast<long long>(magnitude.value);
  if (value < INT32_MIN || value > INT32_MAX) return false;
  number = static_cast<std::int32_t>(value);
  return true;
}

// The value of an option that takes one, as "--name VALUE" or "--name=VALUE";
// false when none follows.
bool option_value(const std::vector<std::string>& arguments, std::size_t& i, std::string_view name,
                  std::string& value) {
  // Callers reach this only after is_option matched, so a longer argument is "--name=VALUE".
  // substr skips the '=': "--limit-rate=2M" gives "2M", and "--limit-rate=" gives an empty value
  // with true.
  const std::string& argument = arguments[i];
  if (argument.size() > name.size()) {
    value = argument.substr(name.size() + 1);
    return true;
  }
  // The spaced form consumes the next argument by advancing the caller's index, so the main loop
  // does not read the value again as a word.
  if (i + 1 >= arguments.size()) return false;
  value = arguments[++i];
  return true;
}

// Matches the bare name or the name followed by '='. "--limit-rates" therefore falls through to
// the unknown-option error instead of being read as a value.
bool is_option(const std::string& argument, std::string_view name) {
  return argument == name ||
         (argument.starts_with(name) && argument.size() > name.size() && argument[name.size()] == '=');
}

}  // namespace

// The examples are built from Hosts::built_in(), so the text names the album site and scheme this
// build actually reads.
std::string command_usage() {
  const Hosts hosts = Hosts::built_in();
  const std::string& host = hosts.album_site;
  const std::string& scheme = hosts.scheme;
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
         "      --limit-rate RATE\n"
         "                       take at most RATE bytes a second for all photos together\n"
         "                       (k: KiB, M: MiB, as in 500k or 2M; default: no limit)\n"
         "  velmora-cli photos ADDRESS ALBUM_NUMBER... [--json]\n"
         "      lists every photo of the albums without fetching any: album number, photo\n"
         "      number, the file name a download gives it and its address, tab-separated\n"
         "      (--json: one object a photo); the album pages are read at a download's pace\n"
         "  velmora-cli verify FOLDER... [--json]\n"
         "      checks every album folder in each FOLDER and below it against its album\n"
         "      record: each recorded photo there, of its recorded size and digest; names\n"
         "      each photo missing or changed, then the totals (--json: one result object\n"
         "      per album folder, the totals on standard error). Reads only.\n"
         "  velmora-cli --help | --version\n"
         "\n"
         "ADDRESS is the address of a site user's album list, as typed into the window;\n"
         "this build reads the album site " +
         host +
         ":\n"
         "  " +
         scheme + host + "/photos/USER/albums/  or  " + scheme + "USER." + host +
         "/\n"
         "(either over http:// or https://, as typed)\n"
         "\n"
         "exit status: 0 every photo saved (verify: every photo whole); 1 photos or pages\n"
         "not saved (verify: a photo missing, changed or unreadable, or a damaged record);\n"
         "2 bad arguments, a wrong address, an unknown album, a folder that cannot be\n"
         "written (verify: a FOLDER that is missing or holds no album record);\n"
         "3 the album list could not be read; 4 the page at the address lists no album;\n"
         "130 stopped by Ctrl+C, 143 by SIGTERM, 129 by SIGHUP (the photos under way get a\n"
         "few seconds to arrive; a second Ctrl+C or SIGTERM cuts them at once);\n"
         "141 standard output went away (a closed pipe), stopped as by Ctrl+C.\n";
}

bool parse_command_line(const std::vector<std::string>& arguments, CommandLine& command, std::string& error) {
  // Resets every field first, so nothing from an earlier use of `command` survives into this
  // parse.
  command = CommandLine{};
  std::vector<std::string> words;
  bool to_given = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // Help and version end the parse at once and return true. Arguments after them are never
    // examined, though an error met earlier in the loop has already returned false.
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
    } else if (is_option(argument, "--limit-rate")) {
      std::string value;
      if (!option_value(arguments, i, "--limit-rate", value)) {
        error = "--limit-rate needs a rate (bytes a second, as in 500k or 2M)";
        return false;
      }
      command.limit_rate = read_byte_rate(value);
      if (!command.limit_rate) {
        error = "not a rate for --limit-rate: " + shown(value) +
                " (a whole number of bytes a second above 0, with k for KiB or M for MiB: 500k, 2M)";
        return false;
      }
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
  // Options without any word, such as only "--json", end up here.
  if (words.empty()) {
    error = "no command given (albums, download, photos or verify)";
    return false;
  }
  const std::string& action = words[0];
  if (action == "albums") {
    command.action = CommandLine::Action::albums;
    if (words.size() != 2) {
      error = words.size() < 2 ? "albums needs an address" : "albums takes one address";
      return false;
    }
    // Options meaningful only to download are refused here, not silently ignored, and the same
    // test is repeated for photos and verify.
    if (command.all_albums || to_given || command.skip_existing || command.verbose || command.limit_rate) {
      error = "--all, --to, --skip-existing, --verbose and --limit-rate belong to download";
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
    // Exactly one of --all and album numbers is allowed. If both are present, all_albums is true
    // and the list is non-empty; if neither is, both sides are false.
    if (command.all_albums == !command.albums.empty()) {
      error = command.all_albums ? "give album numbers or --all, not both" : "download needs album numbers or --all";
      return false;
    }
  } else if (action == "photos") {
    command.action = CommandLine::Action::photos;
    // Two words (the action and the address) are not enough: at least one album number must
    // follow.
    if (words.size() < 3) {
      error = words.size() < 2 ? "photos needs an address" : "photos needs album numbers";
      return false;
    }
    if (command.all_albums || to_given || command.skip_existing || command.verbose || command.limit_rate) {
      error = "--all, --to, --skip-existing, --verbose and --limit-rate belong to download";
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
  } else if (action == "verify") {
    command.action = CommandLine::Action::verify;
    if (words.size() < 2) {
      error = "verify needs a folder";
      return false;
    }
    if (command.all_albums || to_given || command.skip_existing || command.verbose || command.limit_rate) {
      error = "--all, --to, --skip-existing, --verbose and --limit-rate belong to download";
      return false;
    }
    // For verify every word after the action is a folder, and there is no address. The early
    // return at the end skips the address step, so address_utf8 stays empty.
    for (std::size_t i = 1; i < words.size(); ++i) {
      if (words[i].empty()) {
        error = "a folder to verify is empty";
        return false;
      }
      command.folders.emplace_back(words[i]);
    }
    return true;
  } else {
    error = "unknown command " + shown(action) + " (albums, download, photos or verify)";
    return false;
  }
  // Every path that reaches this point has at least two words, so words[1] exists. For albums it
  // is the only word after the action.
  command.address_utf8 = words[1];
  if (command.address_utf8.empty()) {
    error = "the address is empty";
    return false;
  }
  return true;
}

std::string foreign_scheme(const std::string& address) {
  // Looks at the text before the first "://". An address starting with "://" counts as having no
  // scheme.
  const std::size_t colon = address.find("://");
  if (colon == std::string::npos || colon == 0) return {};
  std::string scheme = address.substr(0, colon);
  for (char& c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return scheme == "http" || scheme == "https" ? std::string() : scheme;
}

bool prepare_target_folder(const std::filesystem::path& folder, std::string& error) {
  std::error_code ec;
  // Creates the folder and any missing parents, and succeeds when they already exist.
  std::filesystem::create_directories(folder, ec);
  // The extra is_directory test makes a path that names an existing non-folder fail with
  // not_a_directory. Without it, the failure would only show up after the album pages were read.
  if (!ec && !std::filesystem::is_directory(folder, ec)) ec = std::make_error_code(std::errc::not_a_directory);
  if (!ec) {
    // mkstemp replaces the trailing XXXXXX with a unique suffix and creates the file, so the probe
    // cannot clash with a file already there.
    std::string probe = (folder / ".velmora-write-check-XXXXXX").string();
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) {
      // mkstemp's errno supplies the message, for example a permission or read-only failure.
      ec = std::error_code(errno, std::generic_category());
    } else {
      ::close(fd);
      ::unlink(probe.c_str());
    }
  }
  // ec stays clear only when creating the folder, the folder test and the probe file all
  // succeeded.
  if (!ec) return true;
  error = "cannot write into " + shown(folder.string()) + ": " + ec.message();
  return false;
}

}  // namespace velmora
