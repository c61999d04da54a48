/*
 * Turns a user action into session upkeep. The window is probed first, without the state lock;
 * then the session state is updated under it, and the events go out after its release, with two
 * local flags carrying the decisions out of the locked block. analytics_interaction sets the
 * language before it records, so an activation it causes already falls under the new one.
 */
#include "analytics/window_interaction.h"

#include "analytics/event_queue.h"
#include "analytics/task_events.h"
#include "platform/foreground_probe.h"
#include "common/window_labels.h"
#include "shell/shell.h"

namespace vornu::analytics {

bool window_in_foreground(AnalyticsService& service, const std::string& label) {
  shell::Shell* shell = service.host().shell;
  if (shell == nullptr) return false;
  auto window = shell->window(label);
  if (!window) return false;
  auto visible = window->is_visible();
  if (!visible || !*visible) return false;
  auto minimized = window->is_minimized();
  if (!minimized || *minimized) return false;
  auto probe = service.host().foreground;
  if (!probe) return false;
  auto foreground = shell->call_on_main([probe, label] { return probe->is_foreground(label); });
  // Three layers are checked: that the call on the main thread gave a result, that the probe gave
  // one, and that it is true.
  return foreground && *foreground && **foreground;
}

void record_window_interaction(AnalyticsService& service, std::string_view surface) {
  const std::string label(surface == "quick_add" ? kQuickAddWindowLabel : kMainWindowLabel);
  if (!window_in_foreground(service, label)) return;

  bool new_session = false;
  bool activation_due = false;
  {
    auto guard = service.state_lock.lock();
    if (!guard) return;
    AnalyticsState& state = service.state;
    if (!state.persisted.enabled) return;
    const Instant now = service.now();
    // A clock reading at or before the last foreground time counts as no gap, not as a negative
    // one.
    const auto gap = now > state.last_foreground_at ? now - state.last_foreground_at : Instant::duration::zero();
    // Strictly greater: after exactly 1800 s the session continues, after 1801 s its flags and
    // foreground counter start afresh.
    if (gap > kSessionGap) {
      new_session = true;
      state.app_active_sent = false;
      state.workspace_ready_sent = false;
      state.first_active_time_sent = false;
      state.session_foreground_ms = 0;
    }
    state.last_foreground_at = now;
    state.was_foreground = true;
    // Tested and set under one lock, so two interactions at once cannot both send the activation.
    if (!state.app_active_sent) {
      state.app_active_sent = true;
      activation_due = true;
    }
  }
  if (new_session && service.host().shell != nullptr) {
    (void)service.host().shell->emit_to(std::string(kMainWindowLabel), kSessionEvent, json::OrderedJson(nullptr));
  }
  if (activation_due) {
    enqueue_native_event(service, std::nullopt, "vrn_app_active", json::Json{{"activation_reason", "interaction"}},
                         surface);
  }
}

Result<json::OrderedJson> analytics_interaction(AnalyticsService& service, std::string_view window_label,
                                                const std::string& language) {
  if (language == "zh" || language == "en") {
    if (auto guard = service.state_lock.lock()) service.state.ui_language = language;
  }
  record_window_interaction(service, surface_of_window(window_label));
  return json::OrderedJson(nullptr);
}

}  // namespace vornu::analytics
