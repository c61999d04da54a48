// The session thread's start and its ticks, one at a time on a settable clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <stop_token>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "analytics/event_queue.h"
#include "analytics/front_end_events.h"
#include "analytics/sender_titles.h"
#include "analytics/session_thread.h"
#include "analytics_fixture.h"

namespace vornu::analytics {
namespace {

using namespace std::chrono_literals;
using testing_support::AnalyticsFixture;

struct SentEvent {
  std::string name;
  json::Json params;
};

class SessionTickTest : public AnalyticsFixture {
 protected:
  void SetUp() override {
    AnalyticsFixture::SetUp();
    shell::HeadlessShell::Observers observers;
    // Where the session event falls among the sender's scripts: a job posted when it
    // is emitted runs after every script evaluated before it.
    observers.page_message = [this](const std::string& label, const json::OrderedJson& message) {
      if (label != "main" || message.value("event", "") != "vornu://analytics-session") return;
      shell_->post([this] {
        std::lock_guard lock(mutex_);
        session_marks_.push_back(shell_->evaluated_scripts("analytics-sender").size());
      });
    };
    shell_->set_observers(observers);
    start_loop();
    open_window("main");
    open_window("quick-add");
    open_window("analytics-sender", false);
    probe_->set_foreground("main");
    switch_on();
    sender_ready();
  }

  // As before a start: no sender window, none being made ready.
  void take_the_sender_away() {
    ASSERT_TRUE(shell_->window("analytics-sender")->destroy());
    drain();
    with_state([](AnalyticsState& s) {
      s.sender_ready = false;
      s.sender_started_at.reset();
    });
  }

  // One tick `after` the clock's last reading.
  void tick(std::chrono::milliseconds after = 1000ms) {
    clock_->advance(after);
    analytics_session_tick(*service_);
    drain();
    (void)sent_since_last();
  }

  // The sender's new scripts, each recorded in outputs_ after the session events
  // emitted before it.
  std::vector<SentEvent> sent_since_last() {
    static const std::string prefix = "window.__vornuDeliver && window.__vornuDeliver(";
    const auto scripts = shell_->evaluated_scripts("analytics-sender");
    std::lock_guard lock(mutex_);
    std::vector<SentEvent> out;
    for (std::size_t i = seen_; i <= scripts.size(); ++i) {
      for (auto mark : session_marks_) {
        if (mark == i) outputs_.push_back("session");
      }
      if (i == scripts.size()) break;
      auto envelope = json::Json::parse(scripts[i].substr(prefix.size(), scripts[i].size() - prefix.size() - 2));
      out.push_back({envelope["name"], envelope["params"]});
      outputs_.push_back(out.back().name);
      all_.push_back(out.back());
    }
    std::erase_if(session_marks_, [&](std::size_t mark) { return mark <= scripts.size(); });
    seen_ = scripts.size();
    return out;
  }

  // The outputs since the last call, in order ("session" and event names).
  std::vector<std::string> outputs() {
    std::lock_guard lock(mutex_);
    return std::exchange(outputs_, {});
  }
  std::vector<SentEvent> sent() { return std::exchange(all_, {}); }

  // The last tick was just now, in the foreground.
  void in_foreground_since_last_tick() {
    with_state([this](AnalyticsState& s) {
      s.last_tick_at = clock_->monotonic();
      s.last_foreground_at = clock_->monotonic();
      s.was_foreground = true;
    });
  }

