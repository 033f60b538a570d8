/*
 * Turns the results of an album-folder check into the terminal's report: a problem line for each
 * damaged record and each photo that is not whole, running totals summed into one total line, and,
 * for --json, one object per album on its own line. A caller feeds each AlbumCheck to
 * VerifyTotals::add and to album_problem_lines or album_check_json, then prints verify_total_line
 * once at the end. The small helpers keep the path and state wording the same in both forms.
 * Terminal lines pass paths through shown(), and JSON passes them through json_string.
 */
#include "shell/terminal/verify_report.h"

#include <system_error>

#include "shell/terminal/terminal_text.h"

namespace velmora {
namespace {

// Words for an errno value from the C library's generic category; the text depends on the
// platform.
std::string system_words(int error_number) { return std::error_code(error_number, std::generic_category()).message(); }

std::string photo_path(const AlbumCheck& album, const PhotoProblem& problem) {
  // The photo's full path is the album folder joined with the file name the problem names.
  return (album.folder / problem.file_name).string();
}

// The record always sits in the album folder under album_record_file_name.
std::string record_path(const AlbumCheck& album) { return (album.folder / album_record_file_name).string(); }

// What differs, after the path; empty for a missing photo.
std::string photo_detail(const PhotoProblem& problem) {
  // For example, a file found at 800 bytes but recorded at 1000 gives "800 bytes, recorded 1000:
  // cut short".
  switch (problem.found.state) {
    case PhotoFileState::size_differs:
      return std::to_string(problem.found.size) + " bytes, recorded " + std::to_string(problem.recorded_size) +
             (problem.found.size < problem.recorded_size ? ": cut short" : ": grown");
    case PhotoFileState::content_differs: return "same size, other content";
    case PhotoFileState::not_a_file: return "not a regular file";
    case PhotoFileState::unreadable:
      // An error number of 0 carries no system words, so a fixed phrase stands in.
      return problem.found.error_number != 0 ? system_words(problem.found.error_number) : "cannot be read";
    case PhotoFileState::missing:
    case PhotoFileState::intact: break;
  }
  // Missing and intact photos give an empty detail, so album_problem_lines adds no parentheses for
  // them.
  return {};
}

// How a photo's state is named: the word of its line and its JSON value.
const char* state_word(PhotoFileState state) {
  // The three kinds of difference share the word "changed" in terminal lines; state_name keeps
  // them apart for JSON.
  switch (state) {
    case PhotoFileState::intact: return "whole";
    case PhotoFileState::missing: return "missing";
    case PhotoFileState::size_differs:
    case PhotoFileState::content_differs:
    case PhotoFileState::not_a_file: return "changed";
    case PhotoFileState::unreadable: return "unreadable";
  }
  // Reached only for a value outside the enumerators.
  return "unreadable";
}

// One distinct name per state, used as the JSON "state" value.
const char* state_name(PhotoFileState state) {
  switch (state) {
    case PhotoFileState::intact: return "whole";
    case PhotoFileState::missing: return "missing";
    case PhotoFileState::size_differs: return "size_differs";
    case PhotoFileState::content_differs: return "content_differs";
    case PhotoFileState::not_a_file: return "not_a_file";
    case PhotoFileState::unreadable: return "unreadable";
  }
  return "unreadable";
}

std::string unreadable_record_words(const AlbumCheck& album) {
  // Used both in the terminal line and as the JSON "words" field for a record that was not read as
  // this album's.
  return album.error_number != 0 ? system_words(album.error_number) : "not an album record";
}

// Joins with ", ": {3, 7} gives "3, 7", and an empty list gives "". The result is also valid
// inside a JSON array.
std::string line_numbers(const std::vector<int>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i > 0 ? ", " : "") + std::to_string(lines[i]);
  return text;
}

}  // namespace

