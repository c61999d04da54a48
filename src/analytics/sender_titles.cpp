/*
 * Turns the sender page's titles into changes of the analytics state. The page must report its
 * isolation check before readiness, since on_ready ignores a ready title until isolation_verified
 * is set. State is changed under state_lock, while launch events, held events and the notice to
 * the main window go out after on_ready has released it.
 */
#include "analytics/sender_titles.h"

#include <vector>

#include "analytics/event_queue.h"
#include "analytics/launch_events.h"
#include "analytics/sender_rules.h"
#include "common/window_labels.h"
#include "shell/shell.h"

namespace vornu::analytics {

namespace {

constexpr std::string_view kProcessedPrefix = "vrn-processed-";

void on_ready(AnalyticsService& service) {
  std::vector<AnalyticsEvent> batch;
  {
    auto guard = service.state_lock.lock();
    if (!guard) return;
    AnalyticsState& state = service.state;
    if (!state.persisted.enabled || state.sender_failed || !state.isolation_verified) return;
    state.sender_ready = true;
    // Without a recorded start the title counts as late, so a second ready title with no new start
    // also drops what is held.
    const bool late = !state.sender_started_at || service.now() - *state.sender_started_at > kSenderReadyAllowance;
    if (late) {
      state.pending_events.clear();
      // The sent marks are cleared along with the dropped events, so that these can be reported
      // again.
      state.app_active_sent = false;
      state.workspace_ready_sent = false;
    } else {
      // Moved out under the lock and delivered further down, so the lock is not held during
      // delivery.
      batch.assign(std::make_move_iterator(state.pending_events.begin()),
                   std::make_move_iterator(state.pending_events.end()));
      state.pending_events.clear();
    }
    state.sender_started_at.reset();
  }
  emit_launch_events(service);
  for (auto& event : batch) deliver_analytics_events(service, std::move(event));
  if (shell::Shell* shell = service.host().shell) {
    (void)shell->emit_to(std::string(kMainWindowLabel), std::string(kAnalyticsChangedEvent), json::OrderedJson(nullptr));
  }
}

}  // namespace

void on_sender_title_changed(AnalyticsService& service, std::string_view sender_epoch, const std::string& title) {
  const auto current = current_analytics_epoch(service);
  if (!current || *current != sender_epoch) return;

  if (title == "vrn-ready") {
    on_ready(service);
    return;
  }
  if (title == "vrn-isolation-ok") {
    if (auto guard = service.state_lock.lock()) service.state.isolation_verified = true;
  } else if (title == "vrn-isolation-failed" || title == "vrn-load-failed") {
    if (auto guard = service.state_lock.lock()) {
      // This mark makes on_ready return early and keeps ensure_analytics_sender from building
      // another window.
      service.state.sender_failed = true;
      service.state.pending_events.clear();
    }
  } else if (title.starts_with(kProcessedPrefix)) {
    const auto count = read_processed_count(std::string_view(title).substr(kProcessedPrefix.size()));
    if (!count) return;
    // The page reports a running total, so it replaces the old one: "vrn-processed-12" stores 12.
    if (auto guard = service.state_lock.lock()) service.state.processed = *count;
  }
}

}  // namespace vornu::analytics
