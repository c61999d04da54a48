/*
 * Exercises what happens when the user interacts with a window, and the status record that windows
 * can ask for. An interaction passes through checks of the analytics switch, window and foreground
 * probe, then updates the shared AnalyticsState, and may send an activation to the sender window
 * or a session message to main. Tests call the functions directly or go through the product's
 * command declaration, which adds argument decoding and the window rule. Time comes from a test
 * clock, so session limits can be hit to the millisecond.
 */
#include "analytics/window_interaction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analytics/analytics_status.h"
#include "analytics/event_queue.h"
#include "analytics_fixture.h"
#include "app_context/permissions.h"
#include "lib/commands.h"
#include "shell/shell.h"

namespace vornu::analytics {
namespace {

using testing_support::AnalyticsFixture;

const std::string kWindowInteractionEpoch = std::string(32, 'W');

// A call of the product's declaration of `command` from `window`, as the shell makes
// it after the permission check: the window rule and the argument decoding are the
// declaration's. The answer, or the error text.
Result<std::string> declared_call(shell::Shell& shell, std::shared_ptr<AnalyticsService> service,
                                  const std::string& window, const std::string& command, json::Json args) {
  // The service is handed to the shell before the command is dispatched, because the command
  // receives the shell with its request and has no other route to the service here.
  shell.manage(std::move(service));
  lib::Dispatcher dispatcher(std::make_shared<AppHandle>(), lib::product_commands());
  std::optional<Result<std::string>> answer;
  shell::InvokeRequest request;
  request.command = command;
  request.window_label = window;
  request.webview_label = window;
  request.payload = shell::Payload::from_json(std::move(args));
  request.shell = &shell;
  // The callback writes to a local variable by reference. That holds because the commands used
  // here answer before invoke returns, while the variable is still alive.
  request.reply = std::make_shared<shell::Reply>([&](bool ok, std::string text) {
    if (ok) {
      answer = text;
    } else {
      // An error arrives as a JSON string, so it is parsed to remove the quotes and escapes. A
      // successful answer is kept as raw JSON text, which is why callers compare it with
      // json::write output.
      answer = fail(json::parse(text)->get<std::string>());
    }
  });
  EXPECT_TRUE(dispatcher.invoke(std::move(request)));  // a synchronous command: answered here
  // A command that did not reply gives the error "unanswered", so a lost answer shows up as a
  // failed comparison instead of an access to an empty optional.
  return answer.value_or(fail("unanswered"));
}

// The members are public because a table below reaches main_ and quick_ through a
// WindowInteractionTest reference. C++ does not let a derived test class use protected members of
// its base that way.
class WindowInteractionTest : public AnalyticsFixture {
 public:
  void SetUp() override {
    AnalyticsFixture::SetUp();
    start_loop();
    main_ = open_window("main");
    quick_ = open_window("quick-add");
    open_window("analytics-sender", false);
    // Main starts in the foreground, so tests about quick-add have to move the foreground first or
    // expect nothing to be recorded.
    probe_->set_foreground("main");
    switch_on(kWindowInteractionEpoch);
    sender_ready();
  }

  // The scripts are not cleared between calls, so the result is a running total: a test that
  // expects one new activation after an earlier one must compare with 2. The quotes in the search
  // text keep longer event names from matching.
  std::vector<std::string> activations() {
    drain();
    std::vector<std::string> out;
    for (const auto& script : shell_->evaluated_scripts("analytics-sender")) {
      if (script.find("\"vrn_app_active\"") != std::string::npos) out.push_back(script);
    }
    return out;
  }
  // Counts session messages on the main page, also as a running total. Messages without an event
  // field read as an empty text and are not counted.
  std::size_t session_events() {
    drain();
    std::size_t n = 0;
    for (const auto& m : shell_->page_messages("main")) n += m.value("event", "") == kSessionEvent ? 1 : 0;
    return n;
  }
  Instant last_foreground() {
    return with_state([](AnalyticsState& s) { return s.last_foreground_at; });
  }
  std::string language() {
    return with_state([](AnalyticsState& s) { return s.ui_language; });
  }
  Result<std::string> call(const std::string& window, const std::string& command, json::Json args) {
    return declared_call(*shell_, service_, window, command, std::move(args));
  }

