#pragma once
// The date and time rules of the event update: the following day, and the new
// start and end of an event from the user's date and time texts.
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace vornu::google_tasks {

// A date of the right shape that the calendar does not have (2023-02-29, 2024-04-31).
inline constexpr std::string_view kImpossibleDateText = "日程日期不存在，请检查月份和日期";

// "YYYY-MM-DD" → the following day. Fails with "日程日期格式不正确" for a text that
// cannot be cut into numbers, "日程日期月份不正确" for a month outside 1 to 12.
// The day is not checked: a day at or past the month's end gives the 1st of the next.
Result<std::string> next_calendar_day(std::string_view date);

// Rewrites `event`'s `start` and `end` from the given date and time (at least one is
// given). A blank or absent date is the day the user sees the event on: its start's
// date, or the date of its start's instant in the user's zone. A blank or absent time
// makes the event all-day, one day long; otherwise it becomes 30 minutes long: the
// date and time are the user's wall-clock time (the process's zone), the end lies 30
// minutes after that instant, and both are written as the user's clock shows them
// then, with two-digit fields and the offset of that instant; the start's timeZone,
// when it has one, is kept. Refusals: "日程日期格式不正确，应为 YYYY-MM-DD",
// "日程日期月份不正确" and kImpossibleDateText for a day the calendar has not,
// "日程时间格式不正确，应为 HH:MM"; `event` is unchanged then. A non-object event is
// replaced by an object.
Status apply_event_date_time(json::Json& event, const std::optional<std::string>& date,
                             const std::optional<std::string>& time);

// The refusals above that the input alone decides (its own date, then its own time),
// so that they are made before anything is asked of Google.
Status check_event_date_time_input(const std::optional<std::string>& date, const std::optional<std::string>& time);

}  // namespace vornu::google_tasks
