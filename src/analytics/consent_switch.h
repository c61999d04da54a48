#pragma once
// The user's consent, switched while the program runs. On: a new consent epoch, every
// per-period value cleared, the record saved, a sender for the new epoch. Off: the
// same clearing, the queued task contexts dropped, the sender told to stop, its
// browsing data cleared, its window destroyed and its profile removed in the
// background. Either way the front-end windows hear "vornu://analytics-changed".
#include <string>
#include <string_view>

#include "analytics/analytics_service.h"
#include "common/app_handle.h"
#include "common/json.h"
#include "common/result.h"

namespace vornu::shell {
class Shell;
class Window;
}  // namespace vornu::shell

namespace vornu::analytics {

inline constexpr std::string_view kSenderStopScript = "window.__vornuStop && window.__vornuStop();";
// Written in place of the record when the record cannot be saved while switching off.
inline constexpr std::string_view kSwitchedOffState = R"({"enabled":false})";

// The body of analytics_set_enabled, on a worker of the runtime. The current value
// answers null and changes nothing. A switch answers null, or the save's text (off:
// carried out in full all the same, the file then holding kSwitchedOffState; on: the
// old record back, no sender), the sender's build error (on, saved, no event) or
// close_sender_error() (off, saved, profile kept, no event).
Result<json::OrderedJson> analytics_set_enabled(AnalyticsService& service, const AppHandle& app,
                                                std::string_view window_label, bool enabled);

// Asks for the stop script in the sender's web view; fails with the shell's text when
// the main loop takes no more work. Does not wait for the script.
Status stop_analytics_sender(shell::Shell& shell, shell::Window& sender);

// "Could not close analytics sender".
std::string close_sender_error();

// Clears every per-period value, as a switch in either direction leaves them.
void clear_analytics_period(AnalyticsState& state);

}  // namespace vornu::analytics
