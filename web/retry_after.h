#pragma once
// Reading how long a site that refuses a request for now (429 Too Many
// Requests, 503 Service Unavailable) asks the client to wait: the
// Retry-After header, in seconds or as a date. Pure: no network, and no clock
// but the one handed in.
#include <chrono>
#include <optional>
#include <string_view>

namespace velmora {

// An HTTP date, in UTC, in any of the three forms servers send:
//   "Sun, 06 Nov 1994 08:49:37 GMT"   the usual form
//   "Sunday, 06-Nov-94 08:49:37 GMT"  an old form; years 69-99 are 1969-1999,
//                                     00-68 are 2000-2068
//   "Sun Nov  6 08:49:37 1994"        the C library's form
// Names of days and months as the standard spells them, letter case
// included; the day name is not checked against the date. Blanks around the
// date are ignored. nullopt for anything else: another layout, a day the
// month does not have, an hour beyond 23, a minute beyond 59 or a second
// beyond 60 (a leap second, counted as the first second of the next minute).
std::optional<std::chrono::sys_seconds> parse_http_date(std::string_view text);

// How long a Retry-After value (`retry_after`, blanks around it ignored)
// asks to wait, counted from the moment its answer arrived:
//  - a number of seconds ("120"): that many seconds. Digits alone: a sign, a
//    fraction or anything after the digits makes it unreadable, and so does
//    a number too large for 63 bits.
//  - an HTTP date: the time from the answer's own Date header (`date`, the
//    header's value; empty when there was none) to that date, so that the
//    server's clock is compared with itself; from `now` when the Date header
//    is missing or unreadable. A date already past asks for no wait (0).
// nullopt when `retry_after` is empty or unreadable. The value is what the
// site asked for: the caller decides how much of a long wait to honour.
std::optional<std::chrono::seconds> retry_after_wait(std::string_view retry_after, std::string_view date,
                                                     std::chrono::system_clock::time_point now);

}  // namespace velmora