  std::shared_ptr<shell::Window> main_, quick_;
};

TEST_F(WindowInteractionTest, TheFirstInteractionOfASessionSendsOneActivation) {
  clock_->advance_monotonic(std::chrono::seconds(5));
  record_window_interaction(*service_, "main");
  EXPECT_EQ(last_foreground(), clock_->monotonic());
  EXPECT_TRUE(with_state([](AnalyticsState& s) { return s.was_foreground && s.app_active_sent; }));
  // A second interaction at the same instant must not send again, because app_active_sent is
  // already set for this session.
  record_window_interaction(*service_, "main");
  const auto sent = activations();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find(R"("activation_reason":"interaction")"), std::string::npos);
  EXPECT_NE(sent[0].find(R"("surface":"main")"), std::string::npos);
  EXPECT_NE(sent[0].find(R"("lifecycle_state":"foreground")"), std::string::npos);
  EXPECT_EQ(session_events(), 0u);
}

// The limit is exclusive: a gap of 1800 s stays in the session, and 1800.001 s starts a new one.
TEST_F(WindowInteractionTest, AGapOfExactly1800SecondsKeepsTheSession) {
  record_window_interaction(*service_, "main");
  clock_->advance_monotonic(std::chrono::seconds(1800));
  record_window_interaction(*service_, "main");
  EXPECT_EQ(session_events(), 0u);
  EXPECT_EQ(activations().size(), 1u);

  // These fields get values that differ from those of a fresh session, so the checks after the
  // long gap can tell a real reset from fields that were still at their defaults.
  with_state([](AnalyticsState& s) {
    s.workspace_ready_sent = true;
    s.first_active_time_sent = true;
    s.session_foreground_ms = 4000;
    s.unsent_active_ms = 700;
    return 0;
  });
  clock_->advance_monotonic(std::chrono::seconds(1800) + std::chrono::milliseconds(1));
  record_window_interaction(*service_, "main");
  EXPECT_EQ(session_events(), 1u);
  // The new session earns an activation of its own, which brings the total from 1 to 2.
  EXPECT_EQ(activations().size(), 2u);
  with_state([](AnalyticsState& s) {
    EXPECT_FALSE(s.workspace_ready_sent);
    EXPECT_FALSE(s.first_active_time_sent);
    EXPECT_EQ(s.session_foreground_ms, 0u);
    EXPECT_EQ(s.unsent_active_ms, 700u);  // unreported time survives the new session
    return 0;
  });
}

TEST_F(WindowInteractionTest, NothingIsRecordedUnlessTheWindowIsInUse) {
  struct Row {
    const char* what;
    std::function<void(WindowInteractionTest&)> arrange;
    std::string surface;
  };
  const std::vector<Row> rows = {
      {"hidden", [](WindowInteractionTest& t) { ASSERT_TRUE(t.main_->hide()); }, "main"},
      {"minimised", [](WindowInteractionTest& t) { ASSERT_TRUE(t.main_->minimize()); }, "main"},
      {"in the background", [](WindowInteractionTest& t) { t.probe_->set_foreground("quick-add"); }, "main"},
      {"quick-add while main has the focus", [](WindowInteractionTest&) {}, "quick_add"},
      {"a failing probe", [](WindowInteractionTest& t) { t.probe_->set_failure("no display"); }, "main"},
      {"no such window", [](WindowInteractionTest& t) { ASSERT_TRUE(t.quick_->destroy()); }, "quick_add"},
  };
  // The rows change windows and the probe in ways that would leak into the next row, so the
  // fixture is rebuilt for each one. The first TearDown matches the SetUp that the framework
  // already ran, and the last SetUp is matched by the framework's own TearDown.
  for (const auto& row : rows) {
    TearDown();
    SetUp();
    row.arrange(*this);
    drain();
    // One hour is longer than the 1800 s session limit, so an interaction recorded by mistake
    // would show up as a new session as well as a changed timestamp.
    clock_->advance_monotonic(std::chrono::hours(1));
    const Instant before = last_foreground();
    record_window_interaction(*service_, row.surface);
    EXPECT_EQ(last_foreground(), before) << row.what;
    EXPECT_TRUE(activations().empty()) << row.what;
    EXPECT_EQ(session_events(), 0u) << row.what;
  }
}

TEST_F(WindowInteractionTest, TheQuickAddWindowInTheForegroundCounts) {
  probe_->set_foreground("quick-add");
  record_window_interaction(*service_, "quick_add");
  const auto sent = activations();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find(R"("surface":"quick_add")"), std::string::npos);
}

// The language is independent of the analytics switch: zh is stored, while the foreground time,
// foreground flag and session stay as they were, even after two hours.
TEST_F(WindowInteractionTest, WithAnalyticsOffNothingChangesButTheLanguageIsStored) {
  with_state([](AnalyticsState& s) {
    s.persisted.enabled = false;
    return 0;
  });
  clock_->advance_monotonic(std::chrono::hours(2));
  const Instant before = last_foreground();
  auto answer = analytics_interaction(*service_, "main", "zh");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, json::OrderedJson(nullptr));
  EXPECT_EQ(language(), "zh");
  EXPECT_EQ(last_foreground(), before);
  EXPECT_EQ(session_events(), 0u);
  EXPECT_FALSE(with_state([](AnalyticsState& s) { return s.was_foreground; }));
}

TEST_F(WindowInteractionTest, OnlyZhAndEnReplaceTheLanguage) {
  struct Row {
    std::string given;
    std::string stored;
  };
  const std::vector<Row> rows = {{"zh", "zh"}, {"en", "en"}, {"ZH", "en"}, {"zh-CN", "en"}, {"", "en"},
                                 {"fr", "en"}, {" zh", "en"}};
  for (const auto& row : rows) {
    // Starting from en makes a rejected value visible as en and keeps the zh stored by an earlier
    // row from affecting later ones. Matching is exact, so ZH, zh-CN and " zh" leave the language
    // alone.
    with_state([](AnalyticsState& s) {
      s.ui_language = "en";
      return 0;
    });
    auto answer = analytics_interaction(*service_, "quick-add", row.given);
    ASSERT_TRUE(answer) << row.given;
    EXPECT_EQ(language(), row.stored) << row.given;
  }
}

