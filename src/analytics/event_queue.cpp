#include "analytics/event_queue.h"

#include <algorithm>
#include <array>

#include "analytics_schema/analytics_schema.h"
#include "common/window_labels.h"
#include "shell/shell.h"

namespace vornu::analytics {

bool is_analytics_surface(std::string_view surface) {
  static constexpr std::array<std::string_view, 6> surfaces = {"main",     "tray",      "system",
                                                               "settings", "quick_add", "background"};
  return std::find(surfaces.begin(), surfaces.end(), surface) != surfaces.end();
}

void insert_common_params(json::Json& params, std::vector<std::pair<std::string, json::Json>> pairs) {
  for (auto& [key, value] : pairs) params[key] = std::move(value);
}

std::string write_analytics_event_json(const AnalyticsEvent& event) {
  // json::Json keeps the parameters in ascending byte order of their names.
  return "{\"name\":" + json::write(json::Json(event.name)) + ",\"params\":" + json::write(event.params) + "}";
}

std::string analytics_delivery_script(const AnalyticsEvent& event) {
  return "window.__vornuDeliver && window.__vornuDeliver(" + write_analytics_event_json(event) + ");";
}

namespace {

// Whether an event that finds the sender not ready may wait for it: its start was
// recorded at most the allowance ago, or its deferred start is still to come.
bool may_wait_for_sender(const AnalyticsState& state, Instant now) {
  if (state.sender_started_at) return now - *state.sender_started_at <= kSenderReadyAllowance;
  return state.sender_awaited;
}

bool enqueue_event(AnalyticsService& service, const std::optional<std::string>& epoch, std::string_view name,
                   const json::Json& params, std::string_view surface, bool AnalyticsState::*once) {
  auto accepted = analytics_schema::validate_analytics_event(name, params);
  if (!accepted) return false;
  if (!is_analytics_surface(surface)) return false;

  std::optional<AnalyticsEvent> ready_event;
  {
    auto guard = service.state_lock.lock();
    if (!guard) return false;
    AnalyticsState& state = service.state;
    if (!state.analytics_on() || state.sender_failed) return false;
    if (epoch && (!state.persisted.epoch || *state.persisted.epoch != *epoch)) return false;
    if (once != nullptr && state.*once) return false;

    insert_common_params(*accepted, {{"schema_version", json::Json(1)},
                                     {"app_version", json::Json(service.host().app_version)},
                                     {"app_platform", json::Json(std::string(kAppPlatform))},
                                     {"release_channel", json::Json("stable")},
                                     {"surface", json::Json(std::string(surface))},
                                     {"lifecycle_state", json::Json(state.was_foreground ? "foreground" : "background")},
                                     {"ui_language", json::Json(state.ui_language)}});
    AnalyticsEvent event{state.persisted.epoch.value_or(""), std::string(name), std::move(*accepted)};

    if (state.sender_ready) {
      ready_event = std::move(event);
    } else if (may_wait_for_sender(state, service.now()) && state.pending_events.size() < kMaxPendingEvents) {
      state.pending_events.push_back(std::move(event));
      if (once != nullptr) state.*once = true;
      return true;
    } else {
      state.pending_events.clear();
      return false;
    }
    if (once != nullptr) state.*once = true;
  }
  deliver_analytics_events(service, std::move(*ready_event));
  return true;
}

}  // namespace

void enqueue_native_event(AnalyticsService& service, const std::optional<std::string>& epoch,
                          std::string_view name, const json::Json& params, std::string_view surface) {
  (void)enqueue_event(service, epoch, name, params, surface, nullptr);
}

bool enqueue_native_event_once(AnalyticsService& service, std::string_view name, const json::Json& params,
                               std::string_view surface, bool AnalyticsState::*sent) {
  return enqueue_event(service, std::nullopt, name, params, surface, sent);
}

void deliver_analytics_events(AnalyticsService& service, AnalyticsEvent event) {
  auto guard = service.state_lock.lock();
  if (!guard) return;
  AnalyticsState& state = service.state;
  if (!state.persisted.enabled || !state.sender_ready || !state.persisted.epoch ||
      event.epoch != *state.persisted.epoch) {
    return;
  }
  shell::Shell* shell = service.host().shell;
  if (shell == nullptr) return;
  // The lookup is answered from the shell's registry on this thread, and the
  // evaluation is posted, never waited on, so holding the lock here blocks on nothing.
  auto sender = shell->window(std::string(kAnalyticsSenderWindowLabel));
  if (!sender) return;
  // The evaluation itself reports nothing back; a main loop that no longer takes
  // posted work would drop it, so that refusal is asked first.
  if (!shell->post([] {})) return;
  sender->evaluate_script(analytics_delivery_script(event));
  ++state.attempted;
  state.recent_events.push_back(event.name);
  while (state.recent_events.size() > kMaxRecentEvents) state.recent_events.pop_front();
}

}  // namespace vornu::analytics