  std::mutex mutex_;
  std::vector<std::string> outputs_;
  std::vector<std::size_t> session_marks_;
  std::vector<SentEvent> all_;
  std::size_t seen_ = 0;
};

TEST_F(SessionTickTest, MoreThan1800sAwayStartsASessionThatMainHearsOfAndKeepsTheUnsentTime) {
  clock_->advance(1800s);
  in_foreground_since_last_tick();
  with_state([this](AnalyticsState& s) { s.last_foreground_at = clock_->monotonic() - 1800s; });
  tick(0ms);
  EXPECT_TRUE(outputs().empty()) << "exactly 1800 s keeps the session";

  probe_->set_foreground("quick-add");
  with_state([this](AnalyticsState& s) {
    s.last_foreground_at = clock_->monotonic() - 1800s - 1ms;
    s.last_tick_at = clock_->monotonic();
    s.was_foreground = false;
    s.unsent_active_ms = 500;
    s.session_foreground_ms = 7000;
    s.app_active_sent = s.workspace_ready_sent = s.first_active_time_sent = true;
  });
  tick(0ms);
  EXPECT_EQ(outputs(), std::vector<std::string>{"session"});
  with_state([](AnalyticsState& s) {
    EXPECT_FALSE(s.app_active_sent || s.workspace_ready_sent || s.first_active_time_sent);
    EXPECT_EQ(s.session_foreground_ms, 0u);
    EXPECT_EQ(s.unsent_active_ms, 500u);
  });
}

TEST_F(SessionTickTest, AStretchOf2000msIsCountedAndOneOf2001IsNotAndReportsTheUnsentTime) {
  in_foreground_since_last_tick();
  tick(2000ms);
  with_state([](AnalyticsState& s) {
    EXPECT_EQ(s.session_foreground_ms, 2000u);
    EXPECT_EQ(s.unsent_active_ms, 2000u);
  });
  EXPECT_TRUE(outputs().empty());
  tick(2001ms);
  EXPECT_EQ(outputs(), std::vector<std::string>{"vrn_active_time"});
  EXPECT_EQ(sent().at(0).params["active_ms"], 2000);
  with_state([](AnalyticsState& s) {
    EXPECT_EQ(s.session_foreground_ms, 2000u);
    EXPECT_EQ(s.unsent_active_ms, 0u);
  });
}

TEST_F(SessionTickTest, AppActiveComesOnceAt10sOfForegroundUnlessAnInteractionSentItAndAgainAfterALateReady) {
  in_foreground_since_last_tick();
  with_state([](AnalyticsState& s) { s.session_foreground_ms = s.unsent_active_ms = 9000; });
  tick(999ms);
  EXPECT_TRUE(outputs().empty());
  tick(1ms);
  EXPECT_EQ(outputs(), (std::vector<std::string>{"vrn_app_active", "vrn_active_time"}));
  const auto first = sent();
  EXPECT_EQ(first.at(0).params["activation_reason"], "foreground_10s");
  EXPECT_EQ(first.at(0).params["surface"], "main");
  EXPECT_EQ(first.at(1).params["active_ms"], 10000);
  tick();
  EXPECT_TRUE(outputs().empty());

  // A late ready clears the session's flag: the next foreground tick sends it again.
  with_state([](AnalyticsState& s) {
    s.isolation_verified = true;
    s.sender_ready = false;
    s.sender_started_at.reset();
  });
  ASSERT_TRUE(shell_->call_on_main([this] { on_sender_title_changed(*service_, std::string(32, 'A'), "vrn-ready"); }));
  drain();
  (void)sent_since_last();
  (void)outputs();
  tick();
  EXPECT_EQ(outputs(), std::vector<std::string>{"vrn_app_active"});

  // SentEvent first by an interaction in a new session: the thread sends none.
  with_state([](AnalyticsState& s) {
    s.app_active_sent = true;
    s.session_foreground_ms = 20000;
  });
  tick();
  EXPECT_TRUE(outputs().empty());
}

TEST_F(SessionTickTest, UnsentTimeIsReportedAt10sFirstThenEveryMinuteCappedAt60s) {
  in_foreground_since_last_tick();
  with_state([](AnalyticsState& s) { s.unsent_active_ms = 9000; });
  tick(999ms);
  EXPECT_TRUE(outputs().empty()) << "9999";
  tick(1ms);
  EXPECT_EQ(sent().at(0).params["active_ms"], 10000);
  (void)outputs();
  with_state([](AnalyticsState& s) { s.unsent_active_ms = 59000; });
  tick(999ms);
  EXPECT_TRUE(outputs().empty()) << "59999";
  tick(2000ms);
  const auto capped = sent();
  ASSERT_EQ(capped.size(), 1u);
  EXPECT_EQ(capped[0].params["active_ms"], 60000) << "61999 sends the cap";
  EXPECT_EQ(with_state([](AnalyticsState& s) { return s.unsent_active_ms; }), 0u);
}

TEST_F(SessionTickTest, LeavingTheForegroundReportsWhatIsUnsentAsBackground) {
  in_foreground_since_last_tick();
  with_state([](AnalyticsState& s) { s.unsent_active_ms = 4000; });
  probe_->set_foreground(std::nullopt);
  tick();
  const auto left = sent();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].params["active_ms"], 4000);
  EXPECT_EQ(left[0].params["lifecycle_state"], "background");
  EXPECT_EQ(left[0].params["surface"], "main");
  EXPECT_TRUE(with_state([](AnalyticsState& s) { return s.first_active_time_sent; }));
  (void)outputs();

