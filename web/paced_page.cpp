/*
 * Runs one page request in a loop: it waits for the pace's turn, then asks for the page. A refusal
 * is reported to the pace with when it came and the hold the site asked for, and the page is asked
 * again until the refusal streak passes the limit.
 */
#include "web/paced_page.h"

#include "web/retry_after.h"

namespace velmora {

PageAnswer request_paced_page(RequestPace& pace, const PageRequest& request,
                              const std::function<bool(RequestPace::Clock::time_point)>& wait_until) {
  using Clock = RequestPace::Clock;
  for (;;) {
    const std::optional<Clock::time_point> turn = wait_for_turn(pace, wait_until);
    if (!turn) {
      PageAnswer stopped;
      stopped.transport = FailureCause::stopped;
      return stopped;
    }
    PageAnswer answer = request_page(request);
    if (!is_refusal(answer.head.status)) {
      // A transfer that got no answer says nothing about the pace.
      if (answer.head.has_status_line) pace.answered();
      return answer;
    }
    // A missing Retry-After or Date header goes in as empty text; the refusal is dated against the
    // turn it was asked on.
    pace.refused(Clock::now(), *turn,
                 retry_after_wait(answer.head.retry_after.value_or(""), answer.head.date.value_or(""),
                                  std::chrono::system_clock::now()));
    // Past the streak limit the refusal itself becomes the answer; otherwise the loop waits for
    // its next turn.
    if (pace.refusals_past_limit(Clock::now())) return answer;
  }
}

}  // namespace velmora
