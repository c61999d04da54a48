// The sender page's titles as the native side reads them, and the launch report that
// the first ready title starts.
#include <gtest/gtest.h>

#include <mutex>
#include <regex>

#include "analytics/event_queue.h"
#include "analytics/launch_events.h"
#include "analytics/persisted_state.h"
#include "analytics/sender_titles.h"
#include "analytics/sender_window.h"
#include "analytics_fixture.h"

namespace vornu::analytics {
namespace {

using testing_support::AnalyticsFixture;

const std::string kSenderTitlesEpoch(32, 'E');

struct Delivered {
  std::string name;
  json::Json params;
};

// Scripts of other kinds are skipped. The JSON argument is what lies between the prefix and the
// last two characters, which close the call. The order of the scripts is kept, and the tests rely
// on it.
std::vector<Delivered> delivered_in(const std::vector<std::string>& scripts) {
  static const std::string prefix = "window.__vornuDeliver && window.__vornuDeliver(";
  std::vector<Delivered> out;
  for (const auto& script : scripts) {
    if (!script.starts_with(prefix)) continue;
    auto envelope = json::Json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 2));
    out.push_back({envelope["name"].get<std::string>(), envelope["params"]});
  }
  return out;
}

std::vector<std::string> names_of(const std::vector<Delivered>& events) {
  std::vector<std::string> names;
  for (const auto& e : events) names.push_back(e.name);
  return names;
}

// Each test starts with analytics on and both windows present, then plays the page's part by
// feeding titles to the native side.
class SenderTitlesTest : public AnalyticsFixture {
 protected:
  void SetUp() override {
    AnalyticsFixture::SetUp();
    shell::HeadlessShell::Observers observers;
    // Where "analytics-changed" falls among the sender's scripts: a job posted when it
    // is emitted runs after every script evaluated before it.
    observers.page_message = [this](const std::string& label, const json::OrderedJson& message) {
      if (label != "main" || message.value("event", "") != kAnalyticsChangedEvent) return;
      shell_->post([this] {
        std::lock_guard lock(mutex_);
        // Stores how many sender scripts had run by then, so a value of 6 means that main was told
        // after the sixth.
        changed_after_.push_back(shell_->evaluated_scripts("analytics-sender").size());
      });
    };
    shell_->set_observers(observers);
    start_loop();
    open_window("main");
    switch_on(kSenderTitlesEpoch);
    // Without a path the save fails, and launch events are not sent after a failed save, so the
    // ready tests would see none of them.
    with_state([this](AnalyticsState& s) { s.state_path = dir_.path() / "analytics-state.json"; });
    ASSERT_TRUE(ensure_analytics_sender(*service_));
  }

  // The title is handled on the main thread, and the drain lets the work it posted finish, so a
  // test can look at scripts and state right after this returns.
  void title(const std::string& text, const std::string& epoch = kSenderTitlesEpoch) {
    ASSERT_TRUE(shell_->call_on_main([&] { on_sender_title_changed(*service_, epoch, text); }));
    drain();
  }
  // The sender is not ready yet, so the events wait in pending_events. Their values 1, 2 and 3 let
  // a test check the order of delivery.
  void hold_three() {
    for (int ms : {1, 2, 3}) {
      enqueue_native_event(*service_, std::nullopt, "vrn_active_time", json::Json{{"active_ms", ms}}, "main");
    }
    ASSERT_EQ(with_state([](AnalyticsState& s) { return s.pending_events.size(); }), 3u);
  }
  std::vector<Delivered> delivered() { return delivered_in(shell_->evaluated_scripts("analytics-sender")); }
  std::vector<std::size_t> changed_after() {
    // Copied under the lock because jobs on the shell's loop append to the same vector.
    std::lock_guard lock(mutex_);
    return changed_after_;
  }

  std::mutex mutex_;
  std::vector<std::size_t> changed_after_;
};

