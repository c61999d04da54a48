/*
 * Carries out a consent switch in two stages: the record and the per-period values change under
 * the state lock, then the sender window, its profile and the notifications are dealt with after
 * that lock is released. The switch lock is taken first and held until the return, so a second
 * switch cannot start while the first is still building or closing the sender.
 */
#include "analytics/consent_switch.h"

#include <fstream>

#include "analytics/persisted_state.h"
#include "analytics/sender_profile.h"
#include "analytics/sender_window.h"
#include "common/window_labels.h"
#include "shell/shell.h"
#include "sync_engine/pending_queue.h"

namespace vornu::analytics {

std::string close_sender_error() { return "Could not close analytics sender"; }

Status stop_analytics_sender(shell::Shell& shell, shell::Window& sender) {
  // The evaluation itself reports nothing back; a main loop that no longer takes
  // posted work would drop it, so that refusal is asked first.
  if (!shell.post([] {})) return fail(shell::send_failed_text());
  sender.evaluate_script(std::string(kSenderStopScript));
  return {};
}

// Takes no lock, so the caller must hold the state lock. It leaves enabled and epoch alone, as the
// switch sets them just before the call, and keeps what is not tied to a consent period, such as
// ui_language and was_foreground.
void clear_analytics_period(AnalyticsState& state) {
  state.persisted.first_seen = false;
  state.persisted.observed_version.reset();
  state.persisted.pending_update.reset();
  state.sender_ready = false;
  state.sender_failed = false;
  state.isolation_verified = false;
  state.pending_events.clear();
  state.sender_started_at.reset();
  state.session_foreground_ms = 0;
  state.unsent_active_ms = 0;
  state.app_launch_sent = false;
  state.app_active_sent = false;
  state.workspace_ready_sent = false;
  state.first_active_time_sent = false;
  state.sent_update_keys.clear();
  state.recent_events.clear();
  state.attempted = 0;
  state.processed = 0;
  state.audit.reset();
}

Result<json::OrderedJson> analytics_set_enabled(AnalyticsService& service, const AppHandle& app,
                                                std::string_view window_label, bool enabled) {
  if (window_label != kMainWindowLabel && window_label != kQuickAddWindowLabel) {
    return fail(std::string(kAnalyticsWindowError));
  }
  auto switching = service.switch_lock.lock();
  if (!switching) return fail(std::string(kAnalyticsUnavailable));

  std::optional<std::string> old_epoch;
  Status saved;
  {
    auto guard = service.state_lock.lock();
    if (!guard) return fail(std::string(kAnalyticsUnavailable));
    AnalyticsState& state = service.state;
    // Returning here keeps the current epoch: switching on twice neither starts a new period nor
    // clears the counters.
    if (state.persisted.enabled == enabled) return json::OrderedJson(nullptr);

    const Persisted before = state.persisted;
    // Kept aside because the field is overwritten below, while the profile to discard belongs to
    // the epoch that ends here.
    old_epoch = state.persisted.epoch;
    state.persisted.enabled = enabled;
    state.persisted.epoch = enabled ? std::optional<std::string>(new_analytics_epoch()) : std::nullopt;
    clear_analytics_period(state);

    saved = save_analytics_state(state.persisted, state.state_path);
    if (!saved && enabled) {
      // The copy predates the clearing, so first_seen, observed_version and pending_update come
      // back along with the old epoch.
      state.persisted = before;
    } else if (!saved && state.state_path) {
      // The saved record may still say on: leave a file that starts the next run switched off.
      std::ofstream(*state.state_path, std::ios::binary | std::ios::trunc) << kSwitchedOffState;
    }
  }

  shell::Shell* shell = service.host().shell;
  if (enabled) {
    // After a failed save no sender is built, but the windows are still notified before the error
    // is returned at the end.
    if (saved) {
      if (auto built = ensure_analytics_sender(service); !built) return fail(built.error());
    }
  } else {
    sync_engine::clear_queue_analytics_contexts(app);
    if (auto sender = shell != nullptr ? shell->window(std::string(kAnalyticsSenderWindowLabel)) : nullptr) {
      // Posted in this order, so the page stops before its data go and its window closes.
      (void)stop_analytics_sender(*shell, *sender);
      (void)sender->clear_browsing_data();
      if (!sender->destroy()) return fail(close_sender_error());
    }
    // Reached only when the window was destroyed or there was none to destroy.
    if (old_epoch) discard_sender_profile(service, std::move(*old_epoch));
  }

  if (shell != nullptr) {
    for (std::string_view label : {kMainWindowLabel, kQuickAddWindowLabel}) {
      (void)shell->emit_to(std::string(label), std::string(kAnalyticsChangedEvent), json::OrderedJson(nullptr));
    }
  }
  // The save error waits until here so that switching off is carried through even when the record
  // could not be written.
  if (!saved) return fail(saved.error());
  return json::OrderedJson(nullptr);
}

}  // namespace vornu::analytics
