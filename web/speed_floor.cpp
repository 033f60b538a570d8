/*
 * Judges a transfer's average body rate from a deque of (time, bytes) samples, measured against
 * the oldest sample kept.
 */
#include "web/speed_floor.h"

namespace velmora {

void SpeedFloor::restart(std::chrono::steady_clock::time_point now) {
  samples_.clear();
  samples_.push_back({now, 0});
}

bool SpeedFloor::broken(std::uint64_t received, std::chrono::steady_clock::time_point now) {
  if (bytes_per_second_ == 0 || window_.count() <= 0) return false;
  if (samples_.empty()) samples_.push_back({now, received});
  // A sample every eighth of the window keeps the window sliding.
  if (now - samples_.back().at >= window_ / 8) samples_.push_back({now, received});
  while (samples_.size() >= 2 && now - samples_[1].at >= window_) samples_.pop_front();
  const Sample& oldest = samples_.front();
  if (now - oldest.at < window_) return false;
  const double seconds = std::chrono::duration<double>(now - oldest.at).count();
  // Example: at 1000 B/s with a 10 s window, 9000 bytes over 10.5 s breaks the floor.
  fired_ = static_cast<double>(received - oldest.received) < static_cast<double>(bytes_per_second_) * seconds;
  return fired_;
}

}  // namespace velmora