TEST_F(SenderTitlesTest, TheProcessedCountIsReplacedOnlyByAWellFormedCount) {
  struct Case {
    const char* count;
    std::optional<std::uint64_t> read;
  };
  const Case cases[] = {{"0", 0},     {"007", 7},       {"+12", 12},   {"18446744073709551615", 18446744073709551615u},
                        {"", {}},     {"+", {}},        {"-1", {}},    {"1.5", {}},
                        {"1 2", {}},  {"12a", {}},      {"18446744073709551616", {}}};
  for (const auto& c : cases) {
    // Set back to 99 before each title, so a refused count shows as an untouched 99 and cannot be
    // mistaken for the previous row's result.
    with_state([](AnalyticsState& s) { s.processed = 99; });
    title(std::string("vrn-processed-") + c.count);
    EXPECT_EQ(with_state([](AnalyticsState& s) { return s.processed; }), c.read.value_or(99)) << c.count;
  }
}

// The two guards are tried apart: first a foreign epoch while analytics is on, then the right
// epoch while it is off.
TEST_F(SenderTitlesTest, TitlesOfAnotherEpochOrWhileOffChangeNothing) {
  const std::string other(32, 'O');
  for (const char* t : {"vrn-isolation-ok", "vrn-load-failed", "vrn-processed-5"}) title(t, other);
  with_state([](AnalyticsState& s) { s.persisted.enabled = false; });
  for (const char* t : {"vrn-isolation-ok", "vrn-isolation-failed", "vrn-processed-6"}) title(t);
  with_state([](AnalyticsState& s) {
    EXPECT_FALSE(s.isolation_verified);
    EXPECT_FALSE(s.sender_failed);
    EXPECT_EQ(s.processed, 0u);
  });
  for (const char* t : {"Vornu Analytics", "VRN-READY", "vrn-ready ", "vrn-isolation-ok "}) title(t);
  EXPECT_FALSE(with_state([](AnalyticsState& s) { return s.isolation_verified || s.sender_ready; }));
}

// A ready title before the isolation check is ignored and the held events stay. The load failure
// then empties the queue for good: isolation-ok is still noted afterwards, but the next ready
// sends nothing and main is not told.
TEST_F(SenderTitlesTest, ReadyCountsOnlyAfterTheIsolationCheckAndNeverAfterAFailure) {
  hold_three();
  title("vrn-ready");  // before isolation-ok
  with_state([](AnalyticsState& s) {
    EXPECT_FALSE(s.sender_ready);
    EXPECT_EQ(s.pending_events.size(), 3u);
  });

  title("vrn-load-failed");
  EXPECT_EQ(with_state([](AnalyticsState& s) { return s.pending_events.size(); }), 0u);
  title("vrn-isolation-ok");
  title("vrn-ready");
  with_state([](AnalyticsState& s) {
    EXPECT_TRUE(s.isolation_verified);
    EXPECT_TRUE(s.sender_failed);
    EXPECT_FALSE(s.sender_ready);
  });
  EXPECT_TRUE(delivered().empty());
  EXPECT_TRUE(changed_after().empty());
}

// A failure is not undone by a later success title, so the ready that follows has no effect.
TEST_F(SenderTitlesTest, IsolationOkAfterIsolationFailedStaysFailed) {
  title("vrn-isolation-failed");
  title("vrn-isolation-ok");
  title("vrn-ready");
  EXPECT_TRUE(with_state([](AnalyticsState& s) { return s.sender_failed && !s.sender_ready; }));
}

