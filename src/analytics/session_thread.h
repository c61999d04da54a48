#pragma once
// The analytics session thread: once a second it asks whether "main" or "quick-add"
// is the foreground window, advances the session and foreground-time counters, and
// reports a new session, vrn_app_active and vrn_active_time. It also drops events
// that waited more than 10 s for a sender that never became ready.
#include <chrono>
#include <memory>
#include <stop_token>

#include "analytics/analytics_service.h"
#include "common/result.h"

namespace vornu::analytics {

inline constexpr std::chrono::milliseconds kTickCountingLimit{2000};
inline constexpr std::uint64_t kActivationMs = 10'000;
inline constexpr std::uint64_t kFirstReportMs = 10'000;
inline constexpr std::uint64_t kReportMs = 60'000;
inline constexpr std::uint64_t kReportCapMs = 60'000;
// How long the sender's start waits at most for the main window's page.
inline constexpr std::chrono::milliseconds kSenderStartWait{10'000};

// With the database opened, marks the sender's deferred build as still to come, so
// that events wait for it (up to 50) instead of being dropped. Called on the thread
// that starts the session thread, before it starts.
void await_analytics_sender(AnalyticsService& service, bool database_ready);

// Beside the first ticks: with the database opened, the sender is made under
// `switch_lock`, which is taken even when a holder broke it, once the shell says the
// main window's page has settled (kSenderStartWait at most). The result is dropped.
// Then the deferred build is no longer awaited: events held for it wait on under the
// readiness allowance of the new sender, or are dropped when none was built.
void analytics_session_start(AnalyticsService& service, bool database_ready);

// One tick without its pause: the probe, the decisions under the state lock, then
// the session event and the enqueues. An exception ends this tick only.
void analytics_session_tick(AnalyticsService& service);

// The thread body: a one-second pause and a tick, from the start on, until `stop` is
// asked for (the product's never is). The start runs beside the ticks on a thread of
// its own: the sender's build waits seconds for the main page, and the window's time
// in front counts meanwhile. Returns once the start has ended too.
void analytics_session_loop(std::shared_ptr<AnalyticsService> service, bool database_ready,
                            std::stop_token stop = {});

// await_analytics_sender, then the loop on a detached thread of default stack size;
// the error says why the system could not make the thread.
Status start_analytics_session_thread(std::shared_ptr<AnalyticsService> service, bool database_ready);

}  // namespace vornu::analytics
