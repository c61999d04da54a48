/*
 * Keeps text settings in the app_settings table of the cache database. The two blocking bodies
 * open that database and pass the connection to the load, read and store helpers, while a separate
 * read-only path serves a caller that cannot wait long. Setting a value runs in a fixed order:
 * read the old value, store the new one, relabel the tray, then report to analytics.
 */
#include "sync_engine/app_settings.h"

#include <sqlite3.h>

#include <filesystem>

#include "platform/app_paths.h"
#include "sync_engine/cache_database.h"
#include "sync_engine/ports.h"

namespace vornu::sync_engine {
namespace {

// In the conflict branch, excluded is the row that could not be inserted, so both columns take the
// new values. SQLite accepts this clause only with a unique index or primary key on key.
constexpr std::string_view kStoreSql =
    "INSERT INTO app_settings (key, value, updated_at) VALUES (?1, ?2, ?3) ON CONFLICT(key) DO UPDATE SET "
    "value = excluded.value, updated_at = excluded.updated_at";
constexpr std::string_view kDeleteSql = "DELETE FROM app_settings WHERE key = ?1";
constexpr std::string_view kLoadAllSql = "SELECT key, value FROM app_settings";
constexpr std::string_view kLoadOneSql = "SELECT value FROM app_settings WHERE key = ?1";
// The key is spelled out here and must stay equal to kLanguageSettingKey.
constexpr std::string_view kLoadLanguageSql = "SELECT value FROM app_settings WHERE key = 'pelmarinthLanguage'";

Result<std::optional<std::string>> read_setting(sqlite::Database& db, std::string_view key) {
  auto stmt = db.prepare(kLoadOneSql);
  if (!stmt) return fail(stmt.error());
  return stmt->lookup_text(key);
}

}  // namespace

Status store_app_setting(sqlite::Database& db, const Clock& clock, std::string_view key,
                         const std::optional<std::string>& value) {
  // Only nullopt deletes; an empty string goes on to the upsert.
  if (!value) {
    auto stmt = db.prepare(kDeleteSql);
    if (!stmt) return fail(stmt.error());
    if (auto s = stmt->bind(1, key); !s) return s;
    return stmt->run();
  }
  auto stmt = db.prepare(kStoreSql);
  if (!stmt) return fail(stmt.error());
  if (auto s = stmt->bind_all(key, *value, now_unix_secs_text(clock)); !s) return s;
  return stmt->run();
}

Result<AppSettings> load_app_settings(sqlite::Database& db) {
  auto stmt = db.prepare(kLoadAllSql);
  if (!stmt) return fail(stmt.error());
  AppSettings settings;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    auto key = stmt->text(0);
    if (!key) return fail(key.error());
    auto value = stmt->text(1);
    if (!value) return fail(value.error());
    settings[std::move(*key)] = std::move(*value);
  }
  return settings;
}

std::optional<std::string> load_ui_language(const AppHandle& app) {
  auto db = open_cache_database(app);
  if (!db) return std::nullopt;
  auto stmt = db->prepare(kLoadLanguageSql);
  if (!stmt) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  auto value = stmt->text(0);
  // The match is exact: "EN" or "zh-CN" gives nullopt.
  if (!value || (*value != "zh" && *value != "en")) return std::nullopt;
  return *value;
}

std::optional<std::string> peek_app_setting(const AppHandle& app, std::string_view key) {
  if (!app.paths) return std::nullopt;
  auto dir = app.paths->app_data_dir();
  if (!dir) return std::nullopt;
  const std::filesystem::path file = *dir / kCacheDatabaseFileName;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  // A writer in the way is waited for only briefly: the window is waiting.
  constexpr int kPeekBusyTimeoutMs = 200;
  // Without SQLITE_OPEN_CREATE a file that vanished since the check is not made anew. NOMUTEX
  // requires that no two threads use the connection at once; it stays local here.
  auto db = sqlite::Database::open(file, kPeekBusyTimeoutMs, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  if (!db) return std::nullopt;
  auto value = read_setting(*db, key);
  if (!value) return std::nullopt;
  return std::move(*value);
}

Result<AppSettings> sync_app_settings_blocking(const AppHandle& app) {
  auto db = open_cache_database(app);
  if (!db) return fail(db.error());
  return load_app_settings(*db);
}

Status sync_set_app_setting_blocking(const AppHandle& app, const std::string& key,
                                     const std::optional<std::string>& value) {
  auto db = open_cache_database(app);
  if (!db) return fail(db.error());
  // Must come before the store, or the comparison below would see the new value.
  auto previous = read_setting(*db, key);
  if (!previous) return fail(previous.error());
  if (auto s = store_app_setting(*db, app_clock(app), key, value); !s) return s;
  if (key == kLanguageSettingKey && app.tray) {
    if (auto s = app.tray->apply_tray_menu_language(app, value ? *value : std::string("en")); !s) return s;
  }
  // "zh" to "en" is reported, and so is deleting "zh"; storing "zh" again or a first value is not.
  if (*previous && *previous != value && app.analytics) app.analytics->record_setting_changed(app, key, value);
  return {};
}

}  // namespace vornu::sync_engine
