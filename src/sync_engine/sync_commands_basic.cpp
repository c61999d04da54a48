/*
 * Bridges command calls to the blocking work on the cache, settings and archive, turning each
 * result into a JSON value or an error text. The pool closures capture the handle and arguments by
 * value, so they do not depend on the caller's references. Snapshot text is loaded first and then
 * has the data folder's notices spliced into it, which reads state shared through the handle and
 * guarded in part by its mutex. Diagnostic calls skip the pool and return once their own steps are
 * done.
 */
#include "sync_engine/sync_commands_basic.h"

#include <filesystem>
#include <system_error>

#include "common/blocking.h"
#include "common/text.h"
#include "platform/app_paths.h"
#include "platform/files.h"
#include "platform/opener.h"
#include "sync_engine/app_settings.h"
#include "sync_engine/archive_purge.h"
#include "sync_engine/cache_database.h"
#include "sync_engine/diagnostic_log.h"
#include "sync_engine/task_cache.h"

namespace vornu::sync_engine {
namespace {

// Length is checked first: 80 characters pass, 81 fail. The ranges are spelled out so the answer
// does not depend on the locale, and each byte of a multi-byte UTF-8 character is refused.
bool is_valid_event_name(std::string_view name) {
  if (name.empty() || name.size() > 80) return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

void append_storage_notices(const AppHandle& app, std::string& snapshot_text) {
  // Leaving here, before the flags are read, keeps cache_notice_shown unset when the text cannot
  // take the member.
  if (!app.data_folder || snapshot_text.empty() || snapshot_text.back() != '}') return;
  json::OrderedJson notices = json::OrderedJson::array();
  std::string set_aside;
  std::string lock_failure;
  RecoveredQueue recovered;
  bool newer = false;
  {
    // The file name and its recovery counts are copied under one lock so that they belong
    // together; the JSON is built after it is released.
    std::lock_guard lock(app.data_folder->mutex);
    set_aside = app.data_folder->cache_set_aside;
    recovered = app.data_folder->cache_recovered;
    if (!set_aside.empty()) app.data_folder->cache_notice_shown = true;
    lock_failure = app.data_folder->lock_failure;
    newer = app.data_folder->cache_newer;
  }
  if (!set_aside.empty()) {
    notices.push_back({{"kind", "cache_set_aside"},
                       {"file", set_aside},
                       {"recovered", recovered.recovered},
                       {"unreadable", recovered.unreadable},
                       {"backup", recovered.backup_restored}});
  }
  if (app.data_folder->cache_damaged) notices.push_back({{"kind", "cache_damaged"}, {"file", nullptr}});
  if (newer) notices.push_back({{"kind", "cache_newer"}, {"file", nullptr}});
  if (app.data_folder->read_only) notices.push_back({{"kind", "read_only"}, {"file", nullptr}});
  if (app.data_folder->held_elsewhere) notices.push_back({{"kind", "folder_in_use"}, {"file", nullptr}});
  if (app.data_folder->lock_failed) notices.push_back({{"kind", "folder_lock_failed"}, {"file", lock_failure}});
  if (notices.empty()) return;
  // The closing brace is dropped and put back after the new member: {"a":1} becomes
  // {"a":1,"storage_notices":[...]}. The leading comma relies on the object already having a
  // member.
  snapshot_text.pop_back();
  snapshot_text += ",\"storage_notices\":" + json::write(notices) + "}";
}

Result<json::Text> sync_cached_snapshot(std::optional<std::string> task_list_id, const AppHandle& app) {
  return run_on_blocking_pool(app, [app, task_list_id = std::move(task_list_id)]() -> Result<json::Text> {
    // Its tasks are what the pass's answer then repeats.
    json::ReusableSpan tasks;
    auto text = load_cached_snapshot_text(app, &tasks, task_list_id);
    if (!text) return fail(text.error());
    // Must follow the load, which fills the text; only the final brace is replaced, so everything
    // before it keeps its offset.
    append_storage_notices(app, *text);
    return json::Text{std::move(*text), std::move(tasks)};
  });
}

Result<json::OrderedJson> sync_app_settings(const AppHandle& app) {
  return run_on_blocking_pool(app, [app]() -> Result<json::OrderedJson> {
    auto settings = sync_app_settings_blocking(app);
    if (!settings) return fail(settings.error());
    // Starts as an explicit object so that no stored settings answers {} and not null.
    json::OrderedJson out = json::OrderedJson::object();
    for (auto& [key, value] : *settings) out[key] = value;
    return out;
  });
}

Result<json::OrderedJson> sync_set_app_setting(std::string key, std::optional<std::string> value,
                                               const AppHandle& app) {
  return run_on_blocking_pool(app,
      [app, key = std::move(key), value = std::move(value)]() -> Result<json::OrderedJson> {
        // A failed write has its error passed through write_failure_text with the handle, while
        // the settings read above returns its error as it is.
        if (auto s = sync_set_app_setting_blocking(app, key, value); !s) return fail(write_failure_text(app, s.error()));
        return json::OrderedJson(nullptr);
      });
}

Result<json::OrderedJson> sync_purge_archived_tasks(std::uint32_t older_than_days, const AppHandle& app) {
  return run_on_blocking_pool(app, [app, older_than_days]() -> Result<json::OrderedJson> {
    auto result = sync_purge_archived_tasks_blocking(app, older_than_days);
    if (!result) return fail(write_failure_text(app, result.error()));
    return purge_result_json(*result);
  });
}

Result<json::OrderedJson> sync_record_diagnostic_event(std::string event, json::Json details, const AppHandle& app) {
  // Checked before recording, so a refused name leaves no event.
  if (!is_valid_event_name(event)) return fail(std::string(kInvalidDiagnosticEventNameText));
  record_diagnostic_event(app, event, std::move(details));
  return json::OrderedJson(nullptr);
}

Result<json::OrderedJson> sync_open_diagnostic_log_folder(const AppHandle& app) {
  if (!app.paths) return fail("application data folder is not available");
  auto dir = app.paths->app_data_dir();
  if (!dir) return fail(dir.error());
  if (auto made = platform::ensure_private_folder(*dir); !made) return fail(made.error());
  // Recorded before the opener is tried, so the event does not prove that the folder was shown.
  record_diagnostic_event(app, "diagnostic_log_folder_opened", json::Json(nullptr));
  if (!app.opener) return fail("no opener is available");
  if (auto s = app.opener->open_folder(*dir); !s) return fail(s.error());
  // A path may hold bytes that are not valid UTF-8, which JSON text cannot carry, hence the
  // conversion.
  return json::OrderedJson(text::lossy_utf8(dir->string()));
}

}  // namespace vornu::sync_engine
