// The rate cap on a clock of its own: what passes at once, how long bytes
// beyond the burst wait, that transfers asking together share the rate, and
// that a quiet spell fills the bucket to its burst and no further. Also the
// reading of a rate as it is typed.
#include "web/rate_cap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "web/byte_rate.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using Clock = RateCap::Clock;

const Clock::time_point t0 = Clock::time_point{} + 1000h;

double ms_after(Clock::time_point t, Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(t - since).count();
}

struct Take {
  long long at_ms;  // when the bytes arrived, after t0
  std::uint64_t bytes;
  double wait_ms;  // how long their transfer waits from `at_ms`
};

struct CapCase {
  const char* what;
  std::uint64_t rate;
  std::vector<Take> takes;
};

TEST(RateCap, WaitsAsLongAsTheRateTakesToPayForBytesBeyondTheBurst) {
  const CapCase cases[] = {
      {"within the burst: no wait", 1 << 20, {{0, 64 * 1024, 0}}},
      {"a second's worth beyond a 64 KiB burst", 1 << 20, {{0, 64 * 1024, 0}, {0, 1 << 20, 1000}}},
      {"a low cap's burst is its own second", 1000, {{0, 1000, 0}, {0, 500, 500}, {0, 500, 1000}}},
      {"five transfers asking together queue up, a fifth of the rate each",
       1000,
       {{0, 1000, 0}, {0, 1000, 1000}, {0, 1000, 2000}, {0, 1000, 3000}, {0, 1000, 4000}}},
      {"one read larger than the burst waits for what lies beyond it", 1000, {{0, 16000, 15000}}},
      {"bytes that arrive while others wait queue behind them", 1000, {{0, 3000, 2000}, {500, 1000, 2500}}},
      {"a quiet spell fills the bucket to its burst, no further",
       1000,
       {{0, 1000, 0}, {10000, 1000, 0}, {10000, 1000, 1000}}},
      {"a partly filled bucket covers part of a read", 1000, {{0, 1000, 0}, {400, 1000, 600}}},
      {"the wait is rounded up, never down", 3, {{0, 3, 0}, {0, 1, 333.333334}}},
      {"a cap of a few GB a second keeps its arithmetic", 5ULL << 30, {{0, 64 * 1024, 0}, {0, 5ULL << 30, 1000}}},
  };
  for (const CapCase& c : cases) {
    SCOPED_TRACE(c.what);
    RateCap cap(c.rate);
    for (const Take& take : c.takes) {
      const Clock::time_point arrived = t0 + std::chrono::milliseconds(take.at_ms);
      EXPECT_NEAR(ms_after(cap.take(take.bytes, arrived), arrived), take.wait_ms, 0.001)
          << take.bytes << " bytes at " << take.at_ms << " ms";
    }
  }
}

TEST(RateCap, OverAnyRunTheBytesTakenStayWithinTheBurstAndTheRate) {
  // Uneven reads from uneven arrivals, each transfer waiting as told: by
  // the time the last read is let through, no more has passed than the
  // burst and what the rate paid for since the start.
  RateCap cap(100 * 1024);
  Clock::time_point now = t0;
  std::uint64_t passed = 0;
  const std::uint64_t reads[] = {16384, 1, 7000, 16384, 300, 16384, 16384, 9999, 16384, 2};
  for (int round = 0; round < 50; ++round) {
    for (std::uint64_t bytes : reads) {
      now = cap.take(bytes, now + 1ms);
      passed += bytes;
      const double allowed =
          static_cast<double>(cap.burst()) + 100.0 * 1024.0 * std::chrono::duration<double>(now - t0).count();
      ASSERT_LE(static_cast<double>(passed), allowed + 1.0);
    }
  }
  // And the cap is reached, not undershot: the reads came faster than it.
  const double seconds = std::chrono::duration<double>(now - t0).count();
  EXPECT_GT(static_cast<double>(passed) / seconds, 0.98 * 100 * 1024);
}

TEST(ByteRate, ReadsBytesASecondWithTheUsualSuffixes) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> rate;
  };
  const Case cases[] = {
      {"1", 1},
      {"500", 500},
      {"100k", 100 * 1024},
      {"100K", 100 * 1024},
      {"1m", 1 << 20},
      {"2M", 2 << 20},
      {"1G", 1ULL << 30},
      {"007k", 7 * 1024},
      {"17179869183G", 17179869183ULL << 30},
      // Not a rate.
      {"", std::nullopt},
      {"0", std::nullopt},
      {"0k", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"k", std::nullopt},
      {"1.5M", std::nullopt},
      {"1 M", std::nullopt},
      {" 1M", std::nullopt},
      {"1M ", std::nullopt},
      {"1kb", std::nullopt},
      {"1MB", std::nullopt},
      {"1T", std::nullopt},
      {"1x", std::nullopt},
      {"17179869184G", std::nullopt},          // beyond 64 bits once multiplied
      {"99999999999999999999", std::nullopt},  // beyond 64 bits as it stands
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    EXPECT_EQ(read_byte_rate(c.text), c.rate);
  }
}

}  // namespace
}  // namespace velmora
