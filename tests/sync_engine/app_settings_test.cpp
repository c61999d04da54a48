/*
 * Stores settings through sync_set_app_setting on a Testbed and checks what follows from it: the
 * row in app_settings, the change reported to analytics and the language passed to the tray. The
 * failure cases show the order of these effects, as the row is already written when the tray
 * fails. The reading side, sync_app_settings and load_ui_language, is checked on the same
 * database.
 */
#include "sync_engine/app_settings.h"

#include <gtest/gtest.h>

#include "engine_testbed.h"
#include "sync_engine/sync_commands_basic.h"

namespace vornu::engine_tests {
namespace {

using sync_engine::sync_set_app_setting;

// One store and its expected effects. An absent value deletes the key; an absent reported or
// relabel means that effect must not happen.
struct SettingStep {
  const char* key;
  std::optional<std::string> value;
  std::optional<SettingChange> reported;
  std::optional<std::string> relabel;
};

TEST(AppSettings, StoreReportsChangesAndRelabelsTheTray) {
  Testbed bed;
  // The steps share one database, so their order matters. A key's first store is not reported, nor
  // is an equal value or the deletion of a missing key. The language key relabels the tray even
  // when unchanged, and its deletion relabels to "en". Keys are case-sensitive: pelmarinthlanguage
  // is an ordinary key.
  const SettingStep steps[] = {
      {"pelmarinthTheme", "dark", std::nullopt, std::nullopt},
      {"pelmarinthTheme", "dark", std::nullopt, std::nullopt},
      {"pelmarinthTheme", "light", SettingChange{"pelmarinthTheme", "light"}, std::nullopt},
      {"someFrontEndKey", "a", std::nullopt, std::nullopt},
      {"someFrontEndKey", "b", SettingChange{"someFrontEndKey", "b"}, std::nullopt},
      {"someFrontEndKey", std::nullopt, SettingChange{"someFrontEndKey", std::nullopt}, std::nullopt},
      {"someFrontEndKey", std::nullopt, std::nullopt, std::nullopt},
      {"pelmarinthLanguage", "zh", std::nullopt, "zh"},
      {"pelmarinthLanguage", "zh", std::nullopt, "zh"},
      {"pelmarinthLanguage", "zh-CN", SettingChange{"pelmarinthLanguage", "zh-CN"}, "zh-CN"},
      {"pelmarinthLanguage", std::nullopt, SettingChange{"pelmarinthLanguage", std::nullopt}, "en"},
      {"pelmarinthlanguage", "zh", std::nullopt, std::nullopt},
      {"", "", std::nullopt, std::nullopt},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.key) + " = " + step.value.value_or("<none>"));
    // Both lists grow over the whole run, so each step is judged by the difference, which must be
    // 0 or 1.
    const auto reports_before = bed.analytics->setting_changes().size();
    const auto relabels_before = bed.tray->languages.size();
    auto answer = sync_set_app_setting(step.key, step.value, bed.app);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_TRUE(answer->is_null());
    const auto reports = bed.analytics->setting_changes();
    ASSERT_EQ(reports.size() - reports_before, step.reported ? 1u : 0u);
    if (step.reported) {
      EXPECT_EQ(reports.back().key, step.reported->key);
      EXPECT_EQ(reports.back().value, step.reported->value);
    }
    ASSERT_EQ(bed.tray->languages.size() - relabels_before, step.relabel ? 1u : 0u);
    if (step.relabel) EXPECT_EQ(bed.tray->languages.back(), *step.relabel);
  }
  // The two deleted keys are gone, while the empty key with its empty value is kept as a real
  // entry.
  auto all = sync_engine::sync_app_settings(bed.app);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(json::Json::parse(json::write(*all)),
            json::Json::parse(R"({"":"","pelmarinthTheme":"light","pelmarinthlanguage":"zh"})"));
}

// Going from "zh" to "en" would normally be reported; the tray's failure comes after the store and
// before the report, so the new value stays and analytics hears nothing.
TEST(AppSettings, FailingRelabelKeepsTheValueAndReportsNothing) {
  Testbed bed;
  ASSERT_TRUE(sync_set_app_setting("pelmarinthLanguage", "zh", bed.app).has_value());
  bed.tray->failure = "menu item gone";
  auto answer = sync_set_app_setting("pelmarinthLanguage", "en", bed.app);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "menu item gone");
  EXPECT_EQ(bed.cell("SELECT value FROM app_settings WHERE key = 'pelmarinthLanguage'"), "en");
  EXPECT_TRUE(bed.analytics->setting_changes().empty());
  EXPECT_EQ(sync_engine::load_ui_language(bed.app), "en");
}

// An exception from the tray comes back as an error text instead of leaving the call, and the row
// written before it stays.
TEST(AppSettings, ABodyThatThrowsAnswersTheRuntimesFailedTaskText) {
  Testbed bed;
  bed.tray->throws = true;
  auto answer = sync_set_app_setting("pelmarinthLanguage", "zh", bed.app);
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().starts_with("task ")) << answer.error();
  EXPECT_NE(answer.error().find("panicked with message \"tray exploded\""), std::string::npos) << answer.error();
  EXPECT_EQ(bed.cell("SELECT value FROM app_settings"), "zh");
}

TEST(AppSettings, UiLanguageAndUpdatedAt) {
  Testbed bed;
  EXPECT_EQ(sync_engine::load_ui_language(bed.app), std::nullopt);
  // Exactly "zh" and "en" are accepted; another case, a regional form or a deleted key gives no
  // language, although the first two are stored as they are.
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {"zh", "zh"}, {"en", "en"}, {"zh-CN", std::nullopt}, {"EN", std::nullopt}, {std::nullopt, std::nullopt}};
  for (const auto& [stored, language] : cases) {
    ASSERT_TRUE(sync_set_app_setting("pelmarinthLanguage", stored, bed.app).has_value());
    EXPECT_EQ(sync_engine::load_ui_language(bed.app), language) << stored.value_or("<deleted>");
  }
  // Storing the same text again refreshes updated_at.
  ASSERT_TRUE(sync_set_app_setting("k", "v", bed.app).has_value());
  // An old marker value shows the refresh without waiting for the clock to move on.
  bed.exec("UPDATE app_settings SET updated_at = '1' WHERE key = 'k'");
  ASSERT_TRUE(sync_set_app_setting("k", "v", bed.app).has_value());
  EXPECT_NE(bed.cell("SELECT updated_at FROM app_settings WHERE key = 'k'"), "1");
  // A value stored as another type fails the listing with the column error.
  bed.exec("UPDATE app_settings SET value = X'41' WHERE key = 'k'");
  // X'41' is a blob in SQLite even though its byte spells "A", and this one row fails the whole
  // listing.
  EXPECT_FALSE(sync_engine::sync_app_settings(bed.app).has_value());
}

TEST(AppSettings, EmptyTableAndUnopenableDatabase) {
  Testbed bed;
  auto empty = sync_engine::sync_app_settings(bed.app);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(json::write(*empty), "{}");
  Testbed broken;
  // Past the run's first open, which sets a folder in the cache's place aside.
  broken.app.data_folder->cache_checked = true;
  // A folder at the database's path cannot be opened as a file. The store returns the error,
  // whereas load_ui_language answers as if no language were set.
  std::filesystem::create_directories(broken.db_path());
  auto failed = sync_set_app_setting("k", "v", broken.app);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "unable to open database file");
  EXPECT_EQ(sync_engine::load_ui_language(broken.app), std::nullopt);
}

}  // namespace
}  // namespace vornu::engine_tests
