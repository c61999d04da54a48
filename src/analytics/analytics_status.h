#pragma once
// analytics_status: the consent and the sender's progress, as the front end reads it.
#include <string_view>

#include "analytics/analytics_service.h"
#include "common/json.h"
#include "common/result.h"

namespace vornu::analytics {

// The ten-key record {enabled, available, environment, sender_ready, sender_failed,
// isolation_verified, attempted, processed, recent_events, audit}, one snapshot under
// the state lock; a broken lock answers "Analytics unavailable". Which windows may ask
// is the command's declaration's rule.
Result<json::OrderedJson> analytics_status(AnalyticsService& service);

}  // namespace vornu::analytics
