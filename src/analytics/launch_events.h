#pragma once
// The launch report, once the sender is ready: first seen in this consent epoch, the
// launch itself, a change of the running version and the outcome of an update
// started in an earlier run.
#include <compare>
#include <optional>
#include <string_view>

#include "analytics/analytics_service.h"

namespace vornu::analytics {

// Decides, records and saves under the state lock, then queues with the surface
// "system". Nothing while analytics is off or the sender is not ready; a failed save
// queues nothing. The running version is the host's app_version.
void emit_launch_events(AnalyticsService& service);

// Version order: semantic-version precedence, then the build metadata as text, byte
// by byte, none first, so two different texts never compare equal. Nothing when
// either text is not a semantic version.
std::optional<std::strong_ordering> compare_versions(std::string_view a, std::string_view b);

}  // namespace vornu::analytics
