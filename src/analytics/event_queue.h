#pragma once
// The single road by which an analytics event leaves the program: validated,
// dropped unless analytics may send it now, completed with the seven common
// parameters, then evaluated at once in the hidden sender web view or held briefly
// while the sender starts. Nothing here reports back to the caller.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analytics/analytics_service.h"
#include "common/json.h"

namespace vornu::analytics {

inline constexpr std::size_t kMaxPendingEvents = 50;
inline constexpr std::size_t kMaxRecentEvents = 20;
inline constexpr std::chrono::milliseconds kSenderReadyAllowance{10'000};

// True for "main", "tray", "system", "settings", "quick_add", "background".
bool is_analytics_surface(std::string_view surface);

// The platform this build runs on, sent as the common parameter app_platform.
#if defined(_WIN32)
inline constexpr std::string_view kAppPlatform = "windows";
#else
inline constexpr std::string_view kAppPlatform = "linux";
#endif

// Validates, gates and completes one event, then delivers it (sender ready), holds it
// (sender started at most 10 s ago, or its deferred start still to come, and fewer
// than 50 held) or drops it together with every held event. `epoch`, when given, must
// be the current one. Any thread that does not hold the state lock.
void enqueue_native_event(AnalyticsService& service, const std::optional<std::string>& epoch,
                          std::string_view name, const json::Json& params, std::string_view surface);

// The same for an event sent once per session: dropped while `sent` (a flag of
// AnalyticsState) is set, and the flag set only when the event is held or handed to
// the sender, so an event dropped now may still go later. True when it was.
bool enqueue_native_event_once(AnalyticsService& service, std::string_view name, const json::Json& params,
                               std::string_view surface, bool AnalyticsState::*sent);

// Hands one event to the sender page when analytics is on, the sender is ready and the
// event's epoch is the current one: evaluates the delivery script in the
// "analytics-sender" web view, then counts it in `attempted` and `recent_events`.
// Takes the state lock itself.
void deliver_analytics_events(AnalyticsService& service, AnalyticsEvent event);

// The envelope: {"name":…,"params":{…}} compact, params in ascending name order.
std::string write_analytics_event_json(const AnalyticsEvent& event);

// "window.__vornuDeliver && window.__vornuDeliver(" + envelope + ");"
std::string analytics_delivery_script(const AnalyticsEvent& event);

// Sets each (key, value) in `params`, replacing a member of the same name.
void insert_common_params(json::Json& params, std::vector<std::pair<std::string, json::Json>> pairs);

}  // namespace vornu::analytics
