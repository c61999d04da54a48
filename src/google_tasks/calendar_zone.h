#pragma once
// The user's own time zone for calendar work: the zone of this process (TZ, else
// the system's), as the desktop's clock shows it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vornu::google_tasks {

struct WallTime {
  std::int64_t year = 1970;
  unsigned month = 1;  // 1 to 12
  unsigned day = 1;
  unsigned hour = 0;
  unsigned minute = 0;
};

// Unix seconds of that wall-clock time in the process's zone. A time that a
// daylight-saving change skips is read as the system's mktime reads it; none when the
// year lies outside 0 to 9999 or the system cannot place it.
std::optional<std::int64_t> local_wall_time_to_utc(const WallTime& wall);

// The offset ("+08:00", "-07:00", "+00:00") that the process's zone has at that
// wall-clock time; none as above.
std::optional<std::string> local_offset_at(const WallTime& wall);

// "YYYY-MM-DDTHH:MM:SSZ" of Unix seconds; none outside the years 0 to 9999.
std::optional<std::string> utc_instant_text(std::int64_t seconds);

// "YYYY-MM-DDTHH:MM:SS+hh:mm" of Unix seconds: the wall-clock time and offset the
// process's zone has at that instant; none as above.
std::optional<std::string> local_date_time_text(std::int64_t seconds);

// Unix seconds of an RFC 3339 date-time ("2024-05-03T20:00:00-07:00", fractions and
// "Z" allowed, the fraction dropped); none for any other text.
std::optional<std::int64_t> parse_rfc3339_instant(std::string_view text);

}  // namespace vornu::google_tasks
