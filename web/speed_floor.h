#pragma once
// Ends a transfer whose body comes slower than a floor, on average over a
// sliding window: a trickle is never silent, so an idle timer never ends it.
// Only body bytes count, so a header sent a byte at a time is caught too.
// Pure: the caller hands in the time, so the picture request can run it on
// a clock of its own that stands still while the rate cap holds the
// transfer (the floor judges the server, and a low cap shared by five makes
// transfers slow, never failed), and a test on a clock it moves by hand.
#include <chrono>
#include <cstdint>
#include <deque>

namespace velmora {

class SpeedFloor {
 public:
  // Fewer than `bytes_per_second` on average over the last `window` breaks
  // the floor; a transfer younger than the window is never judged. 0 bytes
  // per second, or an empty window: no floor.
  SpeedFloor(std::uint64_t bytes_per_second, std::chrono::milliseconds window)
      : bytes_per_second_(bytes_per_second), window_(window) {}
  // A request goes out at `now`: the window starts afresh.
  void restart(std::chrono::steady_clock::time_point now);
  // `received` body bytes so far in this request, at `now`; true once the
  // floor is broken.
  bool broken(std::uint64_t received, std::chrono::steady_clock::time_point now);
  bool fired() const { return fired_; }

 private:
  struct Sample {
    std::chrono::steady_clock::time_point at;
    std::uint64_t received;
  };
  std::uint64_t bytes_per_second_;
  std::chrono::milliseconds window_;
  std::deque<Sample> samples_;
  bool fired_ = false;
};

}  // namespace velmora