// Each call adds one album's counts; damaged_records grows by at most one per album.
void VerifyTotals::add(const AlbumCheck& album) {
  ++albums;
  checked += album.checked;
  intact += album.intact;
  missing += album.missing;
  changed += album.changed;
  unreadable += album.unreadable;
  // A record that could not be read as this album's counts as damaged even with no damaged lines
  // listed.
  if (album.record != RecordFound::same_album || !album.damaged_lines.empty()) ++damaged_records;
}

std::string album_problem_lines(const AlbumCheck& album) {
  std::string lines;
  if (album.record != RecordFound::same_album)
    lines += "damaged record: " + shown(record_path(album)) + " (" + unreadable_record_words(album) + ")\n";
  else if (!album.damaged_lines.empty())
    lines += "damaged record: " + shown(record_path(album)) + " (" +
             std::string(album.damaged_lines.size() == 1 ? "line " : "lines ") + line_numbers(album.damaged_lines) +
             " cannot be read)\n";
  // One line per problem, in the order the check listed them; a whole album with no record damage
  // yields "".
  for (const PhotoProblem& problem : album.problems) {
    const std::string detail = photo_detail(problem);
    lines += std::string(state_word(problem.found.state)) + ": " + shown(photo_path(album, problem)) +
             (detail.empty() ? "" : " (" + detail + ")") + "\n";
  }
  return lines;
}

// The unreadable and damaged-record parts are added only when their counts are above zero, so a
// clean run ends at "changed".
std::string verify_total_line(const VerifyTotals& totals) {
  std::string line = counted(totals.albums, "album") + ", " + counted(totals.checked, "photo") +
                     " checked: " + std::to_string(totals.intact) + " whole, " + std::to_string(totals.missing) +
                     " missing, " + std::to_string(totals.changed) + " changed";
  if (totals.unreadable > 0) line += ", " + std::to_string(totals.unreadable) + " unreadable";
  if (totals.damaged_records > 0) line += ", " + counted(totals.damaged_records, "damaged record");
  return line + "\n";
}

std::string album_check_json(const AlbumCheck& album) {
  // "record" is "unreadable" when the record was not this album's, else "sound" or "damaged" by
  // whether any line failed.
  const bool read = album.record == RecordFound::same_album;
  std::string json = "{\"folder\": " + json_string(album.folder.string()) + ", \"record\": \"" +
                     (!read                         ? "unreadable"
                      : album.damaged_lines.empty() ? "sound"
                                                    : "damaged") +
                     "\"";
  // Without a readable record there is no site user or album number to report, so the error words
  // take their place.
  if (!read) {
    json += ", \"words\": " + json_string(unreadable_record_words(album));
  } else {
    json += ", \"site_user\": " + json_string(to_terminal(album.album.site_user)) +
            ", \"album\": " + std::to_string(album.album.album_number);
  }
  // damaged_lines reuses line_numbers, whose ", " separated numbers form a valid JSON array body.
  json += ", \"damaged_lines\": [" + line_numbers(album.damaged_lines) +
          "], \"whole\": " + (album.whole() ? "true" : "false") + ", \"checked\": " + std::to_string(album.checked) +
          ", \"intact\": " + std::to_string(album.intact) + ", \"missing\": " + std::to_string(album.missing) +
          ", \"changed\": " + std::to_string(album.changed) + ", \"unreadable\": " + std::to_string(album.unreadable) +
          ", \"problems\": [";
  bool first = true;
  // "size" is a number only for size_differs and content_differs, where a size was measured; every
  // other state writes null.
  for (const PhotoProblem& problem : album.problems) {
    json +=
        std::string(first ? "" : ", ") + "{\"file\": " + json_string(problem.file_name) +
        ", \"path\": " + json_string(photo_path(album, problem)) + ", \"state\": \"" + state_name(problem.found.state) +
        "\", \"recorded_size\": " + std::to_string(problem.recorded_size) + ", \"size\": " +
        (problem.found.state == PhotoFileState::size_differs || problem.found.state == PhotoFileState::content_differs
             ? std::to_string(problem.found.size)
             : std::string("null")) +
        "}";
    first = false;
  }
  // Closes the problems array and the object; the line break gives one object per line.
  return json + "]}\n";
}

}  // namespace velmora
