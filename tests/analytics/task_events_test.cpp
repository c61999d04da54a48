/*
 * Checks how the analytics context of a task command is built and how it later decides what is
 * sent. build_task_analytics_context turns a window label, optional caller options and the parent
 * flag into an epoch, entry point, task kind and surface, and enqueue_task_event completes an
 * event from that context. The table test covers the building; the delivery tests push events
 * through the queue and read back the scripts evaluated in the sender window. The epoch in the
 * context must match the one in force when the event is queued, or nothing is delivered.
 */
#include "analytics/task_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analytics/event_queue.h"
#include "analytics_fixture.h"

namespace vornu::analytics {
namespace {

using sync_engine::MutationAnalytics;
using sync_engine::MutationOptions;
using testing_support::AnalyticsFixture;

const std::string kTaskEventsEpoch = std::string(32, 'E');

class TaskEventsTest : public AnalyticsFixture {};

// The window is a label with a hyphen, such as quick-add, while the expected surface is spelled
// with an underscore, quick_add. The expected value lists epoch, entry point, task kind and
// surface in that order.
struct ContextRow {
  std::string window;
  std::optional<MutationOptions> options;
  bool analytics_on;
  bool has_parent;
  MutationAnalytics expected;
};

TEST_F(TaskEventsTest, ContextTable) {
  // The options exist even when the entry point inside them does not, so opts(std::nullopt) and a
  // bare std::nullopt are two different inputs.
  auto opts = [](std::optional<std::string> entry, bool suppress = false) {
    return std::optional<MutationOptions>(MutationOptions{std::move(entry), suppress});
  };
  // An entry point from the options replaces the window's default on an exact match: "Shortcut", "
  // shortcut" and an empty text fall back to the default. The surface follows the window alone, so
  // main with quick_add keeps the surface main. The labels settings and Quick-Add are treated as
  // main. Suppression or disabled analytics removes the epoch but leaves the other three fields
  // filled.
  const std::vector<ContextRow> rows = {
      {"main", std::nullopt, true, false, {kTaskEventsEpoch, "main_button", "task", "main"}},
      {"main", std::nullopt, true, true, {kTaskEventsEpoch, "main_button", "subtask", "main"}},
      {"quick-add", std::nullopt, true, false, {kTaskEventsEpoch, "quick_add", "task", "quick_add"}},
      {"main", opts("quick_add"), true, false, {kTaskEventsEpoch, "quick_add", "task", "main"}},
      {"quick-add", opts("shortcut"), true, false, {kTaskEventsEpoch, "shortcut", "task", "quick_add"}},
      {"quick-add", opts("task_detail"), true, true, {kTaskEventsEpoch, "task_detail", "subtask", "quick_add"}},
      {"main", opts("Shortcut"), true, false, {kTaskEventsEpoch, "main_button", "task", "main"}},
      {"quick-add", opts(" shortcut"), true, false, {kTaskEventsEpoch, "quick_add", "task", "quick_add"}},
      {"main", opts(""), true, false, {kTaskEventsEpoch, "main_button", "task", "main"}},
      {"main", opts(std::nullopt), true, false, {kTaskEventsEpoch, "main_button", "task", "main"}},
      {"settings", std::nullopt, true, false, {kTaskEventsEpoch, "main_button", "task", "main"}},
      {"Quick-Add", std::nullopt, true, false, {kTaskEventsEpoch, "main_button", "task", "main"}},
      {"main", opts("shortcut", true), true, false, {std::nullopt, "shortcut", "task", "main"}},
      {"quick-add", opts(std::nullopt, true), true, true, {std::nullopt, "quick_add", "subtask", "quick_add"}},
      {"main", std::nullopt, false, false, {std::nullopt, "main_button", "task", "main"}},
      {"quick-add", opts("main_button"), false, true, {std::nullopt, "main_button", "subtask", "quick_add"}},
  };
  for (const auto& row : rows) {
    // The epoch is stored even for rows with analytics off, so a missing epoch in the result comes
    // from the flag and not from an empty store.
    with_state([&](AnalyticsState& s) {
      s.persisted.enabled = row.analytics_on;
      s.persisted.epoch = kTaskEventsEpoch;
      return 0;
    });
    const auto context = build_task_analytics_context(*service_, row.window, row.options, row.has_parent);
    EXPECT_EQ(context, row.expected) << row.window << " " << (row.options && row.options->entry_point ? *row.options->entry_point : "-")
                                     << " suppress=" << (row.options && row.options->suppress) << " on=" << row.analytics_on;
  }
}

TEST_F(TaskEventsTest, ASuppressedContextDoesNotReadTheEpoch) {
  switch_on(kTaskEventsEpoch);
  break_state_lock();
  // With the lock broken, reading the epoch yields nothing either way; the point is
  // that a suppressed build never takes the lock at all and still answers.
  const auto context = build_task_analytics_context(*service_, "main", MutationOptions{std::nullopt, true}, false);
  EXPECT_EQ(context.epoch, std::nullopt);
}

class TaskEventsDeliveryTest : public AnalyticsFixture {
 protected:
  void SetUp() override {
    AnalyticsFixture::SetUp();
    start_loop();
    open_window("analytics-sender", false);
  }
  // Recovers the JSON argument of the delivery call by cutting off the 47-byte prefix and the two
  // closing characters. A script of 100 bytes therefore leaves 51 bytes to parse.
  std::vector<json::Json> delivered() {
    drain();
    std::vector<json::Json> out;
    const std::string prefix = "window.__vornuDeliver && window.__vornuDeliver(";
    for (const auto& script : shell_->evaluated_scripts("analytics-sender")) {
      auto parsed = json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 2));
      EXPECT_TRUE(parsed);
      out.push_back(*parsed);
    }
    return out;
  }
};

