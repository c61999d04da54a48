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

// `args[key]` missing or null: no list; otherwise an array of texts (possibly empty).
Result<std::optional<std::vector<std::string>>> decode_calendar_ids(std::string_view command, std::string_view key,
                                                                    const json::Json& args);
// `args[key]` as an object (calendar_id, event_id required texts; title,
// description, date, time texts or null; other keys ignored) or an array of six.
Result<UpdateCalendarEventInput> decode_update_calendar_event_input(std::string_view command, std::string_view key,
                                                                    const json::Json& args);
// The reason alone, for a value already taken from the arguments.
Result<UpdateCalendarEventInput> update_calendar_event_input_from_json(const json::Json& value);

// Blocking bodies (on a blocking-pool thread). The delete and the update record
// vrn_calendar_result {operation, result, error_code} with surface "main" when
// `epoch` is present.
Result<json::OrderedJson> google_calendar_lists_blocking(const AppHandle& ctx, GoogleTasksState& state);
Result<json::OrderedJson> google_calendar_events_blocking(const AppHandle& ctx, GoogleTasksState& state,
                                                          const std::string& month,
                                                          const std::optional<std::vector<std::string>>& calendar_ids);
Result<json::OrderedJson> google_delete_calendar_event_blocking(const AppHandle& ctx, GoogleTasksState& state,
                                                                const std::string& calendar_id,
                                                                const std::string& event_id,
                                                                const std::optional<std::string>& epoch);
Result<json::OrderedJson> google_update_calendar_event_blocking(const AppHandle& ctx, GoogleTasksState& state,
                                                                const UpdateCalendarEventInput& input,
                                                                const std::optional<std::string>& epoch);

// The commands: the epoch (delete, update) is read here, before the hand-off; a body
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
