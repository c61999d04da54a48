/*
 * Exercises the path of an analytics event from enqueue_native_event through the gates to the
 * sender window, or into pending_events while the sender is still starting. Tests set the stage
 * with switch_on for an epoch and then sender_started_now, where events are held, or sender_ready,
 * where they are delivered. Delivery needs a window labelled analytics-sender and a running loop,
 * so those tests call start_loop and open_window first and drain before reading the scripts. The
 * outcome is read back through with_state as the pending count, the attempted counter and the
 * recent names.
 */
#include "analytics/event_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analytics_fixture.h"

namespace vornu::analytics {
namespace {

using testing_support::AnalyticsFixture;

const std::string kEventQueueEpoch = std::string(32, 'A');
const json::Json kLaunch = {{"launch_mode", "interactive"}};

class EventQueueTest : public AnalyticsFixture {
 protected:
  std::size_t pending() {
    return with_state([](AnalyticsState& s) { return s.pending_events.size(); });
  }
  std::uint64_t attempted() {
    return with_state([](AnalyticsState& s) { return s.attempted; });
  }
  // The names are copied into a vector inside with_state, so a test compares a snapshot and not
  // the shared container.
  std::vector<std::string> recent() {
    return with_state([](AnalyticsState& s) { return std::vector<std::string>(s.recent_events.begin(), s.recent_events.end()); });
  }
  // A null epoch means the caller names none, so the event is not compared with the current one;
  // Gates covers the case where an epoch is passed.
  void enqueue(const std::optional<std::string>& epoch = std::nullopt, std::string_view surface = "main",
               std::string_view name = "vrn_app_launch", const json::Json& params = kLaunch) {
    enqueue_native_event(*service_, epoch, name, params, surface);
  }
};

TEST_F(EventQueueTest, EnvelopeAndDeliveryScript) {
  // The members are listed out of order on purpose: launch_mode comes first here, but the envelope
  // below has app_platform first because json::Json writes its keys sorted. The exact string
  // comparison relies on that order.
  AnalyticsEvent event{kEventQueueEpoch, "vrn_app_launch",
                       json::Json{{"launch_mode", "interactive"}, {"schema_version", 1}, {"surface", "system"},
                                  {"app_platform", "windows"}, {"app_version", "0.1.48"},
                                  {"lifecycle_state", "background"}, {"release_channel", "stable"},
                                  {"ui_language", "zh"}}};
  const std::string envelope =
      R"({"name":"vrn_app_launch","params":{"app_platform":"windows","app_version":"0.1.48","launch_mode":"interactive","lifecycle_state":"background","release_channel":"stable","schema_version":1,"surface":"system","ui_language":"zh"}})";
  EXPECT_EQ(write_analytics_event_json(event), envelope);
  EXPECT_EQ(analytics_delivery_script(event), "window.__vornuDeliver && window.__vornuDeliver(" + envelope + ");");
}

TEST_F(EventQueueTest, CommonParamsReplaceMembersOfTheSameName) {
  json::Json params = {{"a", 1}, {"surface", "x"}};
  // A common parameter wins over the caller's: surface goes from "x" to "main", b is added, and a,
  // which has no common counterpart, stays 1.
  insert_common_params(params, {{"surface", json::Json("main")}, {"b", json::Json(2)}});
  EXPECT_EQ(params, (json::Json{{"a", 1}, {"b", 2}, {"surface", "main"}}));
}

// app_platform names the platform this build runs on.
TEST_F(EventQueueTest, DeliversAtOnceWithTheSevenCommonParameters) {
  start_loop();
  open_window("analytics-sender", false);
  switch_on(kEventQueueEpoch);
  sender_ready();
  // ui_language ends up in the script, so it is fixed here before the event is enqueued; otherwise
  // the exact comparison below would depend on the fixture's initial value.
  with_state([](AnalyticsState& s) {
    s.ui_language = "zh";
    return 0;
  });
  enqueue(std::nullopt, "system");
  drain();
  const auto scripts = shell_->evaluated_scripts("analytics-sender");
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0],
            R"(window.__vornuDeliver && window.__vornuDeliver({"name":"vrn_app_launch","params":{"app_platform":"linux","app_version":"0.1.48","launch_mode":"interactive","lifecycle_state":"background","release_channel":"stable","schema_version":1,"surface":"system","ui_language":"zh"}});)");
  EXPECT_EQ(attempted(), 1u);
  EXPECT_EQ(recent(), std::vector<std::string>{"vrn_app_launch"});

