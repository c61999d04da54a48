/*
 * Copies the consent and the sender's progress into locals and builds the front end's JSON record
 * from those copies, so the state lock is held for the copying alone and the values still belong
 * to one moment.
 */
#include "analytics/analytics_status.h"

#include <vector>

namespace vornu::analytics {

Result<json::OrderedJson> analytics_status(AnalyticsService& service) {
  bool enabled = false, sender_ready = false, sender_failed = false, isolation_verified = false;
  std::uint64_t attempted = 0, processed = 0;
  std::optional<json::Json> audit;
  std::vector<std::string> recent;
  {
    auto guard = service.state_lock.lock();
    if (!guard) return fail(std::string(kAnalyticsUnavailable));
    const AnalyticsState& state = service.state;
    enabled = state.persisted.enabled;
    sender_ready = state.sender_ready;
    sender_failed = state.sender_failed;
    isolation_verified = state.isolation_verified;
    attempted = state.attempted;
    processed = state.processed;
    audit = state.audit;
    recent.assign(state.recent_events.begin(), state.recent_events.end());
  }
  json::OrderedJson out = json::OrderedJson::object();
  out["enabled"] = enabled;
  out["available"] = true;
  out["environment"] = "production";
  out["sender_ready"] = sender_ready;
  out["sender_failed"] = sender_failed;
  out["isolation_verified"] = isolation_verified;
  out["attempted"] = attempted;
  out["processed"] = processed;
  out["recent_events"] = recent;
  // Writing the audit to text and parsing it again carries it from the name-sorted JSON type to
  // the insertion-ordered one. With no audit the key is still present, holding null.
  out["audit"] = audit ? json::OrderedJson::parse(json::write(*audit)) : json::OrderedJson(nullptr);
  return out;
}

}  // namespace vornu::analytics
