/*
 * Calls each operation of the analytics port on a real service and checks what arrives there. The
 * sender is marked as started but not ready, so events stay in the pending list, where the test
 * can read them.
 */
#include "analytics/analytics_port.h"

#include <gtest/gtest.h>

#include "analytics_fixture.h"

namespace vornu::analytics {
namespace {

using testing_support::AnalyticsFixture;

const std::string kAnalyticsPortEpoch = std::string(32, 'P');

class AnalyticsPortTest : public AnalyticsFixture {};

TEST_F(AnalyticsPortTest, TheEnginesPortReachesTheService) {
  AnalyticsServicePort port(service_);
  AppHandle app;
  // Nothing has switched analytics on yet, so there is no epoch to report.
  EXPECT_EQ(port.current_analytics_epoch(app), std::nullopt);
  switch_on(kAnalyticsPortEpoch);
  EXPECT_EQ(port.current_analytics_epoch(app), kAnalyticsPortEpoch);

  const auto context = port.build_task_analytics_context(app, "quick-add", std::nullopt, true);
  // The label "quick-add" comes back as "quick_add", and the true flag as "subtask".
  EXPECT_EQ(context, (sync_engine::MutationAnalytics{kAnalyticsPortEpoch, "quick_add", "subtask", "quick_add"}));

  sender_started_now();
  port.enqueue_native_event(app, kAnalyticsPortEpoch, "vrn_sync_finished",
                            json::Json{{"trigger", "mutation"}, {"result", "success"}, {"error_code", "none"},
                                       {"pending_bucket", "0"}, {"processed_bucket", "1"}, {"duration_bucket", "lt_1s"}},
                            "background");
  port.enqueue_task_event(context, app, "vrn_task_create_local", json::Json{{"save_mode", "queued"}});
  port.record_setting_changed(app, "pelmarinthTheme", "dark");
  const auto held = with_state([](AnalyticsState& s) {
    std::vector<std::string> names;
    // Joins name and surface, so one comparison covers both and the order. No surface is passed
    // for the setting change, yet it arrives as "settings".
    for (const auto& e : s.pending_events) names.push_back(e.name + "@" + e.params.at("surface").get<std::string>());
    return names;
  });
  EXPECT_EQ(held, (std::vector<std::string>{"vrn_sync_finished@background", "vrn_task_create_local@quick_add",
                                     "vrn_setting_changed@settings"}));
}

}  // namespace
}  // namespace vornu::analytics