  // lifecycle_state follows was_foreground at the time of the event: the first event said
  // background, and with the flag set the second says foreground.
  with_state([](AnalyticsState& s) {
    s.was_foreground = true;
    return 0;
  });
  enqueue();
  drain();
  ASSERT_EQ(shell_->evaluated_scripts("analytics-sender").size(), 2u);
  EXPECT_NE(shell_->evaluated_scripts("analytics-sender")[1].find(R"("lifecycle_state":"foreground")"),
            std::string::npos);
}

// One case of the Gates table. arrange changes the state after a first event is already held, and
// held tells whether the second event joins it.
struct GateRow {
  const char* what;
  std::function<void(AnalyticsState&)> arrange;
  std::optional<std::string> epoch;
  std::string surface;
  std::string name;
  json::Json params;
  bool held;
};

TEST_F(EventQueueTest, Gates) {
  // The first two rows pass and each later row breaks one condition. Being enabled and having an
  // epoch are separate conditions, and surfaces are spelled with an underscore, so quick_add
  // passes while quick-add is refused.
  const std::vector<GateRow> rows = {
      {"accepted and held", [](AnalyticsState&) {}, std::nullopt, "main", "vrn_app_launch", kLaunch, true},
      {"the caller's epoch is current", [](AnalyticsState&) {}, kEventQueueEpoch, "quick_add", "vrn_app_launch", kLaunch, true},
      {"analytics off",
       [](AnalyticsState& s) { s.persisted.enabled = false; },
       std::nullopt, "main", "vrn_app_launch", kLaunch, false},
      {"switched on but no epoch",
       [](AnalyticsState& s) { s.persisted.epoch.reset(); },
       std::nullopt, "main", "vrn_app_launch", kLaunch, false},
      {"sender failed",
       [](AnalyticsState& s) { s.sender_failed = true; },
       std::nullopt, "main", "vrn_app_launch", kLaunch, false},
      {"a stale epoch", [](AnalyticsState&) {}, std::string(32, 'B'), "main", "vrn_app_launch", kLaunch, false},
      {"a surface with a hyphen", [](AnalyticsState&) {}, std::nullopt, "quick-add", "vrn_app_launch", kLaunch, false},
      {"an unknown surface", [](AnalyticsState&) {}, std::nullopt, "window", "vrn_app_launch", kLaunch, false},
      {"the schema refuses it", [](AnalyticsState&) {}, std::nullopt, "main", "vrn_app_launch",
       json::Json{{"launch_mode", "sideways"}}, false},
  };
  for (const auto& row : rows) {
    // SetUp runs again so that a row starts afresh: without it, enabled = false or a second held
    // event would carry over and break the check for one pending event below.
    SetUp();
    switch_on(kEventQueueEpoch);
    sender_started_now();
    // One event already held: a refused event must leave it alone.
    enqueue();
    ASSERT_EQ(pending(), 1u);
    with_state([&](AnalyticsState& s) {
      row.arrange(s);
      return 0;
    });
    enqueue_native_event(*service_, row.epoch, row.name, row.params, row.surface);
    EXPECT_EQ(pending(), row.held ? 2u : 1u) << row.what;
  }
}

TEST_F(EventQueueTest, ABrokenLockDropsTheEvent) {
  switch_on(kEventQueueEpoch);
  sender_started_now();
  break_state_lock();
  enqueue();  // must neither block nor crash
  EXPECT_TRUE(service_->state_lock.is_broken());
}

TEST_F(EventQueueTest, HoldsFiftyEventsAndTheFiftyFirstEmptiesTheQueue) {
  switch_on(kEventQueueEpoch);
  sender_started_now();
  for (int i = 0; i < 50; ++i) enqueue();
  EXPECT_EQ(pending(), 50u);
  // The overflowing event is not kept either: the count goes from 50 to 0, not to 1. The queue
  // stays usable, so the next event brings it to 1.
  enqueue();
  EXPECT_EQ(pending(), 0u);
  enqueue();
  EXPECT_EQ(pending(), 1u);
}