// Uses a window that is not admitted to show the order of the checks: with a valid argument it
// gets the refusal, and without one it gets the argument error.
TEST_F(WindowInteractionTest, TheArgumentErrorComesBeforeTheWindowRefusal) {
  auto refused = call("settings", "analytics_interaction", {{"language", "zh"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Analytics command is not available to this window");
  EXPECT_EQ(language(), "en");

  auto missing = call("settings", "analytics_interaction", json::Json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "invalid args `language` for command `analytics_interaction`: command analytics_interaction missing "
            "required key language");

  auto wrong_type = call("main", "analytics_interaction", {{"language", 5}});
  // The wrong type is sent from main, an admitted window, so the error can come from decoding
  // alone. Just the fixed start of the message is compared.
  ASSERT_FALSE(wrong_type);
  EXPECT_TRUE(wrong_type.error().starts_with("invalid args `language` for command `analytics_interaction`: "))
      << wrong_type.error();
  EXPECT_TRUE(activations().empty());
}

TEST_F(WindowInteractionTest, TheCommandRecordsTheCallersSurface) {
  probe_->set_foreground("quick-add");
  ASSERT_TRUE(analytics_interaction(*service_, "quick-add", "en"));
  const auto sent = activations();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find(R"("surface":"quick_add")"), std::string::npos);
}

// The caller still gets a success when the state cannot be locked; the interaction simply sends no
// activation.
TEST_F(WindowInteractionTest, ABrokenLockLeavesTheLanguageAndStillAnswers) {
  break_state_lock();
  auto answer = analytics_interaction(*service_, "main", "zh");
  ASSERT_TRUE(answer);
  EXPECT_TRUE(activations().empty());
}

class AnalyticsStatusTest : public AnalyticsFixture {};

// Compares complete JSON texts, which fixes the key order as well as the values. The sender has
// not reported ready in this fixture, so its flags begin as false, and an audit that has not
// arrived is written as null.
TEST_F(AnalyticsStatusTest, AnswersTheTenKeyRecordToMainAndQuickAdd) {
  switch_on(kWindowInteractionEpoch);
  for (const char* label : {"main", "quick-add"}) {
    auto status = analytics_status(*service_);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*declared_call(*shell_, service_, label, "analytics_status", json::Json::object()), json::write(*status));
    EXPECT_EQ(json::write(*status),
              R"({"enabled":true,"available":true,"environment":"production","sender_ready":false,"sender_failed":false,"isolation_verified":false,"attempted":0,"processed":0,"recent_events":[],"audit":null})");
  }
  with_state([](AnalyticsState& s) {
    s.sender_ready = true;
    s.isolation_verified = true;
    s.attempted = 3;
    s.processed = 2;
    s.recent_events = {"vrn_first_seen", "vrn_app_launch"};
    s.audit = json::Json{{"k", 1}};
    return 0;
  });
  EXPECT_EQ(json::write(*analytics_status(*service_)),
            R"({"enabled":true,"available":true,"environment":"production","sender_ready":true,"sender_failed":false,"isolation_verified":true,"attempted":3,"processed":2,"recent_events":["vrn_first_seen","vrn_app_launch"],"audit":{"k":1}})");
}

// Two separate barriers are tested. The permission table stops the sender before dispatch, and
// declared_call bypasses that table, so the sender label must also be refused by the declaration.
// Labels are compared exactly, hence the refusal of Main.
TEST_F(AnalyticsStatusTest, TheSenderIsRefusedByTheTableAndOtherWindowsByTheDeclaration) {
  const auto& table = app_context::embedded_command_permissions();
  auto at_table = app_context::check_command_permission(table, "analytics_status", "analytics-sender",
                                                        "analytics-sender", true);
  ASSERT_FALSE(at_table);
  EXPECT_EQ(at_table.error(), "Command analytics_status not allowed by ACL");
  for (const char* label : {"analytics-sender", "settings", "Main", ""}) {
    auto status = declared_call(*shell_, service_, label, "analytics_status", json::Json::object());
    ASSERT_FALSE(status) << label;
    EXPECT_EQ(status.error(), "Analytics command is not available to this window");
  }
}

TEST_F(AnalyticsStatusTest, ABrokenLockIsUnavailable) {
  break_state_lock();
  EXPECT_EQ(analytics_status(*service_).error(), "Analytics unavailable");
  // The window rule runs before the state is read: settings gets the refusal even though the lock
  // is broken, not "Analytics unavailable".
  EXPECT_EQ(declared_call(*shell_, service_, "settings", "analytics_status", json::Json::object()).error(),
            "Analytics command is not available to this window");
}

}  // namespace
}  // namespace vornu::analytics