  with_state([](AnalyticsState& s) {
    s.was_foreground = true;
    s.first_active_time_sent = false;
  });
  tick();
  EXPECT_TRUE(outputs().empty()) << "nothing unsent: nothing sent";
  EXPECT_FALSE(with_state([](AnalyticsState& s) { return s.first_active_time_sent; }));
}

TEST_F(SessionTickTest, QuickAddInFrontAloneGivesTheSurfaceQuickAdd) {
  ASSERT_TRUE(shell_->window("main")->hide());
  drain();
  probe_->set_foreground("quick-add");
  in_foreground_since_last_tick();
  with_state([](AnalyticsState& s) { s.unsent_active_ms = 9000; });
  tick();
  const auto events = sent();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].params["surface"], "quick_add");
}

TEST_F(SessionTickTest, ATickLongAfterTheLastStartsASessionAndReportsWhatWasLeftAfterIt) {
  in_foreground_since_last_tick();
  with_state([](AnalyticsState& s) { s.unsent_active_ms = 3000; });
  tick(1801s);
  EXPECT_EQ(outputs(), (std::vector<std::string>{"session", "vrn_active_time"}));
  EXPECT_EQ(sent().at(0).params["active_ms"], 3000);
  EXPECT_EQ(with_state([](AnalyticsState& s) { return s.session_foreground_ms; }), 0u);
}

TEST_F(SessionTickTest, WhileOffATickOnlyMovesItsInstant) {
  with_state([this](AnalyticsState& s) {
    s.persisted.enabled = false;
    s.was_foreground = true;
    s.unsent_active_ms = 50000;
    s.sender_ready = false;
    s.sender_started_at = clock_->monotonic();
    s.pending_events.push_back(AnalyticsEvent{});
  });
  tick(1801s);
  EXPECT_TRUE(outputs().empty());
  with_state([this](AnalyticsState& s) {
    EXPECT_EQ(s.last_tick_at, clock_->monotonic());
    EXPECT_NE(s.last_foreground_at, clock_->monotonic());
    EXPECT_EQ(s.unsent_active_ms, 50000u);
    EXPECT_EQ(s.pending_events.size(), 1u);
    EXPECT_TRUE(s.was_foreground);
  });
}

TEST_F(SessionTickTest, HeldEventsLastTheAllowanceAndEveryLaterTickDropsThem) {
  sender_started_now();
  probe_->set_foreground(std::nullopt);
  auto hold = [this] {
    enqueue_native_event(*service_, std::nullopt, "vrn_app_active", json::Json{{"activation_reason", "interaction"}},
                         "main");
  };
  hold();
  tick(10s);
  EXPECT_EQ(with_state([](AnalyticsState& s) { return s.pending_events.size(); }), 1u);
  tick(1ms);
  EXPECT_EQ(with_state([](AnalyticsState& s) { return s.pending_events.size(); }), 0u);
  with_state([](AnalyticsState& s) { s.pending_events.push_back(AnalyticsEvent{}); });
  tick();
  EXPECT_EQ(with_state([](AnalyticsState& s) { return s.pending_events.size(); }), 0u);
  EXPECT_TRUE(with_state([](AnalyticsState& s) { return s.sender_started_at.has_value(); }));
}

TEST_F(SessionTickTest, AClockGoingBackCountsNothing) {
  in_foreground_since_last_tick();
  with_state([this](AnalyticsState& s) { s.last_tick_at = clock_->monotonic() + 5s; });
  tick(0ms);
  with_state([](AnalyticsState& s) {
    EXPECT_EQ(s.session_foreground_ms, 0u);
    EXPECT_EQ(s.unsent_active_ms, 0u);
  });
  EXPECT_TRUE(outputs().empty());
}

class ThrowingProbe final : public ForegroundProbe {
 public:
  Result<bool> is_foreground(const std::string&) override {
    if (throws) throw std::runtime_error("probe failed");
    return true;
  }
  bool throws = true;
};

