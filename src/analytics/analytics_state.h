#pragma once
// The records of usage analytics: what analytics-state.json keeps (Persisted), the
// in-memory state behind the service's lock (AnalyticsState) and one queued or
// delivered event (AnalyticsEvent).
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "common/json.h"

namespace vornu::analytics {

using Instant = std::chrono::steady_clock::time_point;

struct PendingUpdate {
  std::string target;    // the version the update was started towards
  std::string previous;  // the version that was running then
  bool operator==(const PendingUpdate&) const = default;
};

struct Persisted {
  bool enabled = false;
  std::optional<std::string> epoch;
  bool first_seen = false;
  std::optional<std::string> observed_version;
  std::optional<PendingUpdate> pending_update;
  bool operator==(const Persisted&) const = default;
};

struct AnalyticsEvent {
  std::string epoch;  // the consent epoch when it was enqueued; empty when there was none
  std::string name;
  json::Json params;  // the accepted parameters plus the seven common ones
};

// Every field is read and changed only under the service's state lock.
struct AnalyticsState {
  explicit AnalyticsState(Instant now) : last_tick_at(now), last_foreground_at(now) {}

  std::deque<AnalyticsEvent> pending_events;  // held while the sender starts, at most 50
  std::string ui_language = "en";
  std::deque<std::string> recent_events;  // names last handed to the sender, oldest first, at most 20
  Persisted persisted;
  std::optional<std::filesystem::path> state_path;  // analytics-state.json; absent: every save fails
  Instant last_tick_at;
  Instant last_foreground_at;
  std::optional<Instant> sender_started_at;
  std::optional<json::Json> audit;
  std::string baseline_kind = "unknown";
  std::set<std::string> sent_update_keys;
  std::uint64_t session_foreground_ms = 0;
  std::uint64_t unsent_active_ms = 0;
  std::uint64_t attempted = 0;
  std::uint64_t processed = 0;
  bool sender_ready = false;
  // The sender's build is put off until the main page has settled, and is still to
  // come: events wait for it in pending_events as they wait while it loads.
  bool sender_awaited = false;
  bool sender_failed = false;
  bool isolation_verified = false;
  bool app_launch_sent = false;
  bool app_active_sent = false;
  bool workspace_ready_sent = false;
  bool first_active_time_sent = false;
  bool was_foreground = false;

  // Analytics counts as on only while the switch is on and an epoch exists.
  bool analytics_on() const { return persisted.enabled && persisted.epoch.has_value(); }
};

}  // namespace vornu::analytics