TEST_F(TaskEventsDeliveryTest, FillsEntryPointAndTaskKindFromTheContext) {
  switch_on(kTaskEventsEpoch);
  sender_ready();
  const MutationAnalytics context{kTaskEventsEpoch, "shortcut", "subtask", "quick_add"};
  enqueue_task_event(context, *service_, "vrn_task_create_attempt", json::Json::object());
  // The caller passes main_button and task here, yet the event must arrive with shortcut and
  // subtask: values from the context override those given in the parameters.
  enqueue_task_event(context, *service_, "vrn_task_complete_local",
                     json::Json{{"save_mode", "queued"}, {"entry_point", "main_button"}, {"task_kind", "task"}});
  // A reopen event has no entry point among its parameters, so the context's shortcut must be left
  // out instead of being added to it.
  enqueue_task_event(context, *service_, "vrn_task_reopen_local", json::Json{{"save_mode", "queued"}});
  enqueue_task_event(context, *service_, "vrn_task_create_failed", json::Json{{"error_code", "storage"}});
  const auto events = delivered();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0]["name"], "vrn_task_create_attempt");
  EXPECT_EQ(events[0]["params"]["entry_point"], "shortcut");
  EXPECT_EQ(events[0]["params"]["task_kind"], "subtask");
  EXPECT_EQ(events[0]["params"]["surface"], "quick_add");
  EXPECT_EQ(events[1]["params"]["entry_point"], "shortcut");
  EXPECT_EQ(events[1]["params"]["task_kind"], "subtask");
  EXPECT_EQ(events[2]["name"], "vrn_task_reopen_local");
  EXPECT_FALSE(events[2]["params"].contains("entry_point"));
  EXPECT_EQ(events[3]["params"]["error_code"], "storage");
}

TEST_F(TaskEventsDeliveryTest, AMutationStartedWhileOffSendsNothingAfterASwitchOn) {
  const auto context = build_task_analytics_context(*service_, "main", std::nullopt, false);
  // Fails early if an epoch was captured, since the empty delivery below is meant to follow from a
  // context built while analytics was off.
  ASSERT_EQ(context.epoch, std::nullopt);
  switch_on(kTaskEventsEpoch);
  sender_ready();
  enqueue_task_event(context, *service_, "vrn_task_create_local", json::Json{{"save_mode", "queued"}});
  EXPECT_TRUE(delivered().empty());
}

TEST_F(TaskEventsDeliveryTest, AnEpochThatEndedDuringTheCommandDropsItsEvents) {
  switch_on(kTaskEventsEpoch);
  sender_ready();
  const auto context = build_task_analytics_context(*service_, "main", std::nullopt, false);
  ASSERT_EQ(context.epoch, kTaskEventsEpoch);
  // The context still holds the epoch of E's while the state now holds F's. Analytics is on at
  // both moments, so it is the epoch comparison that must drop the event.
  switch_on(std::string(32, 'F'));  // switched off and on again meanwhile
  enqueue_task_event(context, *service_, "vrn_task_delete_local", json::Json{{"save_mode", "queued"}});
  EXPECT_TRUE(delivered().empty());
}

}  // namespace
}  // namespace vornu::analytics