TEST_F(SessionTickTest, ABrokenLockOrAThrowingProbeEndsTheTickAndTheNextStillRuns) {
  auto probe = std::make_shared<ThrowingProbe>();
  AnalyticsHost host = host_;
  host.foreground = probe;
  service_ = new_analytics_service(host);
  switch_on();
  sender_ready();
  in_foreground_since_last_tick();
  const Instant before = with_state([](AnalyticsState& s) { return s.last_tick_at; });
  // On the main loop the probe's exception reaches the tick itself.
  clock_->advance(1000ms);
  ASSERT_TRUE(shell_->call_on_main([this] { analytics_session_tick(*service_); }));
  EXPECT_EQ(with_state([](AnalyticsState& s) { return s.last_tick_at; }), before);

  probe->throws = false;
  ASSERT_TRUE(shell_->call_on_main([this] { analytics_session_tick(*service_); }));
  EXPECT_EQ(with_state([](AnalyticsState& s) { return s.unsent_active_ms; }), 1000u);

  break_state_lock();
  clock_->advance(1000ms);
  analytics_session_tick(*service_);
  drain();
  EXPECT_TRUE(sent_since_last().empty());
}

// --- The start ------------------------------------------------------------------------

TEST_F(SessionTickTest, TheStartBuildsTheSenderOnlyWithTheDatabaseAndDespiteABrokenSwitchLock) {
  ASSERT_TRUE(shell_->window("analytics-sender")->destroy());
  drain();
  // The sender is made only after the main window's page has settled.
  std::vector<std::pair<std::string, bool>> waits;  // label, whether a sender existed then
  shell::HeadlessShell::Observers observers;
  observers.page_settled_wait = [&](const std::string& label) {
    waits.emplace_back(label, shell_->window("analytics-sender") != nullptr);
  };
  shell_->set_observers(observers);
  analytics_session_start(*service_, /*database_ready=*/false);
  EXPECT_EQ(shell_->window("analytics-sender"), nullptr);

  {
    auto guard = service_->switch_lock.lock();
    guard->break_lock();
  }
  analytics_session_start(*service_, true);
  EXPECT_NE(shell_->window("analytics-sender"), nullptr);
  EXPECT_TRUE(service_->switch_lock.is_broken());
  EXPECT_EQ(waits, (std::vector<std::pair<std::string, bool>>{{"main", false}}));
}

// The product's own order: the session thread is started, the main page loads and
// reports its workspace while the sender's build still waits for the page to settle,
// the start-up pass reports too, and only then is the sender built and made ready.
// What arrived before the build goes out once the sender is ready, and the
// workspace report counts as sent only then.
TEST_F(SessionTickTest, EventsBeforeTheDeferredSenderBuildWaitForIt) {
  ASSERT_NO_FATAL_FAILURE(take_the_sender_away());
  std::vector<std::size_t> held_at_build;
  shell::HeadlessShell::Observers observers;
  observers.page_settled_wait = [&](const std::string&) {
    // Meanwhile the page and the start-up pass report.
    ASSERT_TRUE(analytics_track(*service_, "main", "vrn_workspace_ready",
                                json::Json{{"data_source", "cache"}, {"account_state", "some"}}).has_value());
    ASSERT_TRUE(analytics_track(*service_, "main", "vrn_workspace_ready",
                                json::Json{{"data_source", "cache"}, {"account_state", "some"}}).has_value());
    enqueue_native_event(*service_, std::nullopt, "vrn_update_check",
                         json::Json{{"trigger", "automatic"}, {"result", "up_to_date"}, {"error_code", "none"}}, "settings");
    clock_->advance(30s);  // longer than the allowance: the wait is for the build
    held_at_build.push_back(with_state([](AnalyticsState& s) { return s.pending_events.size(); }));
  };
  shell_->set_observers(observers);

  await_analytics_sender(*service_, true);
  analytics_session_start(*service_, true);
  ASSERT_EQ(held_at_build, (std::vector<std::size_t>{2}));
  ASSERT_NE(shell_->window("analytics-sender"), nullptr);
  EXPECT_TRUE(with_state([](AnalyticsState& s) { return s.workspace_ready_sent && !s.sender_awaited; }));

  // The allowance now counts from the build.
  clock_->advance(7s);
  tick();
  ASSERT_EQ(with_state([](AnalyticsState& s) { return s.pending_events.size(); }), 2u);
  const std::string epoch = with_state([](AnalyticsState& s) { return *s.persisted.epoch; });
  for (const char* title : {"vrn-isolation-ok", "vrn-ready"}) on_sender_title_changed(*service_, epoch, title);
  drain();
  std::vector<std::string> names;
  for (const auto& e : sent_since_last()) names.push_back(e.name);
  EXPECT_NE(std::find(names.begin(), names.end(), "vrn_workspace_ready"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "vrn_update_check"), names.end());
  EXPECT_EQ(std::count(names.begin(), names.end(), "vrn_workspace_ready"), 1);
}

