/*
 * Works out what a launch has to report by comparing the stored record with the running version,
 * and collects the events in a batch while holding the state lock. The changed record is saved
 * before that lock is released, and the batch is queued only afterwards, since queueing takes the
 * lock again. First seen, the observed version and the pending update are remembered in the saved
 * record, whereas the launch itself is tracked by an in-memory flag.
 */
#include "analytics/launch_events.h"

#include <string>
#include <utility>
#include <vector>

#include "analytics/event_queue.h"
#include "analytics/persisted_state.h"
#include "common/semver.h"

namespace vornu::analytics {

namespace {

std::string_view build_metadata_of(std::string_view text) {
  const auto plus = text.find('+');
  return plus == std::string_view::npos ? std::string_view{} : text.substr(plus + 1);
}

// From "1.2.0" to "1.3.0" is an upgrade and the reverse a downgrade. "unknown" is not a semantic
// version, so it falls through to "baseline"; equal or unreadable versions end as "other".
std::string transition_of(const std::string& previous, const std::string& running) {
  if (auto order = compare_versions(running, previous)) {
    if (*order > 0) return "upgrade";
    if (*order < 0) return "downgrade";
  }
  return previous == "unknown" ? "baseline" : "other";
}

}  // namespace

std::optional<std::strong_ordering> compare_versions(std::string_view a, std::string_view b) {
  auto left = parse_semver(a);
  auto right = parse_semver(b);
  if (!left || !right) return std::nullopt;
  // Build metadata counts only when precedence ties, so 1.0.1 beats 1.0.0+9 whatever follows the
  // plus.
  if (auto order = compare_semver(*left, *right); order != 0) return order;
  const std::string_view ma = build_metadata_of(a), mb = build_metadata_of(b);
  const bool has_a = a.find('+') != std::string_view::npos, has_b = b.find('+') != std::string_view::npos;
  if (has_a != has_b) return has_a ? std::strong_ordering::greater : std::strong_ordering::less;
  // This is a text comparison, not a numeric one: 1.0.0+10 comes before 1.0.0+9 because '1' sorts
  // below '9'.
  const int byte_order = ma.compare(mb);
  return byte_order < 0 ? std::strong_ordering::less
                        : byte_order > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

void emit_launch_events(AnalyticsService& service) {
  const std::string running = service.host().app_version;
  std::vector<std::pair<std::string, json::Json>> batch;
  {
    auto guard = service.state_lock.lock();
    if (!guard) return;
    AnalyticsState& state = service.state;
    if (!state.persisted.enabled || !state.sender_ready) return;
    Persisted& stored = state.persisted;

    if (!stored.first_seen) {
      stored.first_seen = true;
      batch.emplace_back("vrn_first_seen", json::Json{{"baseline_kind", state.baseline_kind}});
    }
    if (!state.app_launch_sent) {
      state.app_launch_sent = true;
      batch.emplace_back("vrn_app_launch", json::Json{{"launch_mode", "unknown"}});
    }
    // With no stored version the previous one is reported as "unknown". Storing the running
    // version keeps later launches of the same version silent.
    if (!stored.observed_version || *stored.observed_version != running) {
      const std::string previous = stored.observed_version.value_or("unknown");
      stored.observed_version = running;
      batch.emplace_back("vrn_version_observed",
                         json::Json{{"previous_version", previous}, {"transition", transition_of(previous, running)}});
    }
    if (stored.pending_update) {
      // Taken out of the record whatever the outcome, so once the save succeeds an update is
      // judged a single time.
      const PendingUpdate update = std::move(*stored.pending_update);
      stored.pending_update.reset();
      if (update.target == running) {
        batch.emplace_back("vrn_update_verified", json::Json{{"previous_version", update.previous},
                                                             {"target_version", update.target},
                                                             {"result", "success"}});
      } else {
        // For an update from 1.2.0 to 1.4.0, running 1.2.0 gives same_version, 1.1.0 gives
        // rollback and 1.3.0 stays different_version, as does a version that cannot be compared.
        std::string reason = "different_version";
        if (running == update.previous) {
          reason = "same_version";
        } else if (auto order = compare_versions(running, update.previous); order && *order < 0) {
          reason = "rollback";
        }
        batch.emplace_back("vrn_update_unverified", json::Json{{"target_version", update.target},
                                                               {"observed_version", running},
                                                               {"reason", reason}});
      }
    }
    // Saved on every call that got this far; a failed save sends nothing of this launch.
    if (!save_analytics_state(stored, state.state_path)) return;
  }
  for (auto& [name, params] : batch) enqueue_native_event(service, std::nullopt, name, params, "system");
}

}  // namespace vornu::analytics
