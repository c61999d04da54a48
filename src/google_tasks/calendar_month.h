#pragma once
// The month argument of the event listing ("YYYY-MM") and its window: the month as
// the user's clock shows it.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace vornu::google_tasks {

struct CalendarMonth {
  std::int32_t year = 0;
  std::uint32_t month = 1;  // 1 to 12
};

struct MonthWindow {
  std::string time_min;  // e.g. "2024-12-01T00:00:00Z"
  std::string time_max;  // the first instant of the following month
};

// Reads "YYYY-MM" (pieces after a second "-" ignored). Failures, year first:
// the integer reader's texts, "月份格式不正确，应为 YYYY-MM" (no "-"),
// "月份必须在 01 到 12 之间".
Result<CalendarMonth> parse_calendar_month(std::string_view text);

// The whole month in the process's zone (the user's), written as UTC instants: for a
// user at +08:00, May 2024 is 2024-04-30T16:00:00Z to 2024-05-31T16:00:00Z. Years
// outside 0 to 9999 keep the month in UTC. The following year is computed in 64
// bits, so the last month of the largest 32-bit year still has a window.
MonthWindow month_window(const CalendarMonth& month);

}  // namespace vornu::google_tasks
