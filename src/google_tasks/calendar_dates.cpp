#include "google_tasks/calendar_dates.h"

#include <cstdint>
#include <utility>

#include "common/text.h"
#include "google_tasks/calendar_zone.h"
#include "google_tasks/decimal_text.h"

namespace vornu::google_tasks {
namespace {

using json::Json;

constexpr const char* kBadDate = "日程日期格式不正确，应为 YYYY-MM-DD";
constexpr const char* kBadTime = "日程时间格式不正确，应为 HH:MM";
constexpr const char* kBadMonth = "日程日期月份不正确";

bool is_char_boundary(std::string_view s, std::size_t pos) {
  return pos >= s.size() || (static_cast<unsigned char>(s[pos]) & 0xC0) != 0x80;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Zero-padded to four characters, the sign counted among them (-012).
std::string padded_year(std::int64_t year) {
  std::string digits = std::to_string(year < 0 ? -year : year);
  const std::size_t width = year < 0 ? 3 : 4;
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return (year < 0 ? "-" : "") + digits;
}

bool is_leap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned month_length(std::int64_t year, unsigned month) {
  switch (month) {
    case 4: case 6: case 9: case 11: return 30;
    case 2: return is_leap(year) ? 29 : 28;
    default: return 31;
  }
}

bool is_blank(const std::optional<std::string>& text) { return !text || text::trim(*text).empty(); }

// Exactly "DDDD-DD-DD" with ASCII digits.
bool is_date_shape(std::string_view d) {
  if (d.size() != 10 || d[4] != '-' || d[7] != '-') return false;
  for (std::size_t i = 0; i < 10; ++i) {
    if (i != 4 && i != 7 && !is_ascii_digit(d[i])) return false;
  }
  return true;
}

// The date's digits as numbers; only for a text that passed is_date_shape.
WallTime wall_date(std::string_view d) {
  auto number = [&](std::size_t at, std::size_t n) {
    unsigned value = 0;
    for (std::size_t i = at; i < at + n; ++i) value = value * 10 + static_cast<unsigned>(d[i] - '0');
    return value;
  };
  return WallTime{number(0, 4), number(5, 2), number(8, 2), 0, 0};
}

// A day that the calendar has: Google refuses 2023-02-29 and 2024-04-31, and a
// refusal here writes nothing.
const char* impossible_date(std::string_view d) {
  const WallTime date = wall_date(d);
  if (date.month < 1 || date.month > 12) return kBadMonth;
  if (date.day < 1 || date.day > month_length(date.year, date.month)) return kImpossibleDateText.data();
  return nullptr;
}

struct TimeOfDay {
  unsigned hour;
  unsigned minute;
};

std::optional<TimeOfDay> parse_time(std::string_view t) {
  const std::size_t colon = t.find(':');
  if (colon == std::string_view::npos || t.find(':', colon + 1) != std::string_view::npos) return std::nullopt;
  auto hour = parse_decimal_u32(t.substr(0, colon));
  auto minute = parse_decimal_u32(t.substr(colon + 1));
  if (!hour || !minute || *hour > 23 || *minute > 59) return std::nullopt;
  return TimeOfDay{*hour, *minute};
}

// The day the user sees the event on: start.date whole; else the date of
// start.dateTime's instant in the user's zone (the window shows every event there),
// or the text's first ten bytes when it is no RFC 3339 date-time; else 1970-01-01.
std::string current_start_date(const Json* start) {
  if (start != nullptr && start->is_object()) {
    if (auto it = start->find("date"); it != start->end() && it->is_string()) return it->get<std::string>();
    if (auto it = start->find("dateTime"); it != start->end() && it->is_string()) {
      const std::string& text = it->get_ref<const std::string&>();
      if (auto instant = parse_rfc3339_instant(text)) {
        if (auto local = local_date_time_text(*instant)) return local->substr(0, 10);
      }
      if (text.size() >= 10 && is_char_boundary(text, 10)) return text.substr(0, 10);
    }
  }
  return "1970-01-01";
}

// The time the user gives is a time of their own clock: the window shows every event
// in the user's zone. So the new start and end carry the user's offset at that moment,
// which fixes the instant whatever zone the event lives in, and an event's own
// timeZone is kept beside it. A fixed zone of neither would move the event by hours.
std::optional<std::string> event_zone(const Json* start) {
  if (start != nullptr && start->is_object()) {
    if (auto it = start->find("timeZone"); it != start->end() && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

constexpr std::int64_t kEventSeconds = 30 * 60;

// The start at the user's wall-clock time and the end 30 minutes after that instant,
// each written as the user's clock shows it then, with the offset of that instant: an
// end worked out on the wall clock would fall before the start across a spring-forward
// gap, and a start inside the gap is the instant the system reads it as.
std::optional<std::pair<std::string, std::string>> placed_range(const std::string& date, unsigned hour,
                                                                unsigned minute) {
  WallTime wall = wall_date(date);
  wall.hour = hour;
  wall.minute = minute;
  const auto start = local_wall_time_to_utc(wall);
  if (!start) return std::nullopt;
  auto start_text = local_date_time_text(*start);
  auto end_text = local_date_time_text(*start + kEventSeconds);
  if (!start_text || !end_text) return std::nullopt;
  return std::make_pair(std::move(*start_text), std::move(*end_text));
}

// Without an instant (a year the system cannot place): the wall-clock texts in UTC.
std::pair<std::string, std::string> wall_range_in_utc(const std::string& date, unsigned hour, unsigned minute) {
  unsigned minutes = hour * 60 + minute + kEventSeconds / 60;
  std::string end_date = date;
  if (minutes >= 1440) {
    if (auto next = next_calendar_day(date)) end_date = *next;
    minutes -= 1440;
  }
  return {date + "T" + two_digits(hour) + ":" + two_digits(minute) + ":00Z",
          end_date + "T" + two_digits(minutes / 60) + ":" + two_digits(minutes % 60) + ":00Z"};
}

}  // namespace

Result<std::string> next_calendar_day(std::string_view date) {
  constexpr const char* kUnreadable = "日程日期格式不正确";
  if (date.size() < 10) return fail(kUnreadable);
  for (std::size_t cut : {4, 5, 7, 8, 10}) {
    if (!is_char_boundary(date, cut)) return fail(kUnreadable);
  }
  auto year = parse_decimal_i32(date.substr(0, 4));
  auto month = parse_decimal_u32(date.substr(5, 2));
  auto day = parse_decimal_u32(date.substr(8, 2));
  if (!year || !month || !day) return fail(kUnreadable);
  if (*month == 0 || *month > 12) return fail(kBadMonth);
  std::int64_t y = *year;
  unsigned m = *month;
  unsigned d = *day;
  if (d < month_length(y, m)) {
    ++d;
  } else {
    d = 1;
    if (m == 12) {
      m = 1;
      ++y;
    } else {
      ++m;
    }
  }
  return padded_year(y) + "-" + two_digits(m) + "-" + two_digits(d);
}

Status check_event_date_time_input(const std::optional<std::string>& date, const std::optional<std::string>& time) {
  if (!is_blank(date)) {
    if (!is_date_shape(*date)) return fail(kBadDate);
    if (const char* refusal = impossible_date(*date)) return fail(refusal);
  }
  if (!is_blank(time) && !parse_time(*time)) return fail(kBadTime);
  return {};
}

Status apply_event_date_time(Json& event, const std::optional<std::string>& date,
                             const std::optional<std::string>& time) {
  const Json* old_start = nullptr;
  if (event.is_object()) {
    if (auto it = event.find("start"); it != event.end()) old_start = &*it;
  }
  const std::string d = is_blank(date) ? current_start_date(old_start) : *date;
  if (!is_date_shape(d)) return fail(kBadDate);
  if (const char* refusal = impossible_date(d)) return fail(refusal);

  Json new_start = Json::object();
  Json new_end = Json::object();
  if (is_blank(time)) {
    auto next = next_calendar_day(d);
    if (!next) return fail(next.error());
    new_start["date"] = d;
    new_end["date"] = *next;
  } else {
    const auto hm = parse_time(*time);
    if (!hm) return fail(kBadTime);
    const std::optional<std::string> zone = event_zone(old_start);
    // Both written with two-digit fields: "9:05" would not be RFC 3339.
    auto range = placed_range(d, hm->hour, hm->minute);
    auto [start_text, end_text] = range ? std::move(*range) : wall_range_in_utc(d, hm->hour, hm->minute);
    new_start["dateTime"] = std::move(start_text);
    new_end["dateTime"] = std::move(end_text);
    if (zone) {
      new_start["timeZone"] = *zone;
      new_end["timeZone"] = *zone;
    }
  }
  if (!event.is_object()) event = Json::object();
  event["start"] = std::move(new_start);
  event["end"] = std::move(new_end);
  return {};
}

}  // namespace vornu::google_tasks
