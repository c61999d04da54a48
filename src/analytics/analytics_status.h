#pragma once
// analytics_status: the consent and the sender's progress, as the front end reads it.
#include <string_view>

#include "analytics/analytics_service.h"
#include "common/json.h"
#include "common/result.h"

namespace vornu::analytics {

// The ten-key record {enabled, available, environment, sender_ready, sender_failed,
// isolation_verified, attempted, processed, recent_events, audit}, one snapshot under
// the state lock. Only "main" and "quick-add" may call ("Analytics command is not
// available to this window"); a broken lock answers "Analytics unavailable".
Result<json::OrderedJson> analytics_status(AnalyticsService& service, std::string_view window_label);

}  // namespace vornu::analytics
