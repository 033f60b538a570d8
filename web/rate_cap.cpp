#include "web/rate_cap.h"

#include <algorithm>

namespace velmora {

namespace {

constexpr std::uint64_t largest_burst = 64 * 1024;

}  // namespace

RateCap::RateCap(std::uint64_t bytes_per_second)
    : rate_(std::max<std::uint64_t>(bytes_per_second, 1)), burst_(std::min(rate_, largest_burst)) {}

RateCap::Clock::duration RateCap::paid_in(std::uint64_t bytes) const {
  using std::chrono::nanoseconds;
  // Whole seconds first, then the rest, in 128 bits: the rest times 10^9
  // overflows 64 bits for a cap of a few GB a second.
  const std::uint64_t seconds = bytes / rate_;
  const unsigned __int128 rest = bytes % rate_;
  const auto rest_ns = static_cast<std::int64_t>((rest * 1'000'000'000U + rate_ - 1) / rate_);
  return std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(seconds) + nanoseconds(rest_ns));
}

RateCap::Clock::time_point RateCap::take(std::uint64_t bytes, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // A bucket never taken from, or full again, starts from `now`: what the
  // quiet spell would have paid for beyond the burst is not kept.
  if (!taken_any_ || full_at_ < now) full_at_ = now;
  taken_any_ = true;
  full_at_ += paid_in(bytes);
  // The bucket covers the bytes while it lacks no more than the burst.
  const Clock::time_point ready = full_at_ - paid_in(burst_);
  return std::max(ready, now);
}

}  // namespace velmora
