#pragma once
// The eight events the front end may report itself (views, search, filter, the
// workspace's first showing and the steps of a product update it runs), with the
// rules that keep the once-only ones from repeating and the stored record of a
// started update in step with the update events.
#include <set>
#include <string>
#include <string_view>

#include "analytics/analytics_service.h"
#include "common/json.h"
#include "common/result.h"

namespace vornu::analytics {

inline constexpr std::string_view kNeedsNativeResult = "Analytics event requires a native business result";

// The body of analytics_track. Checks, in order: the window ("main" or "quick-add",
// exactly), the name (one of the eight), the parameters (the schema's message), then
// under the state lock: off answers null with nothing changed; vrn_workspace_ready
// goes once until the flag is cleared; a stage goes once per key and a failure once
// until the next start; a start forgets the update keys and records the pending
// update (a failed save answers its text, nothing queued); a failure clears it (a
// failed save is ignored). The event is enqueued with the lock released, surface
// "settings" for the update events, else "main". Answers null.
Result<json::OrderedJson> analytics_track(AnalyticsService& service, std::string_view window_label,
                                          const std::string& name, const json::Json& params);

// Removes every key that begins with "vrn_update_"; other keys stay.
void drop_update_event_keys(std::set<std::string>& keys);

// The key an update event is remembered by: the name alone for vrn_update_failed;
// else `name:T:S:R` with the target_version, stage and result parameters as compact
// JSON (a text in its quotes, an absent one as null).
std::string update_event_key(std::string_view name, const json::Json& params);

}  // namespace vornu::analytics
