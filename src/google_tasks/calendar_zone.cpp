/*
 * Converts between wall-clock times in the process's zone, Unix seconds and RFC 3339 text. The C
 * library supplies the zone rules through mktime and localtime_r, while parsing works by calendar
 * arithmetic and takes the offset from the text itself. Written years have four digits, so both
 * writers and the wall-time conversion refuse years outside 0 to 9999.
 */
#include "google_tasks/calendar_zone.h"

#include <chrono>
#include <ctime>

#include "google_tasks/decimal_text.h"

namespace vornu::google_tasks {
namespace {

bool in_range(std::int64_t year) { return year >= 0 && year <= 9999; }

// Splits the year into pairs, 2024 into 20 and 24. Callers check in_range first, because
// two_digits keeps just the last two digits of each half.
std::string four_digits(long value) { return two_digits(value / 100) + two_digits(value % 100); }

// The sign is taken off first, so rounding to the nearest minute works on the magnitude. For
// -12600, (12600 + 30) / 60 is 210 minutes, written "-03:30"; 1172 gives 20 minutes, "+00:20".
std::string offset_text(long offset) {
  const char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  // RFC 3339 has no seconds in an offset; zones with them lie before 1900.
  const long minutes = (offset + 30) / 60;
  return std::string(1, sign) + two_digits(minutes / 60) + ":" + two_digits(minutes % 60);
}

// The digits at [at, at + n) as a number; none when any is not an ASCII digit.
std::optional<unsigned> digits_at(std::string_view text, std::size_t at, std::size_t n) {
  if (at + n > text.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return value;
}

}  // namespace

std::optional<std::int64_t> local_wall_time_to_utc(const WallTime& wall) {
  if (!in_range(wall.year)) return std::nullopt;
  std::tm parts{};
  // std::tm counts years from 1900 and months from 0, so May 2024 is stored as 124 and 4.
  parts.tm_year = static_cast<int>(wall.year - 1900);
  parts.tm_mon = static_cast<int>(wall.month) - 1;
  parts.tm_mday = static_cast<int>(wall.day);
  parts.tm_hour = static_cast<int>(wall.hour);
  parts.tm_min = static_cast<int>(wall.minute);
  parts.tm_isdst = -1;  // the zone's own rule for that date decides
  // mktime reads TZ again on every call (tzset), so a changed zone takes effect.
  const std::time_t seconds = std::mktime(&parts);
  // mktime answers -1 on failure, but -1 is also the last second before the epoch. A -1 with the
  // year 1969 is therefore taken as an instant.
  if (seconds == static_cast<std::time_t>(-1) && parts.tm_year != 69) return std::nullopt;
  return static_cast<std::int64_t>(seconds);
}

// Goes from wall time to instant and back, because the offset depends on the instant: a zone with
// daylight saving has two in a year. tm_gmtoff counts seconds east of UTC, so -25200 becomes
// "-07:00".
std::optional<std::string> local_offset_at(const WallTime& wall) {
  const auto seconds = local_wall_time_to_utc(wall);
  if (!seconds) return std::nullopt;
  const std::time_t t = static_cast<std::time_t>(*seconds);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return std::nullopt;
  return offset_text(local.tm_gmtoff);
}

std::optional<std::string> local_date_time_text(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return std::nullopt;
  // Widened before 1900 is added, so a tm_year near the top of int cannot overflow. The check uses
  // the local year, which the offset can move across a year boundary.
  const std::int64_t year = static_cast<std::int64_t>(local.tm_year) + 1900;
  if (!in_range(year)) return std::nullopt;
  return four_digits(static_cast<long>(year)) + "-" + two_digits(local.tm_mon + 1) + "-" + two_digits(local.tm_mday) +
         "T" + two_digits(local.tm_hour) + ":" + two_digits(local.tm_min) + ":" + two_digits(local.tm_sec) +
         offset_text(local.tm_gmtoff);
}

std::optional<std::int64_t> parse_rfc3339_instant(std::string_view text) {
  // The shortest form is 19 characters of date and time plus "Z". The size test must stay first,
  // since the fixed positions after it are indexed unchecked.
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') ||
      text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  const auto year = digits_at(text, 0, 4), month = digits_at(text, 5, 2), day = digits_at(text, 8, 2);
  const auto hour = digits_at(text, 11, 2), minute = digits_at(text, 14, 2), second = digits_at(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(*year)), std::chrono::month(*month),
                                         std::chrono::day(*day)};
  // date.ok() refuses days such as 2023-02-29. A second of 60 is allowed for leap seconds and
  // counts as the first second of the next minute.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  std::size_t at = 19;
  if (at < text.size() && text[at] == '.') {
    ++at;
    const std::size_t digits_from = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    // A dot needs at least one digit after it; the digits are skipped, so 12:00:00.9 gives the
    // same result as 12:00:00.
    if (at == digits_from) return std::nullopt;
  }
  std::int64_t offset = 0;
  const std::string_view zone = text.substr(at);
  if (zone != "Z" && zone != "z") {
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return std::nullopt;
    const auto hours = digits_at(zone, 1, 2), minutes = digits_at(zone, 4, 2);
    if (!hours || !minutes || *hours > 23 || *minutes > 59) return std::nullopt;
    // The unsigned sum is cast to a signed type before the sign is applied; otherwise a negative
    // offset would wrap.
    offset = (zone[0] == '-' ? -1 : 1) * static_cast<std::int64_t>(*hours * 3600 + *minutes * 60);
  }
  const std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
  // The offset is subtracted because local time is UTC plus offset. "2024-05-03T20:00:00-07:00" is
  // day 19846 with 72000 seconds, and subtracting -25200 gives 97200 seconds, which is 03:00 UTC
  // on the next day.
  return days * 86400 + *hour * 3600 + *minute * 60 + *second - offset;
}

std::optional<std::string> utc_instant_text(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm utc{};
  if (gmtime_r(&t, &utc) == nullptr) return std::nullopt;
  const std::int64_t year = static_cast<std::int64_t>(utc.tm_year) + 1900;
  if (!in_range(year)) return std::nullopt;
  return four_digits(static_cast<long>(year)) + "-" + two_digits(utc.tm_mon + 1) + "-" + two_digits(utc.tm_mday) +
         "T" + two_digits(utc.tm_hour) + ":" + two_digits(utc.tm_min) + ":" + two_digits(utc.tm_sec) + "Z";
}

}  // namespace vornu::google_tasks
