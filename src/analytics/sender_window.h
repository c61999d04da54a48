#pragma once
// The hidden sender: the one web view whose page talks to Google Analytics. It has a
// browser profile of its own per consent epoch, its own browser context without the
// application's bridge or schemes, no focus, no taskbar button, no size on screen,
// and it stays on its own scheme.
#include <string>
#include <string_view>

#include "analytics/analytics_service.h"
#include "common/result.h"
#include "shell/windows.h"

namespace vornu::analytics {

inline constexpr std::string_view kSenderPageAddress = "vrnmetrics://localhost/index.html";
inline constexpr std::string_view kSenderWindowTitle = "Vornu Analytics";
inline constexpr std::string_view kSenderBuildFailed = "Could not initialize analytics sender";
inline constexpr std::string_view kConsentUnavailable = "Analytics consent is unavailable";

// Makes sure a sender window exists while analytics is on, the sender has not failed
// and the build has a measurement id; otherwise succeeds doing nothing. Records the
// start instant before the build, so events are held while the page loads. Returns
// once the shell has built the window or refused it. Callers hold `switch_lock`.
Status ensure_analytics_sender(AnalyticsService& service);

// The sender window's options for the profile folder of `epoch`; its title handler
// holds the service (weakly) and the epoch.
shell::WindowOptions new_analytics_sender_builder(AnalyticsService& service, std::filesystem::path profile_folder,
                                                  std::string epoch);

// The shell's build error is dropped: the caller sees kSenderBuildFailed only.
std::string on_sender_build_failed(const std::string& shell_error);

}  // namespace vornu::analytics
