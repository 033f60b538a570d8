// The pace rule on a clock of its own: holds, the widening after a refusal,
// the way back while answers are good, and the floor that settles close
// above a steady limit.
#include "web/request_pace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora {
namespace {

using namespace std::chrono_literals;
using Clock = RequestPace::Clock;
using std::chrono::milliseconds;

const Clock::time_point t0 = Clock::time_point{} + 1000h;

long long ms(Clock::duration d) { return std::chrono::duration_cast<milliseconds>(d).count(); }
Clock::time_point at(long long milliseconds_after) { return t0 + milliseconds(milliseconds_after); }

TEST(RequestPace, StartsKeepTheSpacingAndAHoldHoldsEveryStart) {
  RequestPace pace;
  // Ready together: one spacing apart. Ready later: when ready.
  EXPECT_EQ(ms(pace.reserve_start(at(0)) - t0), 0);
  EXPECT_EQ(ms(pace.reserve_start(at(0)) - t0), 100);
  EXPECT_EQ(ms(pace.reserve_start(at(10)) - t0), 200);
  EXPECT_EQ(ms(pace.reserve_start(at(5000)) - t0), 5000);

  struct Case {
    const char* what;
    std::optional<std::chrono::seconds> retry_after;
    long long hold_ms;
  };
  const Case cases[] = {
      {"Retry-After: 3", 3s, 3000},
      {"no readable Retry-After", std::nullopt, 2000},
      {"Retry-After: 0", 0s, 0},
      {"a wait of hours is cut to the longest hold", 36000s, 60000},
      {"a wait of centuries too", std::chrono::seconds(std::chrono::hours(24 * 365 * 500)), 60000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RequestPace fresh;
    const Clock::time_point started = fresh.reserve_start(at(0));
    fresh.refused(at(50), started, c.retry_after);
    EXPECT_EQ(ms(fresh.held_until() - t0), 50 + c.hold_ms);
    // The next start waits for the hold, and keeps the widened spacing.
    const auto spacing = fresh.snapshot().spacing;
    EXPECT_EQ(ms(fresh.reserve_start(at(60)) - t0), std::max(50 + c.hold_ms, ms(spacing)));
  }
}

// Each scenario: what happens, then the spacing and floor it leaves.
struct Step {
  enum Kind { refuse, answer } kind;
  int count = 1;             // answers in a row
  long long expect_spacing;  // ms
  long long expect_floor;    // ms
};

struct Scenario {
  const char* what;
  std::vector<Step> steps;
};

void PrintTo(const Scenario& s, std::ostream* out) { *out << s.what; }

class PaceScenarios : public ::testing::TestWithParam<Scenario> {};

TEST_P(PaceScenarios, SpacingAndFloor) {
  RequestPace pace;
  long long now = 0;
  int index = 0;
  for (const Step& step : GetParam().steps) {
    SCOPED_TRACE("step " + std::to_string(++index));
    if (step.kind == Step::refuse) {
      const Clock::time_point started = pace.reserve_start(at(now));
      now = ms(started - t0) + 10;
      pace.refused(at(now), started, 0s);
    } else {
      for (int i = 0; i < step.count; ++i) pace.answered();
    }
    const RequestPace::Snapshot snapshot = pace.snapshot();
    EXPECT_EQ(ms(snapshot.spacing), step.expect_spacing);
    EXPECT_EQ(ms(snapshot.floor), step.expect_floor);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rule, PaceScenarios,
    ::testing::Values(
        Scenario{"good answers alone change nothing", {{Step::answer, 1000, 100, 100}}},
        Scenario{"a refusal soon after the start: the floor rises by half, the spacing doubles it",
                 {{Step::refuse, 1, 300, 150}}},
        Scenario{"good answers take a quarter off every four, down to the floor",
                 {{Step::refuse, 1, 300, 150},
                  {Step::answer, 3, 300, 150},
                  {Step::answer, 1, 225, 150},
                  {Step::answer, 4, 168, 150},
                  {Step::answer, 4, 150, 150},
                  {Step::answer, 100, 150, 150}}},
        Scenario{"refused again soon: far from the limit, the floor rises by half again",
                 {{Step::refuse, 1, 300, 150}, {Step::answer, 12, 150, 150}, {Step::refuse, 1, 450, 225}}},
        Scenario{"refused after a long run: close to the limit, the floor rises by a sixteenth",
                 {{Step::refuse, 1, 300, 150}, {Step::answer, 40, 150, 150}, {Step::refuse, 1, 318, 159}}},
        Scenario{"a long run at the floor lowers it by a sixteenth, so a lifted limit is found again",
                 {{Step::refuse, 1, 300, 150},
                  {Step::answer, 12, 150, 150},
                  {Step::answer, 255, 150, 150},
                  {Step::answer, 1, 140, 140}}},
        Scenario{"the spacing never passes the widest",
                 {{Step::refuse, 1, 300, 150},
                  {Step::refuse, 1, 900, 450},
                  {Step::refuse, 1, 2700, 1350},
                  {Step::refuse, 1, 8100, 4050},
                  {Step::refuse, 1, 10000, 10000},
                  {Step::refuse, 1, 10000, 10000}}}));

// The refusals of requests sent before a refusal was counted are the same
// burst: they extend the hold, never widen the spacing again.
TEST(RequestPace, OneBurstOfRefusalsWidensOnce) {
  RequestPace pace;
  std::vector<Clock::time_point> starts;
  for (int i = 0; i < 5; ++i) starts.push_back(pace.reserve_start(at(0)));
  pace.refused(at(450), starts[4], 1s);
  const RequestPace::Snapshot first = pace.snapshot();
  for (int i = 0; i < 4; ++i) pace.refused(at(460 + i), starts[static_cast<std::size_t>(i)], 2s);
  const RequestPace::Snapshot after = pace.snapshot();
  EXPECT_EQ(after.spacing, first.spacing);
  EXPECT_EQ(after.floor, first.floor);
  EXPECT_EQ(ms(after.held_until - t0), 463 + 2000) << "the hold is the longest asked";
  // A request sent after the refusal was counted is a new refusal.
  const Clock::time_point later = pace.reserve_start(at(500));
  pace.refused(later + 10ms, later, 1s);
  EXPECT_GT(pace.snapshot().spacing, after.spacing);
}

}  // namespace
}  // namespace velmora
