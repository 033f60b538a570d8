#pragma once
// The pace of the program's requests to the album site: when the next one
// (a picture, an album page, the album list) may start, and how a refusal
// (429 Too Many Requests, 503 Service Unavailable) changes that. One pace is
// shared by every request to the site, so pages and pictures keep one hold
// and one spacing. Pure: every time is handed in. Thread-safe.
//
// The rule, with PaceRule's constants:
//  - Starts keep at least the spacing apart. It begins at `base_spacing`.
//  - A refusal holds every request back for its Retry-After (cut to
//    `longest_hold`), or `hold_without_retry_after` when it names none.
//  - A refusal also raises the floor, the narrowest spacing the site has not
//    refused: to `far_floor_factor` times the refused spacing when the site
//    refused after fewer than `short_run` good answers at the floor (the
//    limit is far off), to `near_floor_factor` times it after a longer run
//    (the limit is close). The spacing widens to twice the new floor (at
//    most `widest_spacing`).
//  - Every `answers_per_step` good answers in a row take a quarter off the
//    spacing, down to the floor; `answers_per_floor_step` good answers in a
//    row at the floor take a sixteenth off the floor, so a limit that is
//    lifted is found again, while a steady one costs a refusal now and then.
//  - Refusals of requests that started before the last refusal was counted
//    extend the hold only: they are the same burst, not a new limit.
// A refusal does not use up a request's attempts; a request refused for
// `refusal_streak_limit` on end is given up (the caller keeps its streak).
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

namespace velmora {

struct PaceRule {
  // The spacing of a site that has never refused: the photo workers start
  // this far apart anyway, so an unrefused site is not slowed at all.
  std::chrono::milliseconds base_spacing{100};
  // Nothing useful is served slower than one request in ten seconds.
  std::chrono::milliseconds widest_spacing{10000};
  // Common rate limiters refill within a second or two; the widened spacing
  // keeps the next burst away from the limit.
  std::chrono::milliseconds hold_without_retry_after{2000};
  // A broken or hostile site could stall the program for hours with one
  // header; a minute outlasts a real rate limit.
  std::chrono::milliseconds longest_hold{60000};
  // A refusal after fewer good answers at the floor than this, counted
  // since the last refusal, means the floor was far too narrow: it rises by
  // half. (The answers on the way back down to the floor do not count: they
  // came at a wider spacing.)
  // After a longer run it was just too narrow: the floor rises by a
  // sixteenth, which settles close above a steady limit.
  int short_run = 16;
  double far_floor_factor = 1.5;
  double near_floor_factor = 17.0 / 16.0;
  // Four good answers are enough to see that the wider spacing holds.
  int answers_per_step = 4;
  int answers_per_floor_step = 256;
  // A request refused through three of the longest holds on end will not be
  // answered in this job.
  std::chrono::milliseconds refusal_streak_limit{180000};
};

class RequestPace {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RequestPace(PaceRule rule = {}) : rule_(rule), spacing_(rule.base_spacing), floor_(rule.base_spacing) {}
  RequestPace(const RequestPace&) = delete;
  RequestPace& operator=(const RequestPace&) = delete;

  const PaceRule& rule() const { return rule_; }

  // Reserves a start for a request ready at `now`: the earliest time after
  // the hold and a spacing after the last reserved start. The caller waits
  // until then, and asks again when a hold has come meanwhile
  // (held_until() later than its start).
  Clock::time_point reserve_start(Clock::time_point now);
  // The end of the current hold (a time in the past when none).
  Clock::time_point held_until() const;

  // The request that started at `started` was refused at `now`, asking to
  // wait `retry_after` (nullopt: no wait that can be read).
  void refused(Clock::time_point now, Clock::time_point started, std::optional<std::chrono::seconds> retry_after);
  // A request was answered without a refusal (whatever its status).
  void answered();
  // Whether the site has refused every request for the streak limit on end
  // (no good answer since a refusal at least that long ago): a request
  // refused now is given up.
  bool refusals_past_limit(Clock::time_point now) const;

  struct Snapshot {
    Clock::duration spacing;
    Clock::duration floor;
    Clock::time_point held_until;
  };
  Snapshot snapshot() const;

 private:
  const PaceRule rule_;
  mutable std::mutex mutex_;
  Clock::duration spacing_;
  Clock::duration floor_;
  Clock::time_point held_until_{};
  Clock::time_point last_start_{};
  bool started_any_ = false;
  Clock::time_point last_refusal_counted_{};
  bool refused_any_ = false;
  std::optional<Clock::time_point> refusing_since_;  // the first refusal since the last good answer
  int good_run_ = 0;                                 // good answers at the floor since the last refusal
  int good_in_step_ = 0;                             // good answers since the spacing last narrowed
  int good_at_floor_ = 0;                            // good answers in a row at the floor
};

// Whether an answer's status refuses for now: 429 Too Many Requests, 503
// Service Unavailable.
inline bool is_refusal(int status) { return status == 429 || status == 503; }

// Waits for a request's turn in `pace`: reserves a start, waits for it with
// `wait_until` (false: the caller was stopped meanwhile), and reserves
// again when a hold came while it waited. The start it got, or nullopt when
// stopped.
std::optional<RequestPace::Clock::time_point> wait_for_turn(
    RequestPace& pace, const std::function<bool(RequestPace::Clock::time_point)>& wait_until);

}  // namespace velmora
