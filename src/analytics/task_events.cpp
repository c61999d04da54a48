/*
 * Fixes the origin of a task command in one context, which later task events read, so that
 * surface, entry point and epoch stay the same however late an event is sent.
 */
#include "analytics/task_events.h"

#include <array>

#include "analytics/event_queue.h"
#include "common/window_labels.h"

namespace vornu::analytics {

std::string_view surface_of_window(std::string_view window_label) {
  return window_label == kQuickAddWindowLabel ? "quick_add" : "main";
}

sync_engine::MutationAnalytics build_task_analytics_context(AnalyticsService& service, std::string_view window_label,
                                                            const std::optional<sync_engine::MutationOptions>& options,
                                                            bool has_parent) {
  static constexpr std::array<std::string_view, 4> entry_points = {"shortcut", "quick_add", "main_button",
                                                                   "task_detail"};
  sync_engine::MutationAnalytics context;
  context.surface = std::string(surface_of_window(window_label));
  const std::optional<std::string> requested = options ? options->entry_point : std::nullopt;
  bool known = false;
  for (auto e : entry_points) known = known || (requested && *requested == e);
  if (known) {
    context.entry_point = *requested;
  } else {
    // No request, or one outside the list, falls back to what the window suggests.
    context.entry_point = context.surface == "quick_add" ? "quick_add" : "main_button";
  }
  // A suppressed mutation keeps its epoch unset, which is what makes enqueue_task_event return
  // without queueing.
  if (!(options && options->suppress)) context.epoch = current_analytics_epoch(service);
  context.task_kind = has_parent ? "subtask" : "task";
  return context;
}

void enqueue_task_event(const sync_engine::MutationAnalytics& context, AnalyticsService& service,
                        std::string_view name, json::Json params) {
  // The assignments by name below need an object, so params of another type, null included, give
  // way to an empty one.
  if (!params.is_object()) params = json::Json::object();
  // These are the task events whose schema entry lists entry_point; vrn_task_edit_local carrying
  // it would be refused as having an unexpected parameter.
  if (name.starts_with("vrn_task_create_") || name == "vrn_task_complete_local") {
    params["entry_point"] = context.entry_point;
  }
  params["task_kind"] = context.task_kind;
  if (!context.epoch) return;
  enqueue_native_event(service, context.epoch, name, params, context.surface);
}

}  // namespace vornu::analytics
