#pragma once
// Where a task mutation came from (window, entry point, consent epoch, task kind),
// captured once when the command starts, and the task events sent with it.
#include <optional>
#include <string_view>

#include "analytics/analytics_service.h"
#include "common/json.h"
#include "sync_engine/mutation_inputs.h"

namespace vornu::analytics {

// Surface "quick_add" for the window label exactly "quick-add", else "main"; the
// requested entry point when it is exactly one of "shortcut", "quick_add",
// "main_button", "task_detail", else the surface's default; no epoch when
// suppressed (the epoch is then not read) or analytics is off; "subtask" when
// `has_parent`. Never fails.
sync_engine::MutationAnalytics build_task_analytics_context(AnalyticsService& service, std::string_view window_label,
                                                            const std::optional<sync_engine::MutationOptions>& options,
                                                            bool has_parent);

// Sets entry_point (create events and vrn_task_complete_local) and task_kind (every
// event) from the context, then enqueues the event with the context's epoch and
// surface; a context without an epoch sends nothing.
void enqueue_task_event(const sync_engine::MutationAnalytics& context, AnalyticsService& service,
                        std::string_view name, json::Json params);

// "quick_add" for "quick-add", "main" for every other label.
std::string_view surface_of_window(std::string_view window_label);

}  // namespace vornu::analytics
