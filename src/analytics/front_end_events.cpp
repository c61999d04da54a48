/*
 * Filters what the front end reports before it reaches the event queue. A report passes the
 * window, name and schema checks, then the once-only rules under the state lock, where a started
 * or failed update also changes the stored pending_update. Only after that lock is released is the
 * event enqueued, because the queue takes the same lock itself.
 */
#include "analytics/front_end_events.h"

#include <algorithm>
#include <array>
#include <optional>

#include "analytics/event_queue.h"
#include "analytics/persisted_state.h"
#include "analytics_schema/analytics_schema.h"
#include "common/window_labels.h"

namespace vornu::analytics {

namespace {

constexpr std::string_view kUpdatePrefix = "vrn_update_";

constexpr std::array<std::string_view, 8> kFrontEndEvents = {
    "vrn_view_opened",  "vrn_search_used",   "vrn_filter_selected", "vrn_workspace_ready",
    "vrn_update_check", "vrn_update_stage", "vrn_update_failed",   "vrn_update_started",
};

bool is_update_event(std::string_view name) { return name.starts_with(kUpdatePrefix); }

// An absent parameter gives the bare word null, while a text keeps its quotes, so a missing value
// and the text "null" yield different keys.
std::string key_part(const json::Json& params, const char* member) {
  const auto found = params.find(member);
  return found == params.end() ? "null" : json::write(*found);
}

}  // namespace

void drop_update_event_keys(std::set<std::string>& keys) {
  std::erase_if(keys, [](const std::string& key) { return is_update_event(key); });
}

// A stage event with target_version "1.3.0", stage "x" and no result would give
// vrn_update_stage:"1.3.0":"x":null. A failure ignores its parameters, so a second failure with
// other details is still a repeat.
std::string update_event_key(std::string_view name, const json::Json& params) {
  if (name == "vrn_update_failed") return std::string(name);
  return std::string(name) + ":" + key_part(params, "target_version") + ":" + key_part(params, "stage") + ":" +
         key_part(params, "result");
}

Result<json::OrderedJson> analytics_track(AnalyticsService& service, std::string_view window_label,
                                          const std::string& name, const json::Json& params) {
  if (window_label != kMainWindowLabel && window_label != kQuickAddWindowLabel) {
    return fail(std::string(kAnalyticsWindowError));
  }
  if (std::find(kFrontEndEvents.begin(), kFrontEndEvents.end(), name) == kFrontEndEvents.end()) {
    return fail(std::string(kNeedsNativeResult));
  }
  auto accepted = analytics_schema::validate_analytics_event(name, params);
  if (!accepted) return fail(accepted.error());

  {
    auto guard = service.state_lock.lock();
    if (!guard) return fail(std::string(kAnalyticsUnavailable));
    AnalyticsState& state = service.state;
    if (!state.persisted.enabled) return json::OrderedJson(nullptr);

    if (name == "vrn_workspace_ready") {
      // This only reads the flag. enqueue_native_event_once tests it again and sets it under one
      // hold of the lock, so two reports that both get past this point still produce one event.
      if (state.workspace_ready_sent) return json::OrderedJson(nullptr);
    } else if (is_update_event(name) && name != "vrn_update_check") {
      // Forgetting the keys before the insert below means a start is never taken for a repeat, and
      // the stages and failure of a new attempt can be reported again.
      if (name == "vrn_update_started") drop_update_event_keys(state.sent_update_keys);
      if (!state.sent_update_keys.insert(update_event_key(name, *accepted)).second) return json::OrderedJson(nullptr);
      if (name == "vrn_update_started") {
        state.persisted.pending_update =
            PendingUpdate{accepted->at("target_version").get<std::string>(), service.host().app_version};
        if (auto saved = save_analytics_state(state.persisted, state.state_path); !saved) {
          return fail(saved.error());
        }
      } else if (name == "vrn_update_failed") {
        // With the record gone, the next launch does not report this update as verified or
        // unverified.
        state.persisted.pending_update.reset();
        (void)save_analytics_state(state.persisted, state.state_path);
      }
    }
  }
  if (name == "vrn_workspace_ready") {
    // Once a session, counted only when it was held or sent: a report the queue
    // dropped may come again.
    (void)enqueue_native_event_once(service, name, *accepted, "main", &AnalyticsState::workspace_ready_sent);
    return json::OrderedJson(nullptr);
  }
  enqueue_native_event(service, std::nullopt, name, *accepted, is_update_event(name) ? "settings" : "main");
  return json::OrderedJson(nullptr);
}

}  // namespace vornu::analytics