// Without a sender to build (no database, or analytics off when the page settled)
// nothing waits: the held events go and a later workspace report may still be sent.
TEST_F(SessionTickTest, WithoutADeferredBuildNothingWaitsAndTheWorkspaceReportIsNotSpent) {
  ASSERT_NO_FATAL_FAILURE(take_the_sender_away());
  const json::Json ready{{"data_source", "cache"}, {"account_state", "some"}};
  ASSERT_TRUE(analytics_track(*service_, "main", "vrn_workspace_ready", ready).has_value());
  EXPECT_FALSE(with_state([](AnalyticsState& s) { return s.workspace_ready_sent; }))
      << "dropped for want of a sender, so not spent";

  await_analytics_sender(*service_, true);
  ASSERT_TRUE(analytics_track(*service_, "main", "vrn_workspace_ready", ready).has_value());
  with_state([](AnalyticsState& s) {
    EXPECT_EQ(s.pending_events.size(), 1u);
    s.persisted.enabled = false;  // switched off before the page settled: no build
  });
  analytics_session_start(*service_, true);
  EXPECT_EQ(shell_->window("analytics-sender"), nullptr);
  with_state([](AnalyticsState& s) {
    EXPECT_TRUE(s.pending_events.empty());
    EXPECT_FALSE(s.sender_awaited);
  });
}

// The thread as the product runs it: while the sender's build still waits for the
// main page to settle (seconds at every start), the window is already in front and its
// time counts, and what is held for the sender meanwhile says it happened in the
// foreground.
TEST_F(SessionTickTest, ForegroundTimeCountsFromTheStartWhileTheSendersBuildWaits) {
  ASSERT_NO_FATAL_FAILURE(take_the_sender_away());
  with_state([this](AnalyticsState& s) {
    s.was_foreground = false;
    s.session_foreground_ms = 0;
    s.unsent_active_ms = 0;
    s.last_tick_at = clock_->monotonic();
    s.last_foreground_at = clock_->monotonic();
  });
  std::uint64_t counted_while_waiting = 0;
  std::string held_state;
  shell::HeadlessShell::Observers observers;
  observers.page_settled_wait = [&](const std::string&) {
    // The page takes its time; each real second is a second on the service's clock.
    for (int i = 0; i < 60 && counted_while_waiting < 2000; ++i) {
      std::this_thread::sleep_for(100ms);
      if (i % 10 == 9) clock_->advance(1000ms);
      counted_while_waiting = with_state([](AnalyticsState& s) { return s.session_foreground_ms; });
    }
    enqueue_native_event(*service_, std::nullopt, "vrn_update_check",
                         json::Json{{"trigger", "automatic"}, {"result", "up_to_date"}, {"error_code", "none"}},
                         "settings");
    held_state = with_state([](AnalyticsState& s) {
      return s.pending_events.empty() ? std::string("none held")
                                      : s.pending_events.back().params["lifecycle_state"].get<std::string>();
    });
  };
  shell_->set_observers(observers);
  {
    std::stop_source stop;
    await_analytics_sender(*service_, true);
    std::jthread loop([this, token = stop.get_token()] { analytics_session_loop(service_, true, token); });
    // The loop ends once the build is done and the stop is asked for.
    while (with_state([](AnalyticsState& s) { return s.sender_awaited; })) std::this_thread::sleep_for(50ms);
    stop.request_stop();
  }
  EXPECT_GE(counted_while_waiting, 2000u);
  EXPECT_EQ(held_state, "foreground");
}

}  // namespace
}  // namespace vornu::analytics
