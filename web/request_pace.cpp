/*
 * Paces request starts shared by several threads, all state under one mutex. reserve_start books
 * each start at least the spacing after the one before and not before a hold; refused sets a hold
 * and widens floor and spacing; answered narrows spacing toward the floor, then the floor toward
 * the base spacing. wait_for_turn books a start, waits for it, and books again when a hold arrived
 * meanwhile.
 */
#include "web/request_pace.h"

#include <algorithm>

namespace velmora {

namespace {

using Clock = RequestPace::Clock;

Clock::duration scaled(Clock::duration duration, double factor) {
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double, Clock::period>(static_cast<double>(duration.count()) * factor));
}

}  // namespace

Clock::time_point RequestPace::reserve_start(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // Booking moves last_start_ on, so callers queue: with a spacing of 2 s, last start at 10 s and
  // now at 11 s, this start is 12 s and the next caller's 14 s.
  Clock::time_point start = std::max(now, held_until_);
  if (started_any_) start = std::max(start, last_start_ + spacing_);
  last_start_ = start;
  started_any_ = true;
  return start;
}

Clock::time_point RequestPace::held_until() const {
  std::lock_guard lock(mutex_);
  return held_until_;
}

void RequestPace::refused(Clock::time_point now, Clock::time_point started,
                          std::optional<std::chrono::seconds> retry_after) {
  // Without Retry-After the rule's own hold applies; either way the hold lies between zero and
  // longest_hold.
  Clock::duration wait = rule_.hold_without_retry_after;
  if (retry_after) {
    // Compared in whole seconds: a wait of centuries would overflow the
    // clock's finer units.
    const bool too_long = *retry_after >= std::chrono::ceil<std::chrono::seconds>(rule_.longest_hold);
    wait = too_long ? Clock::duration(rule_.longest_hold) : Clock::duration(*retry_after);
  }
  wait = std::clamp<Clock::duration>(wait, Clock::duration::zero(), rule_.longest_hold);

  std::lock_guard lock(mutex_);
  held_until_ = std::max(held_until_, now + wait);
  if (!refusing_since_) refusing_since_ = now;
  // Sent before the last refusal was counted: the same burst.
  if (refused_any_ && started < last_refusal_counted_) return;
  refused_any_ = true;
  last_refusal_counted_ = now;
  // A short run of good answers since the last refusal takes the far factor.
  const double factor = good_run_ < rule_.short_run ? rule_.far_floor_factor : rule_.near_floor_factor;
  const Clock::duration widest = rule_.widest_spacing;
  // The floor only rises here: with a spacing of 1 s and a factor of 1.5 it becomes 1.5 s and the
  // spacing 3 s, both at most the widest spacing.
  floor_ = std::min(widest, std::max(floor_, scaled(spacing_, factor)));
  spacing_ = std::min(widest, floor_ * 2);
  good_run_ = 0;
  good_in_step_ = 0;
  good_at_floor_ = 0;
}

void RequestPace::answered() {
  std::lock_guard lock(mutex_);
  refusing_since_.reset();
  // Above the floor, every answers_per_step answers take a quarter off, e.g. 4 s to 3 s, never
  // below the floor.
  if (spacing_ > floor_) {
    if (++good_in_step_ < rule_.answers_per_step) return;
    good_in_step_ = 0;
    spacing_ = std::max(floor_, spacing_ - spacing_ / 4);
    return;
  }
  ++good_run_;
  if (++good_at_floor_ < rule_.answers_per_floor_step) return;
  good_at_floor_ = 0;
  // At the floor, every answers_per_floor_step answers lower it by a sixteenth, not below
  // base_spacing.
  floor_ = std::max<Clock::duration>(rule_.base_spacing, floor_ - floor_ / 16);
  spacing_ = floor_;
}

bool RequestPace::refusals_past_limit(Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  // Any answer clears refusing_since_, so only refusals without an answer between them count here.
  return refusing_since_ && now - *refusing_since_ >= rule_.refusal_streak_limit;
}

RequestPace::Snapshot RequestPace::snapshot() const {
  std::lock_guard lock(mutex_);
  return Snapshot{spacing_, floor_, held_until_};
}

std::optional<Clock::time_point> wait_for_turn(RequestPace& pace,
                                               const std::function<bool(Clock::time_point)>& wait_until) {
  for (;;) {
    const Clock::time_point start = pace.reserve_start(Clock::now());
    // A false from wait_until gives up the turn.
    if (!wait_until(start)) return std::nullopt;
    // A hold that came while this request waited moves it on.
    if (pace.held_until() <= Clock::now()) return start;
  }
}

}  // namespace velmora
