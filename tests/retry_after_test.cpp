// Reading the wait a refusing answer asks for, and the HTTP dates it may be
// given in.
#include "web/retry_after.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velmora {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// 1994-11-06 08:49:37 UTC, the example date of the HTTP standard.
const sys_seconds example_date = sys_days(1994y / November / 6) + 8h + 49min + 37s;

struct DateCase {
  const char* name;
  std::string text;
  std::optional<sys_seconds> date;
};

TEST(ParseHttpDate, ReadsTheThreeFormsAndNothingElse) {
  const DateCase cases[] = {
      {"usual form", "Sun, 06 Nov 1994 08:49:37 GMT", example_date},
      {"old form", "Sunday, 06-Nov-94 08:49:37 GMT", example_date},
      {"C library form", "Sun Nov  6 08:49:37 1994", example_date},
      {"C library form, two-digit day", "Wed Nov 16 08:49:37 1994", example_date + days(10)},
      {"blanks around", " \tSun, 06 Nov 1994 08:49:37 GMT  ", example_date},
      {"the day name is not checked", "Fri, 06 Nov 1994 08:49:37 GMT", example_date},
      {"old form, year 68 is 2068", "Tuesday, 01-Feb-68 00:00:00 GMT", sys_days(2068y / February / 1)},
      {"old form, year 69 is 1969", "Saturday, 01-Feb-69 00:00:00 GMT", sys_days(1969y / February / 1)},
      {"29 February of a leap year", "Thu, 29 Feb 2024 23:59:59 GMT", sys_days(2024y / March / 1) - 1s},
      {"a leap second", "Sat, 31 Dec 2016 23:59:60 GMT", sys_days(2017y / January / 1)},
      {"far ahead", "Fri, 31 Dec 9999 23:59:59 GMT", sys_days(10000y / January / 1) - 1s},
      {"29 February of a common year", "Tue, 29 Feb 2023 00:00:00 GMT", std::nullopt},
      {"31 November", "Sun, 31 Nov 1994 08:49:37 GMT", std::nullopt},
      {"day 00", "Sun, 00 Nov 1994 08:49:37 GMT", std::nullopt},
      {"hour 24", "Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"minute 60", "Sun, 06 Nov 1994 08:60:00 GMT", std::nullopt},
      {"second 61", "Sun, 06 Nov 1994 08:49:61 GMT", std::nullopt},
      {"another zone", "Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"an offset", "Sun, 06 Nov 1994 08:49:37 +0000", std::nullopt},
      {"lower-case month", "Sun, 06 nov 1994 08:49:37 GMT", std::nullopt},
      {"one-digit day in the usual form", "Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"two-digit year in the usual form", "Sun, 06 Nov 94 08:49:37 GMT", std::nullopt},
      {"long day name with the usual form", "Sunday, 06 Nov 1994 08:49:37 GMT", std::nullopt},
      {"short day name with the old form", "Sun, 06-Nov-94 08:49:37 GMT", std::nullopt},
      {"C library form, single blank before a one-digit day", "Sun Nov 6 08:49:37 1994", std::nullopt},
      {"something after it", "Sun, 06 Nov 1994 08:49:37 GMT x", std::nullopt},
      {"cut short", "Sun, 06 Nov 1994 08:49", std::nullopt},
      {"a sign in a number", "Sun, +6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"no day name", "06 Nov 1994 08:49:37 GMT", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_http_date(c.text), c.date);
  }
}

struct WaitCase {
  const char* name;
  std::string retry_after;
  std::string date;  // the answer's Date header
  std::optional<seconds> wait;
};

TEST(RetryAfterWait, SecondsOrADateCountedFromTheAnswersOwnClock) {
  // The client's clock: an hour behind the example server's.
  const system_clock::time_point now = example_date - 1h + 250ms;
  const std::string server_date = "Sun, 06 Nov 1994 08:49:37 GMT";
  const WaitCase cases[] = {
      {"seconds", "2", server_date, 2s},
      {"blanks around the seconds", "  120\t", "", 120s},
      {"zero", "0", "", 0s},
      {"leading zeros", "007", "", 7s},
      {"largest number of seconds", "9223372036854775807", "", seconds(INT64_MAX)},
      {"a date, from the answer's Date", "Sun, 06 Nov 1994 08:50:07 GMT", server_date, 30s},
      {"a date in the old form", "Sunday, 06-Nov-94 08:51:37 GMT", server_date, 120s},
      {"a date, the Date header in another form", "Sun, 06 Nov 1994 08:49:47 GMT", "Sun Nov  6 08:49:37 1994", 10s},
      // Without the server's clock the client's own is all there is.
      {"a date, no Date header", "Sun, 06 Nov 1994 07:49:47 GMT", "", 10s},
      {"a date, an unreadable Date header", "Sun, 06 Nov 1994 07:49:47 GMT", "yesterday", 10s},
      {"a date already past", "Sun, 06 Nov 1994 08:00:00 GMT", server_date, 0s},
      {"the date of the answer itself", server_date, server_date, 0s},
      {"a date far ahead", "Fri, 31 Dec 9999 23:59:59 GMT", server_date,
       sys_days(10000y / January / 1) - 1s - example_date},
      {"empty", "", server_date, std::nullopt},
      {"blanks alone", "  ", "", std::nullopt},
      {"negative", "-5", "", std::nullopt},
      {"plus sign", "+5", "", std::nullopt},
      {"a fraction", "1.5", "", std::nullopt},
      {"a unit after it", "5s", "", std::nullopt},
      {"two values", "5, 10", "", std::nullopt},
      {"beyond 63 bits", "9223372036854775808", "", std::nullopt},
      {"beyond 64 bits", "99999999999999999999999999", "", std::nullopt},
      {"words", "soon", "", std::nullopt},
      {"an unreadable date", "Sun, 31 Nov 1994 08:49:37 GMT", server_date, std::nullopt},
      {"full-width digits", "\xA3\xB5", "", std::nullopt},
  };
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(retry_after_wait(c.retry_after, c.date, now), c.wait);
  }
}

}  // namespace
}  // namespace velmora
