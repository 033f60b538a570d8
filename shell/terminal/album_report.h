#pragma once
// What velmora-cli says about one downloaded album: the report it keeps of
// the album (its listed counts, the job's progress and last word), the
// counts of its line, which always add up, why it is not complete for the
// summary, each photo not saved (--verbose), and its result object (--json,
// one line). The causes are worded by terminal_words.h.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "download/download_view.h"
#include "window/album_progress.h"

namespace velmora {

struct AlbumReport {
  std::int32_t number = 0;
  std::string title;            // UTF-8
  long long listed_photos = 0;  // as the album list says
  AlbumProgress progress;       // the counts as the job last told them
  std::optional<AlbumResult> result;
  bool stopped() const { return !result || result->end == AlbumResult::End::stopped; }
  bool whole() const { return result && result->whole(); }
};

// The counts of an album's line: saved, failed and not started never come to
// more than the total.
struct AlbumCounts {
  long long saved = 0;
  long long already_there = 0;  // whole from an earlier run (--skip-existing)
  long long failed = 0;         // given up for a cause of their own
  long long not_started = 0;    // stopped before they came, or no thread for them
  long long total = 0;
};

// From the job's last word once it came; from its progress while under way.
AlbumCounts album_counts(const AlbumReport& report);

// Why an album is not complete, for the summary.
std::string incomplete_words(const AlbumReport& report);

// Each photo the album did not save, with its cause and address: a line
// each, indented under the album's progress line.
std::string failed_photo_lines(const AlbumReport& report);

// The album's result object on one line, ending in a line break. `folder`:
// where album folders go, named when the album folder never came to be.
std::string album_json(const AlbumReport& report, const std::filesystem::path& folder);

}  // namespace velmora
