#pragma once
// User actions in a visible, unminimised foreground window: they keep the analytics
// session alive, start a new one after more than 1800 s away, and send
// vrn_app_active ("interaction") once per session.
#include <chrono>
#include <string>
#include <string_view>

#include "analytics/analytics_service.h"
#include "common/json.h"
#include "common/result.h"

namespace vornu::analytics {

inline constexpr std::chrono::seconds kSessionGap{1800};
inline constexpr const char* kSessionEvent = "vornu://analytics-session";

// Visible, not minimised and the system's foreground window; false on any failed
// query. The one probe of interactions and of the session thread. Any thread that
// does not hold the state lock.
bool window_in_foreground(AnalyticsService& service, const std::string& label);

// Surface "quick_add" stands for the window "quick-add", every other for "main".
// Window queries and the foreground probe run on the main thread (posted and waited
// for from other threads); never reports anything. Any thread that does not hold
// the state lock.
void record_window_interaction(AnalyticsService& service, std::string_view surface);

// The body of analytics_interaction, for a window its declaration admits: "zh"/"en"
// replace the interface language (also with analytics off); then the interaction is
// recorded for the caller's surface. Answers null.
Result<json::OrderedJson> analytics_interaction(AnalyticsService& service, std::string_view window_label,
                                                const std::string& language);

}  // namespace vornu::analytics
