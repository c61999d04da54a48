/*
 * Drives analytics_track, the entry point for events reported by the app's own windows, and checks
 * what it answers, what it sends and what it stores. A call is checked for window, name and
 * parameters before the state lock is taken; after that the event may be dropped as a repeat, may
 * save or clear the pending update, and goes on to the sender. The fixture starts a loop, opens
 * the sender window and points state_path at a temporary file, so results can be read from three
 * places: the scripts the sender window evaluated, the JSON file on disk and the shared
 * AnalyticsState.
 */
#include "analytics/front_end_events.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "analytics/persisted_state.h"
#include "analytics_fixture.h"

namespace vornu::analytics {
namespace {

using testing_support::AnalyticsFixture;

const std::string kFrontEndEventsEpoch = std::string(32, 'F');

struct Sent {
  std::string name;
  json::Json params;
};

// Target, step and result together tell stage events apart for the repeat rule; error_code is
// fixed because it plays no part in that key.
json::Json stage(const char* target, const char* step, const char* result) {
  return {{"target_version", target}, {"stage", step}, {"result", result}, {"error_code", "none"}};
}
json::Json failed(const char* target, const char* step) {
  return {{"target_version", target}, {"stage", step}, {"error_code", "updater"}};
}
json::Json started(const char* target) { return {{"target_version", target}, {"entry_point", "settings"}}; }
const json::Json kBoard = {{"view_name", "board"}};
const json::Json kReady = {{"data_source", "cache"}, {"account_state", "some"}};

class FrontEndEventsTest : public AnalyticsFixture {
 public:
  void SetUp() override {
    AnalyticsFixture::SetUp();
    start_loop();
    open_window("analytics-sender", false);
    switch_on(kFrontEndEventsEpoch);
    sender_ready();
    // A started update is written to disk, so it needs a path; resetting this one is how a later
    // test makes the save fail.
    with_state([this](AnalyticsState& s) {
      s.state_path = state_file();
      return 0;
    });
  }

  std::filesystem::path state_file() const { return dir_.path() / "data" / kStateFile; }

  Result<json::OrderedJson> track(const std::string& name, const json::Json& params,
                                  const std::string& window = "main") {
    return analytics_track(*service_, window, name, params);
  }
  // A null answer means the call was not refused, not that the event was sent: repeats and calls
  // with analytics off also answer null. Tests therefore check sent() as well.
  void expect_null(const std::string& name, const json::Json& params, const std::string& window = "main") {
    auto answer = track(name, params, window);
    ASSERT_TRUE(answer) << name << ": " << answer.error();
    EXPECT_EQ(*answer, json::OrderedJson(nullptr)) << name;
  }

  // What reached the sender page, in order.
  std::vector<Sent> sent() {
    // Posted scripts must have run before they are read. Reading does not clear them, so a second
    // call returns the earlier events again, followed by the new ones.
    drain();
    std::vector<Sent> out;
    const std::string prefix = "window.__vornuDeliver && window.__vornuDeliver(";
    for (const auto& script : shell_->evaluated_scripts("analytics-sender")) {
      // Cuts the fixed prefix and the two closing characters ");" so that only the JSON envelope
      // is left to parse.
      auto envelope = json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 2));
      EXPECT_TRUE(envelope.has_value()) << script;
      if (envelope) out.push_back({envelope->at("name").get<std::string>(), envelope->at("params")});
    }
    return out;
  }
  std::vector<std::string> sent_names() {
    std::vector<std::string> out;
    for (const auto& s : sent()) out.push_back(s.name);
    return out;
  }

  // Reads the file and not the state in memory, so it shows what was really saved. No value means
  // the file did not parse, while a JSON null means it was saved with no update pending.
  std::optional<json::Json> stored_pending_update() {
    std::ifstream in(state_file());
    std::stringstream text;
    text << in.rdbuf();
    auto record = json::parse(text.str());
    EXPECT_TRUE(record.has_value()) << text.str();
    if (!record) return std::nullopt;
    return record->at("pending_update");
  }
};

TEST_F(FrontEndEventsTest, TheSurfaceFollowsTheEventNotTheWindow) {
  // Both calls come from quick-add, yet neither event gets that surface: the update start is filed
  // under settings and the opened view under main.
  expect_null("vrn_update_started", started("0.2.0"), "quick-add");
  expect_null("vrn_view_opened", kBoard, "quick-add");
  const auto events = sent();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "vrn_update_started");
  EXPECT_EQ(events[0].params.at("surface"), "settings");
  EXPECT_EQ(events[1].name, "vrn_view_opened");
  EXPECT_EQ(events[1].params.at("surface"), "main");
  EXPECT_EQ(events[1].params.at("view_name"), "board");
  EXPECT_EQ(events[1].params.at("app_version"), "0.1.48");
}

