#pragma once

namespace velmora {

// How far an album download has come: photos saved and given up of the
// album's `total` (0 until its pages are read). While `running` is false the
// job has ended and the counts are its final ones.
struct AlbumProgress {
  int saved = 0;
  int failed = 0;
  int total = 0;
  bool running = false;
};

}  // namespace velmora
