#include "google_tasks/calendar_month.h"

#include "google_tasks/calendar_zone.h"
#include "google_tasks/decimal_text.h"

namespace vornu::google_tasks {
namespace {

// The year zero-padded to four digits at least (0000, 0099, 12345).
std::string month_year_text(std::int64_t year) {
  std::string digits = std::to_string(year < 0 ? -year : year);
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
  return (year < 0 ? "-" : "") + digits;
}

// Local midnight of the month's first day as a UTC instant; years the system
// cannot place (Google has no events there) keep the plain UTC text.
std::string first_instant(std::int64_t year, unsigned month) {
  if (auto seconds = local_wall_time_to_utc(WallTime{year, month, 1, 0, 0})) {
    if (auto text = utc_instant_text(*seconds)) return *text;
  }
  return month_year_text(year) + "-" + two_digits(month) + "-01T00:00:00Z";
}

}  // namespace

Result<CalendarMonth> parse_calendar_month(std::string_view text) {
  const std::size_t first_dash = text.find('-');
  auto year = parse_decimal_i32(text.substr(0, first_dash));
  if (!year) return fail(year.error());
  if (first_dash == std::string_view::npos) return fail("月份格式不正确，应为 YYYY-MM");
  std::string_view rest = text.substr(first_dash + 1);
  auto month = parse_decimal_u32(rest.substr(0, rest.find('-')));
  if (!month) return fail(month.error());
  if (*month < 1 || *month > 12) return fail("月份必须在 01 到 12 之间");
  return CalendarMonth{*year, *month};
}

MonthWindow month_window(const CalendarMonth& month) {
  const std::int64_t year = month.year;
  const std::int64_t next_year = month.month == 12 ? year + 1 : year;
  const unsigned next_month = month.month == 12 ? 1 : month.month + 1;
  return MonthWindow{first_instant(year, month.month), first_instant(next_year, next_month)};
}

}  // namespace vornu::google_tasks