// The time limit includes its last instant, so ready at exactly 10 seconds still delivers the held
// events. The launch events go first although they are created only now, after the others had been
// queued.
TEST_F(SenderTitlesTest, ReadyInTimeSendsLaunchEventsThenHeldEventsThenTellsMain) {
  hold_three();
  title("vrn-isolation-ok");
  clock_->advance(std::chrono::seconds(10));  // exactly the allowance: in time
  title("vrn-ready");
  const auto events = delivered();
  EXPECT_EQ(names_of(events), (std::vector<std::string>{"vrn_first_seen", "vrn_app_launch", "vrn_version_observed",
                                                        "vrn_active_time", "vrn_active_time", "vrn_active_time"}));
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[3].params["active_ms"], 1);
  EXPECT_EQ(events[5].params["active_ms"], 3);
  // One entry with the value 6: main is told once, after three launch events and three held ones.
  EXPECT_EQ(changed_after(), std::vector<std::size_t>{6});
  with_state([](AnalyticsState& s) {
    EXPECT_TRUE(s.sender_ready);
    // The start time is cleared once the sender is ready, so the wait is over and no longer
    // measured.
    EXPECT_EQ(s.sender_started_at, std::nullopt);
    EXPECT_TRUE(s.pending_events.empty());
  });
}

