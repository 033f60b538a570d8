#pragma once
// The rate cap: the most bytes a second that all picture transfers of a run
// may take together, however many run at once. A token bucket in its
// virtual-time form: the bucket holds at most `burst` bytes and fills at the
// cap's rate; bytes that arrive take their share out of it, and when the
// bucket is short, the transfer that took them waits until the rate has paid
// for them. Transfers share the bucket in the order they ask, so five that
// run together each get about a fifth of the cap.
//
// The bytes are counted once they have arrived: the transfer holds back its
// next read instead, and the server, whose sending stops when the receive
// window fills, follows the cap. Pure: every time is handed in. Thread-safe.
#include <chrono>
#include <cstdint>
#include <mutex>

namespace velmora {

class RateCap {
 public:
  using Clock = std::chrono::steady_clock;

  // `bytes_per_second` must be at least 1 (a zero is taken as 1).
  explicit RateCap(std::uint64_t bytes_per_second);
  RateCap(const RateCap&) = delete;
  RateCap& operator=(const RateCap&) = delete;

  std::uint64_t bytes_per_second() const { return rate_; }
  // The bytes that pass at once after a quiet spell: a second of the cap,
  // and never more than 64 KiB, so that a high cap lets no large lump
  // through at the start, while a low one is not held to less than its
  // own second.
  std::uint64_t burst() const { return burst_; }

  // `bytes` arrived at `now`: the time until which their transfer waits
  // before it reads on (`now` itself when the bucket covered them).
  Clock::time_point take(std::uint64_t bytes, Clock::time_point now);

 private:
  // How long the cap takes to pay for `bytes`, rounded up.
  Clock::duration paid_in(std::uint64_t bytes) const;

  const std::uint64_t rate_;
  const std::uint64_t burst_;
  std::mutex mutex_;
  // When the bucket is full again, once every byte taken so far is paid
  // for; in the past while it is full. Guarded by mutex_.
  Clock::time_point full_at_{};
  bool taken_any_ = false;  // guarded by mutex_
};

}  // namespace velmora
