// The speed floor on a clock moved by hand: a transfer is judged only once
// it is older than the window, on the bytes of the last window alone, so a
// good start does not carry a transfer that later trickles.
#include "web/speed_floor.h"

#include <gtest/gtest.h>

#include <functional>

namespace velmora {
namespace {

using namespace std::chrono_literals;
using Time = std::chrono::steady_clock::time_point;

TEST(SpeedFloor, JudgesTheLastWindowOnly) {
  struct Case {
    const char* name;
    std::uint64_t floor;  // bytes a second, over a window of 8 s
    // Body bytes received by second `s` of the transfer.
    std::function<std::uint64_t(int s)> received;
    int fires_at;  // the first second at which the floor is broken; -1: never in 40 s
  };
  const Case cases[] = {
      {"steady above the floor", 1024, [](int s) { return std::uint64_t(2048) * s; }, -1},
      {"a trickle below it, judged once the window has passed", 1024, [](int s) { return std::uint64_t(500) * s; }, 8},
      {"exactly at the floor", 1024, [](int s) { return std::uint64_t(1024) * s; }, -1},
      {"a fast start, then silence", 1024, [](int s) { return std::uint64_t(s < 3 ? 100000 * s : 300000); }, 11},
      {"no floor", 0, [](int) { return std::uint64_t(0); }, -1},
  };
  for (const Case& c : cases) {
    SpeedFloor floor(c.floor, 8s);
    const Time start{};
    floor.restart(start);
    int fired_at = -1;
    for (int s = 1; s <= 40 && fired_at < 0; ++s) {
      if (floor.broken(c.received(s), start + std::chrono::seconds(s))) fired_at = s;
    }
    EXPECT_EQ(fired_at, c.fires_at) << c.name;
    EXPECT_EQ(floor.fired(), c.fires_at >= 0) << c.name;
  }
}

// A new request starts the window afresh: the wait for it counts for none.
TEST(SpeedFloor, ARestartForgetsTheEarlierRequest) {
  SpeedFloor floor(1024, 8s);
  const Time start{};
  floor.restart(start);
  EXPECT_FALSE(floor.broken(100, start + 7s));
  floor.restart(start + 30s);
  EXPECT_FALSE(floor.broken(0, start + 37s)) << "judged before its own window had passed";
  EXPECT_TRUE(floor.broken(0, start + 39s));
}

}  // namespace
}  // namespace velmora
