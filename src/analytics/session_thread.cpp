#include "analytics/session_thread.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "analytics/event_queue.h"
#include "analytics/sender_window.h"
#include "analytics/window_interaction.h"
#include "common/window_labels.h"
#include "shell/shell.h"

namespace vornu::analytics {

namespace {

std::uint64_t whole_ms_between(Instant from, Instant to) {
  if (to <= from) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

void run_tick(AnalyticsService& service) {
  bool foreground = false;
  bool quick_add_in_front = false;
  if (window_in_foreground(service, std::string(kMainWindowLabel))) {
    foreground = true;
  } else if (window_in_foreground(service, std::string(kQuickAddWindowLabel))) {
    foreground = true;
    quick_add_in_front = true;
  }

  bool session_due = false;
  bool active_due = false;
  std::uint64_t report_ms = 0;
  {
    auto guard = service.state_lock.lock();
    if (!guard) return;
    AnalyticsState& state = service.state;
    const Instant now = service.now();
    const std::uint64_t elapsed_ms = whole_ms_between(state.last_tick_at, now);
    state.last_tick_at = now;
    if (!state.persisted.enabled) return;

    if (foreground) {
      const auto away = now > state.last_foreground_at ? now - state.last_foreground_at : Instant::duration::zero();
      if (away > kSessionGap) {
        state.app_active_sent = false;
        state.workspace_ready_sent = false;
        state.first_active_time_sent = false;
        state.session_foreground_ms = 0;
        session_due = true;
      }
      state.last_foreground_at = now;
      if (state.was_foreground && elapsed_ms <= static_cast<std::uint64_t>(kTickCountingLimit.count())) {
        state.session_foreground_ms += elapsed_ms;
        state.unsent_active_ms += elapsed_ms;
      }
      if (!state.app_active_sent && state.session_foreground_ms >= kActivationMs) {
        state.app_active_sent = true;
        active_due = true;
      }
    }

    const std::uint64_t unsent = state.unsent_active_ms;
    const bool report = (!state.first_active_time_sent && unsent >= kFirstReportMs) ||
                        (state.first_active_time_sent && unsent >= kReportMs) ||
                        (!foreground && state.was_foreground) ||
                        elapsed_ms > static_cast<std::uint64_t>(kTickCountingLimit.count());
    if (report) {
      state.unsent_active_ms = 0;
      if (unsent > 0) {
        state.first_active_time_sent = true;
        report_ms = std::min(unsent, kReportCapMs);
      }
    }
    state.was_foreground = foreground;

    if (!state.sender_ready && state.sender_started_at &&
        service.now() - *state.sender_started_at > kSenderReadyAllowance) {
      state.pending_events.clear();
    }
  }

  const std::string surface = quick_add_in_front ? "quick_add" : "main";
  if (session_due && service.host().shell != nullptr) {
    (void)service.host().shell->emit_to(std::string(kMainWindowLabel), kSessionEvent, json::OrderedJson(nullptr));
  }
  if (active_due) {
    enqueue_native_event(service, std::nullopt, "vrn_app_active", json::Json{{"activation_reason", "foreground_10s"}},
                         surface);
  }
  if (report_ms > 0) {
    enqueue_native_event(service, std::nullopt, "vrn_active_time", json::Json{{"active_ms", report_ms}}, surface);
  }
}

}  // namespace

void await_analytics_sender(AnalyticsService& service, bool database_ready) {
  if (!database_ready) return;
  auto guard = service.state_lock.lock();
  if (!guard) return;
  service.state.sender_awaited = true;
}

void analytics_session_start(AnalyticsService& service, bool database_ready) {
  if (!database_ready) return;
  // The sender's web view brings a web and a network process of its own, and making
  // it takes the main thread a few tenths of a second: all of it waits until the main
  // window has drawn its page. Its events wait in the queue meanwhile.
  if (service.host().shell != nullptr) {
    service.host().shell->wait_for_page_settled(std::string(kMainWindowLabel), kSenderStartWait);
  }
  {
    auto held = service.switch_lock.lock_ignoring_break();
    (void)ensure_analytics_sender(service);
  }
  // From here the wait is the readiness allowance, counted from the build; without a
  // build (analytics off, no measurement id, a failure) nothing will take the events.
  auto guard = service.state_lock.lock();
  if (!guard) return;
  AnalyticsState& state = service.state;
  if (!state.sender_awaited) return;
  state.sender_awaited = false;
  if (!state.sender_ready && !state.sender_started_at) state.pending_events.clear();
}

void analytics_session_tick(AnalyticsService& service) {
  // An exception leaving a detached thread would end the process; it ends this tick.
  // One thrown while the state lock is held breaks that lock, so later ticks do nothing.
  try {
    run_tick(service);
  } catch (...) {
  }
}

void analytics_session_loop(std::shared_ptr<AnalyticsService> service, bool database_ready, std::stop_token stop) {
  auto run_start = [service, database_ready] {
    try {
      analytics_session_start(*service, database_ready);
    } catch (...) {
    }
  };
  std::jthread start;
  try {
    start = std::jthread(run_start);
  } catch (const std::system_error&) {
    run_start();  // without a thread of its own the ticks wait for it, as they once did
  }
  std::mutex pause_mutex;
  std::condition_variable_any pause;
  while (!stop.stop_requested()) {
    {
      std::unique_lock lock(pause_mutex);
      (void)pause.wait_for(lock, stop, std::chrono::seconds(1), [] { return false; });
    }
    if (stop.stop_requested()) break;
    analytics_session_tick(*service);
  }
}

Status start_analytics_session_thread(std::shared_ptr<AnalyticsService> service, bool database_ready) {
  // Before the thread runs: what the page and the start-up pass report from now on
  // waits for the sender that the thread builds.
  await_analytics_sender(*service, database_ready);
  try {
    std::thread([service = std::move(service), database_ready] { analytics_session_loop(service, database_ready); })
        .detach();
  } catch (const std::system_error& error) {
    return fail(std::string(error.what()));
  }
  return {};
}

}  // namespace vornu::analytics
