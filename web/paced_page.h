#pragma once
// A page request that keeps the album site's pace (web/request_pace.h): it
// waits for its turn, and a refusal (429, 503) is not its answer: the pace
// holds back and widens, and the page is asked again after the hold, until
// the site has refused for the pace's streak limit; the refusal is then the
// answer. Every other answer tells the pace it was a good one.
#include <functional>

#include "web/page_request.h"
#include "web/request_pace.h"

namespace velmora {

// `wait_until` waits until the time it is given and returns false when the
// caller was stopped meanwhile; the answer is then FailureCause::stopped
// with nothing asked.
PageAnswer request_paced_page(RequestPace& pace, const PageRequest& request,
                              const std::function<bool(RequestPace::Clock::time_point)>& wait_until);

}  // namespace velmora