TEST_F(FrontEndEventsTest, RefusalsComeInOrderWindowNameParametersLock) {
  struct Row {
    const char* what;
    std::string window;
    std::string name;
    json::Json params;
    std::string error;
  };
  const std::string native(kNeedsNativeResult);
  // Rows with several faults show the order: "Main" combined with an unknown name and an array
  // gives the window error. Events the front end may not report give the same error as unknown
  // names, even when their parameters are well formed.
  const std::vector<Row> rows = {
      {"a setting change", "main", "vrn_setting_changed", {{"setting_name", "theme"}, {"setting_value", "dark"}}, native},
      {"a launch", "main", "vrn_app_launch", {{"launch_mode", "interactive"}}, native},
      {"a local task event", "main", "vrn_task_create_local",
       {{"entry_point", "main_button"}, {"task_kind", "task"}, {"save_mode", "queued"}}, native},
      {"an unknown name", "main", "vrn_made_up", kBoard, native},
      {"an upper-case name", "main", "VRN_VIEW_OPENED", kBoard, native},
      {"an array", "main", "vrn_view_opened", json::Json::array({"board"}), "Analytics parameters must be an object"},
      {"a bad value", "main", "vrn_view_opened", {{"view_name", "Board"}}, "Invalid analytics enum"},
      {"a label in another case", "Main", "vrn_made_up", json::Json::array(), std::string(kAnalyticsWindowError)},
      {"the sender", "analytics-sender", "vrn_view_opened", kBoard, std::string(kAnalyticsWindowError)},
  };
  // Refusals do not depend on the switch: a bad call gets the same error with analytics off, where
  // a valid call would answer null.
  for (bool on : {true, false}) {
    with_state([on](AnalyticsState& s) {
      s.persisted.enabled = on;
      return 0;
    });
    for (const auto& row : rows) {
      auto answer = track(row.name, row.params, row.window);
      ASSERT_FALSE(answer) << row.what;
      EXPECT_EQ(answer.error(), row.error) << row.what << (on ? " (on)" : " (off)");
    }
  }
  EXPECT_TRUE(sent().empty());

  with_state([](AnalyticsState& s) {
    s.persisted.enabled = true;
    return 0;
  });
  // Comes last, after analytics is switched on again, because the state cannot be arranged through
  // a broken lock. A call that passes the other checks now gets as far as the lock and reports it.
  break_state_lock();
  auto answer = track("vrn_view_opened", kBoard);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Analytics unavailable");
  // The window is still checked first.
  EXPECT_EQ(track("vrn_view_opened", kBoard, "quick_add").error(), kAnalyticsWindowError);
}

TEST_F(FrontEndEventsTest, WithAnalyticsOffNothingIsQueuedOrRemembered) {
  with_state([](AnalyticsState& s) {
    s.persisted.enabled = false;
    return 0;
  });
  expect_null("vrn_view_opened", kBoard);
  expect_null("vrn_workspace_ready", kReady);
  expect_null("vrn_update_started", started("0.2.0"));
  EXPECT_TRUE(sent().empty());
  // A dropped event must leave no repeat marker behind, or the same event would be swallowed once
  // analytics is switched on.
  with_state([](AnalyticsState& s) {
    EXPECT_FALSE(s.workspace_ready_sent);
    EXPECT_TRUE(s.sent_update_keys.empty());
    EXPECT_FALSE(s.persisted.pending_update.has_value());
    return 0;
  });
  EXPECT_FALSE(std::filesystem::exists(state_file()));
}

