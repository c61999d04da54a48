#pragma once
// The front end's settings: bare text key/value pairs in app_settings.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/app_handle.h"
#include "common/result.h"
#include "common/sqlite.h"

namespace vornu::sync_engine {

inline constexpr std::string_view kLanguageSettingKey = "pelmarinthLanguage";
inline constexpr std::string_view kLaunchMinimizedSettingKey = "pelmarinthLaunchMinimizedOnStart";
// The queue rows whose ended change the user has dismissed in the page: a JSON array of ids.
inline constexpr std::string_view kDismissedUnsentSettingKey = "pelmarinthDismissedUnsent";

using AppSettings = std::unordered_map<std::string, std::string>;

// Stores the value (insert or replace, updated_at now) or, for nullopt, deletes the
// row; deleting a missing key succeeds. Errors are SQLite's text.
Status store_app_setting(sqlite::Database& db, const Clock& clock, std::string_view key,
                         const std::optional<std::string>& value);
// Every stored setting.
Result<AppSettings> load_app_settings(sqlite::Database& db);
// "zh" or "en" when pelmarinthLanguage holds exactly that; nullopt otherwise, and on
// any failure.
std::optional<std::string> load_ui_language(const AppHandle& app);

// One stored setting, read before anything else opens the cache (before the first
// window is made): the existing file opened read-only, nothing created, migrated or
// checked. nullopt when the key, the file or the folder is missing, and on any failure.
std::optional<std::string> peek_app_setting(const AppHandle& app, std::string_view key);

// Blocking bodies of the two settings commands.
Result<AppSettings> sync_app_settings_blocking(const AppHandle& app);
// Stores or deletes; relabels the tray on every store or delete of the language
// key (the value, or "en" after a delete) and fails with the relabel's text, the
// value staying stored; reports a change of an existing value to analytics.
Status sync_set_app_setting_blocking(const AppHandle& app, const std::string& key,
                                     const std::optional<std::string>& value);

}  // namespace vornu::sync_engine