// At 10.5 seconds the allowance of 10 has passed. The held events are dropped and both session
// flags go back to false, so those events no longer count as sent. Launch events do not come from
// the queue and are still delivered.
TEST_F(SenderTitlesTest, ALateReadyDropsHeldEventsClearsTheSessionFlagsAndStillReports) {
  hold_three();
  with_state([](AnalyticsState& s) { s.app_active_sent = s.workspace_ready_sent = true; });
  title("vrn-isolation-ok");
  clock_->advance(std::chrono::milliseconds(10'500));
  title("vrn-ready");
  EXPECT_EQ(names_of(delivered()),
            (std::vector<std::string>{"vrn_first_seen", "vrn_app_launch", "vrn_version_observed"}));
  EXPECT_EQ(changed_after(), std::vector<std::size_t>{3});
  with_state([](AnalyticsState& s) {
    EXPECT_TRUE(s.sender_ready);
    EXPECT_FALSE(s.app_active_sent);
    EXPECT_FALSE(s.workspace_ready_sent);
  });

  // A second ready is always late: whatever waits is dropped, main is told again.
  with_state([](AnalyticsState& s) {
    s.sender_ready = false;
    s.app_active_sent = true;
  });
  title("vrn-ready");
  EXPECT_FALSE(with_state([](AnalyticsState& s) { return s.app_active_sent; }));
  // Both values are 3 because the second ready sent no script: the launch events were already
  // recorded as done, yet main was told again.
  EXPECT_EQ(changed_after(), (std::vector<std::size_t>{3, 3}));
}

// --- Launch events ------------------------------------------------------------------

class LaunchEventsTest : public AnalyticsFixture {
 protected:
  // Only the sender's window is opened and no titles are played; launch() sets sender_ready by
  // hand.
  void SetUp() override {
    AnalyticsFixture::SetUp();
    start_loop();
    open_window("analytics-sender", false);
  }

  // A service running `version`, ready, with `before` stored; what it sends.
  std::vector<Delivered> launch(const std::string& version, const Persisted& before, bool saved = true) {
    AnalyticsHost host = host_;
    host.app_version = version;
    // A new service stands for a new process: flags kept in memory, such as app_launch_sent, start
    // afresh, while the shell and its list of scripts carry on.
    service_ = new_analytics_service(host);
    with_state([&](AnalyticsState& s) {
      // The whole record is replaced first and then switched on with an epoch, so a table row need
      // not set either.
      s.persisted = before;
      s.persisted.enabled = true;
      s.persisted.epoch = std::string(32, 'L');
      s.baseline_kind = "existing_install";
      s.sender_ready = true;
      if (saved) s.state_path = dir_.path() / "analytics-state.json";
    });
    // The script list keeps growing over the launches of one test, so its length beforehand marks
    // where this launch's scripts begin.
    const auto seen = shell_->evaluated_scripts("analytics-sender").size();
    emit_launch_events(*service_);
    drain();
    auto scripts = shell_->evaluated_scripts("analytics-sender");
    scripts.erase(scripts.begin(), scripts.begin() + static_cast<std::ptrdiff_t>(seen));
    return delivered_in(scripts);
  }
};

// The order is fixed: first seen, app launch, version observed, then the outcome of a pending
// update. An expected parameter map lists only the values that matter to its row, and an empty one
// checks just the event's name and place.
TEST_F(LaunchEventsTest, EachLaunchReportsWhatIsDueInOrder) {
  using Params = std::map<std::string, std::string>;
  struct Case {
    const char* what;
    std::string running;
    Persisted before;
    std::vector<std::pair<std::string, Params>> sent;
  };
  auto stored = [](bool first_seen, std::optional<std::string> observed, std::optional<PendingUpdate> pending) {
    Persisted p;
    p.first_seen = first_seen;
    p.observed_version = std::move(observed);
    p.pending_update = std::move(pending);
    return p;
  };
  // Target 1.3.0, previous 1.2.0. Running 1.3.0 verifies the update; running 1.2.0 gives
  // same_version; 1.1.0, below the previous one, gives rollback; 1.2.5 is neither and gives
  // different_version.
  const PendingUpdate update{"1.3.0", "1.2.0"};
  // A pre-release ranks below its release, so 1.3.0-beta.1 is a downgrade from 1.3.0 but an
  // upgrade from 1.2.9. In the last row "banana" cannot be reported as a previous version, so that
  // event is left out, while the running version is stored all the same.
  const std::vector<Case> cases = {
      {"first ready after switching on", "1.4.0", stored(false, {}, {}),
       {{"vrn_first_seen", {{"baseline_kind", "existing_install"}}},
        {"vrn_app_launch", {{"launch_mode", "unknown"}}},
        {"vrn_version_observed", {{"previous_version", "unknown"}, {"transition", "baseline"}}}}},
      {"restart, same version", "1.4.0", stored(true, "1.4.0", {}), {{"vrn_app_launch", {{"launch_mode", "unknown"}}}}},
      {"update arrived", "1.3.0", stored(true, "1.2.0", update),
       {{"vrn_app_launch", {}},
        {"vrn_version_observed", {{"previous_version", "1.2.0"}, {"transition", "upgrade"}}},
        {"vrn_update_verified", {{"previous_version", "1.2.0"}, {"target_version", "1.3.0"}, {"result", "success"}}}}},
      {"update did not arrive", "1.2.0", stored(true, "1.2.0", update),
       {{"vrn_app_launch", {}},
        {"vrn_update_unverified",
         {{"target_version", "1.3.0"}, {"observed_version", "1.2.0"}, {"reason", "same_version"}}}}},
      {"rolled back", "1.1.0", stored(true, "1.2.0", update),
       {{"vrn_app_launch", {}},
        {"vrn_version_observed", {{"previous_version", "1.2.0"}, {"transition", "downgrade"}}},
        {"vrn_update_unverified", {{"reason", "rollback"}}}}},
      {"another version", "1.2.5", stored(true, "1.2.0", update),
       {{"vrn_app_launch", {}},
        {"vrn_version_observed", {{"transition", "upgrade"}}},
        {"vrn_update_unverified", {{"reason", "different_version"}}}}},
      {"pre-release after its release", "1.3.0-beta.1", stored(true, "1.3.0", {}),
       {{"vrn_app_launch", {}}, {"vrn_version_observed", {{"transition", "downgrade"}}}}},
      {"pre-release after an older one", "1.3.0-beta.1", stored(true, "1.2.9", {}),
       {{"vrn_app_launch", {}}, {"vrn_version_observed", {{"transition", "upgrade"}}}}},
      {"build metadata decides", "1.3.0+b", stored(true, "1.3.0+a", {}),
       {{"vrn_app_launch", {}}, {"vrn_version_observed", {{"previous_version", "1.3.0+a"}, {"transition", "upgrade"}}}}},
      {"hand-edited version: refused by the schema", "1.4.0", stored(true, "banana", {}), {{"vrn_app_launch", {}}}},
  };
  for (const auto& c : cases) {
    const auto sent = launch(c.running, c.before);
    // The counts must agree before the loop, which uses one index for both lists.
    ASSERT_EQ(sent.size(), c.sent.size()) << c.what;
    for (std::size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].name, c.sent[i].first) << c.what;
      EXPECT_EQ(sent[i].params["surface"], "system") << c.what;
      EXPECT_EQ(sent[i].params["app_version"], c.running) << c.what;
      for (const auto& [key, value] : c.sent[i].second) EXPECT_EQ(sent[i].params[key], value) << c.what << " " << key;
    }
    with_state([&](AnalyticsState& s) {
      EXPECT_TRUE(s.persisted.first_seen) << c.what;
      EXPECT_EQ(s.persisted.observed_version, c.running) << c.what;
      // The pending update is cleared whether it arrived or not, so its outcome is reported on one
      // launch only.
      EXPECT_EQ(s.persisted.pending_update, std::nullopt) << c.what;
    });
    // Read back from disk to show that the new version was saved and not just changed in memory.
    const auto file = load_persisted_state(dir_.path() / "analytics-state.json");
    EXPECT_EQ(file.record.observed_version, c.running) << c.what;

    // A second ready in the same process and consent finds nothing due.
    emit_launch_events(*service_);
    drain();
    EXPECT_EQ(delivered_in(shell_->evaluated_scripts("analytics-sender")).back().name, sent.back().name) << c.what;
  }
}