TEST_F(FrontEndEventsTest, RepeatRules) {
  // Ten calls give seven events. The second vrn_workspace_ready is dropped, while both update
  // checks pass. Of four stages only the exact repeat goes, since another result or step makes a
  // new key. The second failure is dropped although it names another version, because failures
  // share one key.
  expect_null("vrn_workspace_ready", kReady);
  expect_null("vrn_workspace_ready", kReady);
  expect_null("vrn_update_check", {{"trigger", "manual"}, {"result", "up_to_date"}, {"error_code", "none"}});
  expect_null("vrn_update_check", {{"trigger", "manual"}, {"result", "up_to_date"}, {"error_code", "none"}});
  expect_null("vrn_update_stage", stage("0.2.0", "download", "started"));
  expect_null("vrn_update_stage", stage("0.2.0", "download", "started"));
  expect_null("vrn_update_stage", stage("0.2.0", "download", "completed"));
  expect_null("vrn_update_stage", stage("0.2.0", "install", "completed"));
  expect_null("vrn_update_failed", failed("0.2.0", "install"));
  expect_null("vrn_update_failed", failed("0.3.0", "download"));
  EXPECT_EQ(sent_names(), (std::vector<std::string>{"vrn_workspace_ready", "vrn_update_check", "vrn_update_check",
                                                    "vrn_update_stage", "vrn_update_stage", "vrn_update_stage",
                                                    "vrn_update_failed"}));

  // A start forgets the update keys: stages and the failure may be reported again.
  with_state([](AnalyticsState& s) {
    // A key without the update prefix, planted to show that a start removes only the update keys
    // and does not empty the whole set.
    s.sent_update_keys.insert("other");
    return 0;
  });
  expect_null("vrn_update_started", started("0.2.0"));
  expect_null("vrn_update_stage", stage("0.2.0", "download", "started"));
  expect_null("vrn_update_failed", failed("0.2.0", "download"));
  expect_null("vrn_update_failed", failed("0.2.0", "download"));
  // Still a repeat after the start: its marker is the workspace_ready_sent flag, not a key in the
  // set that the start clears.
  expect_null("vrn_workspace_ready", kReady);
  const auto names = sent_names();
  // Skips the seven events from the first half, which sent_names returns again.
  EXPECT_EQ(std::vector<std::string>(names.begin() + 7, names.end()),
            (std::vector<std::string>{"vrn_update_started", "vrn_update_stage", "vrn_update_failed"}));
  with_state([](AnalyticsState& s) {
    // The start's own key is present, so it is added after the old ones are dropped. A key is the
    // name, then target, stage and result as JSON, with null for a missing one; a failure uses its
    // bare name.
    EXPECT_EQ(s.sent_update_keys, (std::set<std::string>{
                                      "other",
                                      R"(vrn_update_started:"0.2.0":null:null)",
                                      R"(vrn_update_stage:"0.2.0":"download":"started")",
                                      "vrn_update_failed",
                                  }));
    return 0;
  });
}

TEST_F(FrontEndEventsTest, AStartedUpdateIsStoredAndAFailureForgetsIt) {
  // The same target twice: a start is not held back as a repeat, since it forgets its own earlier
  // key. Removing the file each round proves that the second start saves again.
  for (const char* target : {"0.2.0", "0.2.0"}) {
    expect_null("vrn_update_started", started(target));
    EXPECT_EQ(stored_pending_update(), (json::Json{{"target", "0.2.0"}, {"previous", "0.1.48"}}));
    std::filesystem::remove(state_file());
  }
  EXPECT_EQ(sent_names(), (std::vector<std::string>{"vrn_update_started", "vrn_update_started"}));
  expect_null("vrn_update_failed", failed("0.2.0", "install"));
  // The file was removed at the end of the loop, so this null can only come from a save made by
  // the failure.
  EXPECT_EQ(stored_pending_update(), json::Json(nullptr));
}

TEST_F(FrontEndEventsTest, ASaveThatFailsStopsAStartButNotAFailure) {
  with_state([](AnalyticsState& s) {
    s.state_path.reset();
    return 0;
  });
  // A start that cannot be saved is reported to the caller and not sent, and the last check shows
  // that no pending update stays in memory. A failure is sent even though its save fails too.
  auto answer = track("vrn_update_started", started("0.2.0"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), kPreferencesUnavailable);
  expect_null("vrn_update_failed", failed("0.2.0", "download"));
  EXPECT_EQ(sent_names(), std::vector<std::string>{"vrn_update_failed"});
  EXPECT_FALSE(with_state([](AnalyticsState& s) { return s.persisted.pending_update.has_value(); }));
}

TEST(UpdateEventKeys, OnlyUpdateKeysAreDropped) {
  // The prefix includes the last underscore: "vrn_update_" itself is dropped, while "vrn_update"
  // is too short to match and stays.
  std::set<std::string> keys = {"vrn_update_failed", "vrn_update_", "vrn_update", "vrn_view_opened", "x"};
  drop_update_event_keys(keys);
  EXPECT_EQ(keys, (std::set<std::string>{"vrn_update", "vrn_view_opened", "x"}));
  EXPECT_EQ(update_event_key("vrn_update_stage", {{"target_version", "1.0.0"}, {"stage", "install"}}),
            R"(vrn_update_stage:"1.0.0":"install":null)");
}

}  // namespace
}  // namespace vornu::analytics
