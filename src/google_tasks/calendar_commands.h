#pragma once
// The four calendar commands: argument decoders, the blocking bodies, and the
// command functions that read the analytics epoch on the calling (worker) thread,
// hand the body to the blocking pool and wait for it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "google_tasks/calendar_update.h"
#include "google_tasks/token_cache.h"

namespace vornu {
struct AppHandle;
}

namespace vornu::google_tasks {

// The argument decoder of google_update_calendar_event: an object (calendar_id,
// event_id required texts; title, description, date, time texts or null; other keys
// ignored) or an array of six; failing with the reason alone.
Result<UpdateCalendarEventInput> update_calendar_event_input_from_json(const json::Json& value);

// The commands run on the blocking pool. The delete and the update record
// vrn_calendar_result {operation, result, error_code} with surface "main" when
// analytics is on; the epoch is read before the hand-off. A body
// that throws or is cancelled answers with the runtime's failed-task text and
// records nothing. `state` must outlive the call (it is the managed state).
Result<json::OrderedJson> google_calendar_lists_command(const AppHandle& ctx, GoogleTasksState& state);
Result<json::OrderedJson> google_calendar_events_command(const AppHandle& ctx, GoogleTasksState& state,
                                                         std::string month,
                                                         std::optional<std::vector<std::string>> calendar_ids);
Result<json::OrderedJson> google_delete_calendar_event_command(const AppHandle& ctx, GoogleTasksState& state,
                                                               std::string calendar_id, std::string event_id);
Result<json::OrderedJson> google_update_calendar_event_command(const AppHandle& ctx, GoogleTasksState& state,
                                                               UpdateCalendarEventInput input);

}  // namespace vornu::google_tasks
