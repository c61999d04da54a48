#pragma once
// Changing and deleting one calendar event.
#include <optional>
#include <string>

#include "common/google_failure.h"
#include "common/result.h"
#include "google_tasks/calendar_records.h"
#include "google_tasks/token_cache.h"

namespace vornu {
struct AppHandle;
}

namespace vornu::google_tasks {

struct UpdateCalendarEventInput {
  std::string calendar_id;
  std::string event_id;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> date;  // YYYY-MM-DD
  std::optional<std::string> time;  // HH:MM; blank or absent with a date: all day
};

inline constexpr std::string_view kUpdatedWithoutStartText = "Google Calendar 日程更新成功，但响应缺少开始时间";

// The event as read, changed by the input: summary, description, and with a date
// or time the new start and end. A read that is neither an object nor null starts
// as an empty object. Fails with the date and time refusals (nothing is sent then).
Result<json::Json> updated_event_document(json::Json read, const UpdateCalendarEventInput& input);

// GET the event ("读取 Google Calendar 日程失败"), change it, PUT the whole object
// back with keys in byte order at every level ("更新 Google Calendar 日程失败"), and
// answer with Google's event named after its organizer (else "Google Calendar").
GoogleResult<CalendarEventRecord> google_update_calendar_event(const AppHandle& ctx, GoogleTasksState& state,
                                                         const UpdateCalendarEventInput& input);

// DELETE the event; label "删除 Google Calendar 日程失败".
GoogleStatus google_delete_calendar_event(const AppHandle& ctx, GoogleTasksState& state, const std::string& calendar_id,
                                    const std::string& event_id);

}  // namespace vornu::google_tasks
