#pragma once
// What `velmora-cli verify` says about the album folders it checked: a line
// for each photo that is missing or changed and for each record that cannot
// be read whole, the total line, and an album folder's result object
// (--json, one line). The check itself is download/record_check.h's; this
// only words its facts. UTF-8; paths are shown escaped.
#include <string>

#include "download/record_check.h"

namespace velmora {

// The counts of the total line, over every album folder checked.
struct VerifyTotals {
  long long albums = 0;
  long long checked = 0;
  long long intact = 0;
  long long missing = 0;
  long long changed = 0;
  long long unreadable = 0;       // photo files that could not be read
  long long damaged_records = 0;  // records with damaged lines, or that are no record at all
  void add(const AlbumCheck& album);
  bool all_whole() const { return missing == 0 && changed == 0 && unreadable == 0 && damaged_records == 0; }
};

// The album folder's lines: its record when it is unreadable or has damaged
// lines, then each photo not whole ("missing: PATH", "changed: PATH (...)");
// nothing for a whole album.
std::string album_problem_lines(const AlbumCheck& album);

// "2 albums, 10 photos checked: 8 whole, 1 missing, 1 changed", with the
// unreadable photos and the damaged records after it when there are any.
std::string verify_total_line(const VerifyTotals& totals);

// The album folder's result object on one line, ending in a line break.
std::string album_check_json(const AlbumCheck& album);

}  // namespace velmora