TEST_F(EventQueueTest, HoldsForTenSecondsAfterTheSenderStarted) {
  switch_on(kEventQueueEpoch);
  sender_started_now();
  // The limit is inclusive: at exactly 10,000 ms an event is still held. At 10,001 ms the new
  // event is dropped and the one already held goes with it, hence 0 and not 1.
  clock_->advance_monotonic(std::chrono::milliseconds(10'000));
  enqueue();
  EXPECT_EQ(pending(), 1u);
  clock_->advance_monotonic(std::chrono::milliseconds(1));
  enqueue();
  EXPECT_EQ(pending(), 0u);
}

TEST_F(EventQueueTest, WithoutASenderEveryEventIsDropped) {
  switch_on(kEventQueueEpoch);
  // Analytics is on, but neither sender_started_now nor sender_ready was called, so there is no
  // start to wait for and the event is not held.
  enqueue();
  EXPECT_EQ(pending(), 0u);
  EXPECT_EQ(attempted(), 0u);
}

TEST_F(EventQueueTest, TwentyFiveDeliveriesKeepTheLastTwentyNames) {
  start_loop();
  open_window("analytics-sender", false);
  switch_on(kEventQueueEpoch);
  sender_ready();
  std::vector<std::string> names;
  for (int i = 1; i <= 25; ++i) {
    const std::string name = i % 2 ? "vrn_app_launch" : "vrn_first_seen";
    // The parameters alternate with the name because the schema check would refuse an event whose
    // parameters belong to another one.
    const json::Json params = i % 2 ? kLaunch : json::Json{{"baseline_kind", "unknown"}};
    enqueue(std::nullopt, "system", name, params);
    names.push_back(name);
  }
  drain();
  EXPECT_EQ(attempted(), 25u);
  // The oldest five names fall out, leaving events 6 to 25, so the list starts with vrn_first_seen
  // and ends with vrn_app_launch. The attempted counter is not capped and reaches 25.
  EXPECT_EQ(recent(), std::vector<std::string>(names.begin() + 5, names.end()));
  EXPECT_EQ(shell_->evaluated_scripts("analytics-sender").size(), 25u);
}

TEST_F(EventQueueTest, AMissingSenderWindowCountsNothing) {
  switch_on(kEventQueueEpoch);
  // The sender counts as ready although no window was opened, so the event passes the gates and
  // fails only at delivery, before attempted or recent_events change.
  sender_ready();
  enqueue();
  EXPECT_EQ(attempted(), 0u);
  EXPECT_TRUE(recent().empty());
}

TEST_F(EventQueueTest, AnEvaluationTheShellRefusesCountsNothing) {
  start_loop();
  open_window("analytics-sender", false);
  switch_on(kEventQueueEpoch);
  sender_ready();
  enqueue();
  drain();
  // One successful delivery sets the baseline, so the later checks for 1 show that the refused one
  // added nothing.
  ASSERT_EQ(attempted(), 1u);
  // The main loop ends: the window is still registered, but nothing posted runs any more.
  shell_->exit(0);
  shell_->join();
  started_ = false;
  enqueue();
  EXPECT_EQ(attempted(), 1u);
  EXPECT_EQ(recent().size(), 1u);
}

TEST_F(EventQueueTest, AStaleEpochAtDeliveryIsDropped) {
  start_loop();
  open_window("analytics-sender", false);
  switch_on(kEventQueueEpoch);
  sender_ready();
  // Enqueued under one consent, delivered after it was switched off and on again.
  AnalyticsEvent event{kEventQueueEpoch, "vrn_app_launch", kLaunch};
  switch_on(std::string(32, 'C'));
  // Delivery is called directly because enqueueing would already refuse the stale epoch. The event
  // carries the A epoch while the current one is now C, so delivery has to compare them itself.
  deliver_analytics_events(*service_, event);
  drain();
  EXPECT_EQ(attempted(), 0u);
  EXPECT_TRUE(shell_->evaluated_scripts("analytics-sender").empty());

  struct Row {
    const char* what;
    std::function<void(AnalyticsState&)> change;
  };
  const std::vector<Row> rows = {
      {"off", [](AnalyticsState& s) { s.persisted.enabled = false; }},
      {"not ready", [](AnalyticsState& s) { s.sender_ready = false; }},
      {"no epoch", [](AnalyticsState& s) { s.persisted.epoch.reset(); }},
  };
  for (const auto& row : rows) {
    // Consent and readiness are set again for each row, since the row before left one of them
    // changed. The event's epoch matches here, so only the row's own change can stop it.
    switch_on(kEventQueueEpoch);
    sender_ready();
    with_state([&](AnalyticsState& s) {
      row.change(s);
      return 0;
    });
    deliver_analytics_events(*service_, AnalyticsEvent{kEventQueueEpoch, "vrn_app_launch", kLaunch});
    EXPECT_EQ(attempted(), 0u) << row.what;
  }
}

}  // namespace
}  // namespace vornu::analytics
