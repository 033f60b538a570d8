#pragma once
#include <string>

namespace velmora {

// How far an album download has come: photos saved, given up and found
// whole from an earlier run (already_there), of the album's `total`: the
// photos on the pages read so far. While `running` is false the job has
// ended and the counts are its final ones; `pages_complete` tells whether
// every page of the album was read (false while they are being read, and
// after a page failed or a stop came first), so that a total of the pages
// read never passes for the album's size.
struct AlbumProgress {
  int saved = 0;
  int failed = 0;
  int total = 0;
  bool running = false;
  int already_there = 0;
  bool pages_complete = false;
  int waiting = 0;          // albums in the queue behind this one
  std::string album_title;  // program text
};

}  // namespace velmora
