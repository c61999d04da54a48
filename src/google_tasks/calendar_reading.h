#pragma once
// Reading the user's calendars and one month of events from the Calendar API.
#include <optional>
#include <string>
#include <vector>

#include "common/google_failure.h"
#include "common/result.h"
#include "google_tasks/calendar_records.h"
#include "google_tasks/http_client.h"
#include "google_tasks/token_cache.h"

namespace vornu {
struct AppHandle;
}

namespace vornu::google_tasks {

// Every calendar of every page, in Google's order. Label "获取 Google Calendar 列表失败".
GoogleResult<std::vector<GoogleCalendarListItem>> fetch_calendar_list(const AppHandle& ctx, HttpClient& client,
                                                                const std::string& access_token);

// Every calendar except hidden ones, as the front end gets them.
GoogleResult<std::vector<CalendarListEntry>> google_calendar_lists(const AppHandle& ctx, GoogleTasksState& state);

// The events of `month` ("YYYY-MM"), sorted. With `calendar_ids` the named calendars
// (an empty list answers an empty list after the calendar list was read); without,
// every calendar not hidden and not deselected. Cancelled and start-less events are
// left out. The token and client come first, so a sign-in failure wins over a month
// error. Label of the event pages "获取 Google Calendar 日程失败".
GoogleResult<std::vector<CalendarEventRecord>> google_calendar_events(
    const AppHandle& ctx, GoogleTasksState& state, const std::string& month,
    const std::optional<std::vector<std::string>>& calendar_ids);

// {calendar base}/calendars/{calendar}/events/{event}, both ids form-encoded.
std::string google_event_url(const AppHandle& ctx, std::string_view calendar_id, std::string_view event_id);

}  // namespace vornu::google_tasks
