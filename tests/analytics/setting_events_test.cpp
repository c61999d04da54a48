/*
 * Stores settings through the sync engine and reads back which analytics events reached the sender
 * window. A store passes from the engine through the analytics port to the service, which hands
 * the event to the sender as a script; the tests unwrap these scripts and compare them as short
 * strings. This needs a sender that is open and ready with analytics on, so the set-up does that
 * first. The delivered scripts pile up over a test, so checks look either at the whole list or at
 * its growth.
 */
#include "analytics/setting_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analytics/analytics_port.h"
#include "analytics_fixture.h"
#include "sync_engine/app_settings.h"

namespace vornu::analytics {
namespace {

using testing_support::AnalyticsFixture;

// Settings stored through the engine's own command body, into a real cache
// database, with the real analytics port behind it.
class SettingEventsTest : public AnalyticsFixture {
 public:
  void SetUp() override {
    AnalyticsFixture::SetUp();
    std::filesystem::create_directories(dir_.path() / "data");
    app_.paths = make_fixed_app_paths(dir_.path() / "data");
    // The port wraps service_, so the base set-up has to have run by now.
    app_.analytics = std::make_shared<AnalyticsServicePort>(service_);
    start_loop();
    open_window("analytics-sender", false);
    switch_on(std::string(32, 'S'));
    sender_ready();
  }

  // An empty value deletes the row. A failed ASSERT leaves only this helper, not the calling test,
  // which runs on with the failure recorded.
  void store(const std::string& key, const std::optional<std::string>& value) {
    auto stored = sync_engine::sync_set_app_setting_blocking(app_, key, value);
    ASSERT_TRUE(stored) << stored.error();
  }

  // The settings events delivered so far, as "name=value@surface/language".
  std::vector<std::string> reported() {
    // Lets pending work finish, so that events from the latest store are among the scripts read
    // below.
    drain();
    std::vector<std::string> out;
    const std::string prefix = "window.__vornuDeliver && window.__vornuDeliver(";
    for (const auto& script : shell_->evaluated_scripts("analytics-sender")) {
      // Cuts off the call's opening and its last two characters, leaving the bare JSON envelope.
      // Scripts that do not parse or carry another event are skipped.
      auto envelope = json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 2));
      if (!envelope || envelope->at("name") != "vrn_setting_changed") continue;
      const auto& p = envelope->at("params");
      out.push_back(p.at("setting_name").get<std::string>() + "=" + p.at("setting_value").get<std::string>() + "@" +
                    p.at("surface").get<std::string>() + "/" + p.at("ui_language").get<std::string>());
    }
    return out;
  }

  std::string language() {
    return with_state([](AnalyticsState& s) { return s.ui_language; });
  }

  AppHandle app_;
};

// An event needs an old value, a different new one, and a new one spelled exactly as the setting
// stores it. So "exit" to "minimizeToTray" gives close_behavior=tray, while "exit" to "tray" gives
// nothing, as "tray" is only the event's word.
TEST_F(SettingEventsTest, AChangeOfAKnownSettingIsReportedInTheSchemasWords) {
  struct Row {
    const char* key;
    std::optional<std::string> before;  // stored first; nothing: no row
    std::optional<std::string> after;
    std::string event;  // empty: nothing reported
  };
  const std::vector<Row> rows = {
      {"pelmarinthTheme", "light", "dark", "theme=dark"},
      {"pelmarinthTheme", "dark", "system", "theme=system"},
      {"pelmarinthShowTaskCount", "true", "false", "show_task_count=off"},
      {"pelmarinthShowCompletedTasks", "false", "true", "show_completed=on"},
      {"pelmarinthLaunchMinimizedOnStart", "false", "true", "minimize_on_launch=on"},
      {"pelmarinthCloseButtonBehavior", "exit", "minimizeToTray", "close_behavior=tray"},
      {"pelmarinthCloseButtonBehavior", "minimizeToTray", "exit", "close_behavior=exit"},
      {"pelmarinthCloseButtonBehavior", "exit", "tray", ""},
      {"pelmarinthTheme", std::nullopt, "dark", ""},  // a first store
      {"pelmarinthTheme", "dark", "dark", ""},
      {"pelmarinthTheme", "dark", std::nullopt, ""},  // a delete
      {"pelmarinthTheme", "dark", "Dark", ""},
      {"pelmarinthTheme", "dark", " light", ""},
      {"pelmarinthShowTaskCount", "true", "1", ""},
      {"pelmarinthLanguage", "en", "zh-CN", ""},
      {"pelmarinthFontSize", "small", "large", ""},
  };
  for (const auto& row : rows) {
    // Clears what an earlier row left. Without it the "first store" row would find "system" from
    // the second row, and its "dark" would count as a change and be reported.
    store(row.key, std::nullopt);
    if (row.before) store(row.key, row.before);
    // Taken after the preparing stores, so the slice below holds only what the row's own store
    // added.
    const auto before = reported().size();
    store(row.key, row.after);
    const auto after = reported();
    std::vector<std::string> added(after.begin() + static_cast<std::ptrdiff_t>(before), after.end());
    EXPECT_EQ(added, row.event.empty() ? std::vector<std::string>{}
                                       : std::vector<std::string>{row.event + "@settings/en"})
        << row.key << " -> " << row.after.value_or("(deleted)");
  }
  EXPECT_EQ(language(), "en");  // a regional language leaves it
}

TEST_F(SettingEventsTest, TheLanguageSwitchesLaterEventsAlsoWithAnalyticsOff) {
  // A first store reports nothing; it only gives the next store an old value to differ from.
  store("pelmarinthLanguage", "en");
  store("pelmarinthLanguage", "zh");
  // The event for the switch already carries the new language, so the language is updated before
  // the event is built.
  EXPECT_EQ(reported(), std::vector<std::string>{"language=zh@settings/zh"});

  with_state([](AnalyticsState& s) {
    s.persisted.enabled = false;
    return 0;
  });
  store("pelmarinthLanguage", "en");
  EXPECT_EQ(language(), "en");
  store("pelmarinthLanguage", "zh");
  EXPECT_EQ(language(), "zh");
  EXPECT_EQ(reported().size(), 1u);  // the queue dropped both while off

  switch_on(std::string(32, 'S'));
  store("pelmarinthTheme", "light");
  store("pelmarinthTheme", "dark");
  // The whole list is compared, which also shows that the changes made while off were not
  // delivered later. Storing "light" was a first store, so only "dark" adds an event, in the
  // language set while off.
  EXPECT_EQ(reported(), (std::vector<std::string>{"language=zh@settings/zh", "theme=dark@settings/zh"}));
}

}  // namespace
}  // namespace vornu::analytics