// The record and the launch flag change in memory before the save and stay changed when it fails.
// The events are therefore lost, not sent later.
TEST_F(LaunchEventsTest, AFailedSaveSendsNothingNowOrOnTheNextReady) {
  EXPECT_TRUE(launch("1.4.0", Persisted{}, /*saved=*/false).empty());
  with_state([](AnalyticsState& s) { EXPECT_TRUE(s.persisted.first_seen && s.app_launch_sent); });
  // From here a save could succeed, so the silence that follows is due to the flags already set
  // and not to another failed save.
  with_state([this](AnalyticsState& s) { s.state_path = dir_.path() / "analytics-state.json"; });
  emit_launch_events(*service_);
  drain();
  EXPECT_TRUE(delivered_in(shell_->evaluated_scripts("analytics-sender")).empty());
}

// The first pass is ready but off, the second on but not ready, so neither condition is enough
// alone. The missing file at the end shows that nothing was saved either.
TEST_F(LaunchEventsTest, NothingHappensUnlessOnAndReady) {
  for (bool enabled : {false, true}) {
    with_state([&](AnalyticsState& s) {
      s.persisted.enabled = enabled;
      s.persisted.epoch = std::string(32, 'L');
      s.sender_ready = !enabled;
      s.state_path = dir_.path() / "analytics-state.json";
    });
    emit_launch_events(*service_);
  }
  drain();
  EXPECT_TRUE(shell_->evaluated_scripts("analytics-sender").empty());
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "analytics-state.json"));
}

// Ordinary version precedence comes first, so the rc build is lower whatever its metadata. On a
// tie the metadata is compared as text: none ranks below some, and "a.10" is less than "a.9"
// because '1' sorts before '9'. "1.3" lacks its third number and cannot be ordered, so the result
// is empty.
TEST(VersionOrder, BuildMetadataDecidesWhenPrecedenceTies) {
  EXPECT_EQ(compare_versions("1.3.0+b", "1.3.0+a"), std::strong_ordering::greater);
  EXPECT_EQ(compare_versions("1.3.0", "1.3.0+a"), std::strong_ordering::less);
  EXPECT_EQ(compare_versions("1.3.0+a", "1.3.0+a"), std::strong_ordering::equal);
  EXPECT_EQ(compare_versions("1.3.0+a.10", "1.3.0+a.9"), std::strong_ordering::less) << "text, byte by byte";
  EXPECT_EQ(compare_versions("1.3.0-rc.1+z", "1.3.0+a"), std::strong_ordering::less) << "precedence first";
  EXPECT_EQ(compare_versions("1.3", "1.3.0"), std::nullopt);
}

}  // namespace
}  // namespace vornu::analytics
