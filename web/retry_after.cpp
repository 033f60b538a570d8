/*
 * Works out Retry-After waits. A value that starts with a digit is read directly as a count of
 * seconds. Anything else goes to parse_http_date, which picks one of three layouts by what follows
 * the day name and passes the rest to a form reader. Each form reader chains take_ helpers over a
 * shrinking string_view and hands the pieces to make_time, which rejects missing pieces and days
 * the month lacks. retry_after_wait then subtracts the answer's Date, or the floored `now`, from
 * that date.
 */
#include "web/retry_after.h"

#include <array>
#include <cstdint>

#include "text/blanks.h"
#include "web/decimal_number.h"

namespace velmora {
namespace {

constexpr std::array<std::string_view, 7> short_day_names = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> long_day_names = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                            "Friday", "Saturday", "Sunday"};
constexpr std::array<std::string_view, 12> month_names = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Each take_ function reads one piece from the front of `rest` and moves past
// it; false (or nullopt) when the piece is not there, `rest` then being of
// no further use.
bool take(std::string_view& rest, std::string_view literal) {
  // substr clamps to what is left, so a rest shorter than the literal just fails to match.
  if (rest.substr(0, literal.size()) != literal) return false;
  rest.remove_prefix(literal.size());
  return true;
}

// Exactly `count` digits.
std::optional<int> take_digits(std::string_view& rest, std::size_t count) {
  // Only the first `count` characters are read. Asked for two digits, "123" yields 12 and leaves
  // "3"; fewer digits than `count` fails.
  const LeadingDecimal number = read_leading_decimal(rest.substr(0, count));
  if (number.digits != count) return std::nullopt;
  rest.remove_prefix(count);
  return static_cast<int>(number.value);
}

template <std::size_t size>
bool take_one_of(std::string_view& rest, const std::array<std::string_view, size>& names) {
  for (std::string_view name : names)
    if (take(rest, name)) return true;
  return false;
}

// 1 for "Jan" ... 12 for "Dec".
std::optional<unsigned> take_month(std::string_view& rest) {
  for (std::size_t i = 0; i < month_names.size(); ++i)
    if (take(rest, month_names[i])) return static_cast<unsigned>(i + 1);
  return std::nullopt;
}

// "08:49:37" as the time since midnight.
std::optional<std::chrono::seconds> take_time_of_day(std::string_view& rest) {
  const std::optional<int> hour = take_digits(rest, 2);
  if (!hour || !take(rest, ":")) return std::nullopt;
  const std::optional<int> minute = take_digits(rest, 2);
  if (!minute || !take(rest, ":")) return std::nullopt;
  const std::optional<int> second = take_digits(rest, 2);
  // A second of 60 is allowed: 23:59:60 becomes 86400 seconds, which carries into midnight of the
  // next day once added to the date.
  if (!second || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  return std::chrono::hours(*hour) + std::chrono::minutes(*minute) + std::chrono::seconds(*second);
}

// The pieces arrive as optionals because the form readers do not always stop at a missing month,
// day or time, so a gap is finally rejected here. date.ok() rejects days the month lacks, such as
// 31 Apr or 29 Feb 1900.
std::optional<std::chrono::sys_seconds> make_time(int year, std::optional<unsigned> month, std::optional<int> day,
                                                  std::optional<std::chrono::seconds> time_of_day) {
  if (!month || !day || !time_of_day) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(*month),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days(date) + *time_of_day;
}

// "06 Nov 1994 08:49:37 GMT", after the day name and its comma.
std::optional<std::chrono::sys_seconds> read_usual_form(std::string_view rest) {
  const std::optional<int> day = take_digits(rest, 2);
  if (!day || !take(rest, " ")) return std::nullopt;
  const std::optional<unsigned> month = take_month(rest);
  if (!month || !take(rest, " ")) return std::nullopt;
  const std::optional<int> year = take_digits(rest, 4);
  if (!year || !take(rest, " ")) return std::nullopt;
  const std::optional<std::chrono::seconds> time_of_day = take_time_of_day(rest);
  if (!take(rest, " GMT") || !rest.empty()) return std::nullopt;
  return make_time(*year, month, day, time_of_day);
}

// "06-Nov-94 08:49:37 GMT", after the day name and its comma.
std::optional<std::chrono::sys_seconds> read_old_form(std::string_view rest) {
  const std::optional<int> day = take_digits(rest, 2);
  if (!day || !take(rest, "-")) return std::nullopt;
  const std::optional<unsigned> month = take_month(rest);
  if (!month || !take(rest, "-")) return std::nullopt;
  const std::optional<int> short_year = take_digits(rest, 2);
  if (!short_year || !take(rest, " ")) return std::nullopt;
  const std::optional<std::chrono::seconds> time_of_day = take_time_of_day(rest);
  if (!take(rest, " GMT") || !rest.empty()) return std::nullopt;
  // "94" becomes 1994 and "05" becomes 2005.
  return make_time(*short_year >= 69 ? 1900 + *short_year : 2000 + *short_year, month, day, time_of_day);
}

// "Nov  6 08:49:37 1994", after the day name and its blank.
std::optional<std::chrono::sys_seconds> read_c_library_form(std::string_view rest) {
  const std::optional<unsigned> month = take_month(rest);
  if (!month || !take(rest, " ")) return std::nullopt;
  // A day below 10 is padded with a blank.
  const std::optional<int> day = take(rest, " ") ? take_digits(rest, 1) : take_digits(rest, 2);
  if (!day || !take(rest, " ")) return std::nullopt;
  const std::optional<std::chrono::seconds> time_of_day = take_time_of_day(rest);
  if (!take(rest, " ")) return std::nullopt;
  const std::optional<int> year = take_digits(rest, 4);
  if (!year || !rest.empty()) return std::nullopt;
  return make_time(*year, month, day, time_of_day);
}

}  // namespace

std::optional<std::chrono::sys_seconds> parse_http_date(std::string_view text) {
  std::string_view rest = trim_blanks(text);
  // Long names are tried first, and on a copy. "Sunday" begins with "Sun", so a short-name match
  // would take "Sun" and then fail on "day". The copy leaves `rest` whole when the long form does
  // not fit.
  std::string_view after_long_name = rest;
  if (take_one_of(after_long_name, long_day_names) && take(after_long_name, ", "))
    return read_old_form(after_long_name);
  if (!take_one_of(rest, short_day_names)) return std::nullopt;
  // After a short name, ", " chooses the usual form and a single blank chooses the C library's
  // form.
  if (take(rest, ", ")) return read_usual_form(rest);
  if (take(rest, " ")) return read_c_library_form(rest);
  return std::nullopt;
}

std::optional<std::chrono::seconds> retry_after_wait(std::string_view retry_after, std::string_view date,
                                                     std::chrono::system_clock::time_point now) {
  const std::string_view value = trim_blanks(retry_after);
  if (value.empty()) return std::nullopt;
  const LeadingDecimal number = read_leading_decimal(value);
  // A date always begins with a day name, so a value that begins with a digit can only be a
  // number.
  if (number.digits > 0) {
    // too_large covers numbers beyond 64 bits. The INT64_MAX check rejects numbers that fit 64
    // bits but not a signed count of seconds.
    if (number.digits != value.size() || number.too_large || number.value > INT64_MAX) return std::nullopt;
    return std::chrono::seconds(static_cast<std::int64_t>(number.value));
  }
  const std::optional<std::chrono::sys_seconds> until = parse_http_date(value);
  if (!until) return std::nullopt;
  const std::optional<std::chrono::sys_seconds> answered = parse_http_date(date);
  // Example: a Date of "Sun, 06 Nov 1994 08:49:37 GMT" and a Retry-After of "Sun, 06 Nov 1994
  // 08:51:37 GMT" give 120 seconds, whatever the local clock says. `now` is floored so the
  // difference stays in whole seconds.
  const std::chrono::sys_seconds from = answered ? *answered : std::chrono::floor<std::chrono::seconds>(now);
  if (*until <= from) return std::chrono::seconds(0);
  return *until - from;
}

}  // namespace velmora
