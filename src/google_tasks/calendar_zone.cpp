#include "google_tasks/calendar_zone.h"

#include <ctime>

#include "google_tasks/decimal_text.h"

namespace vornu::google_tasks {
namespace {

bool in_range(std::int64_t year) { return year >= 0 && year <= 9999; }

std::string four_digits(long value) { return two_digits(value / 100) + two_digits(value % 100); }

}  // namespace

std::optional<std::int64_t> local_wall_time_to_utc(const WallTime& wall) {
  if (!in_range(wall.year)) return std::nullopt;
  std::tm parts{};
  parts.tm_year = static_cast<int>(wall.year - 1900);
  parts.tm_mon = static_cast<int>(wall.month) - 1;
  parts.tm_mday = static_cast<int>(wall.day);
  parts.tm_hour = static_cast<int>(wall.hour);
  parts.tm_min = static_cast<int>(wall.minute);
  parts.tm_isdst = -1;  // the zone's own rule for that date decides
  // mktime reads TZ again on every call (tzset), so a changed zone takes effect.
  const std::time_t seconds = std::mktime(&parts);
  if (seconds == static_cast<std::time_t>(-1) && parts.tm_year != 69) return std::nullopt;
  return static_cast<std::int64_t>(seconds);
}

std::optional<std::string> local_offset_at(const WallTime& wall) {
  const auto seconds = local_wall_time_to_utc(wall);
  if (!seconds) return std::nullopt;
  const std::time_t t = static_cast<std::time_t>(*seconds);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return std::nullopt;
  long offset = local.tm_gmtoff;
  const char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  // RFC 3339 has no seconds in an offset; zones with them lie before 1900.
  const long minutes = (offset + 30) / 60;
  return std::string(1, sign) + two_digits(minutes / 60) + ":" + two_digits(minutes % 60);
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
