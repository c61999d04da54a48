#pragma once
// Bodies of the snapshot, settings, purge and diagnostic commands. Each takes its
// decoded arguments and the application handle and answers the command's JSON value
// or its error text. All but the two diagnostic commands run their work as one
// closure on the blocking pool (a closure that throws or is cancelled answers the
// runtime's failed-task text); the diagnostic ones work on the calling thread.
#include <cstdint>
#include <optional>
#include <string>

#include "common/app_handle.h"
#include "common/json.h"
#include "common/json_text.h"
#include "common/result.h"

namespace vornu::sync_engine {

inline constexpr std::string_view kInvalidDiagnosticEventNameText = "Invalid diagnostic event name";

// What the page must be told of the data folder, as the member "storage_notices" added
// to a snapshot's text (only when there is something to tell): {"kind","file"} records
// of kind "cache_set_aside" (a damaged cache moved to `file`, a new one started, with
// "recovered" and "unreadable": how many of its unfinished changes were queued again
// and how many rows could not be read; "backup" true when the file was older than its
// own log, a backup restored, so that changes made after it may be missing), "cache_damaged" (the full check found damage
// it could not mend: the file is set aside at the next start), "cache_newer" (a later
// release's cache: read only),
// "read_only" (the folder cannot be written), "folder_in_use" (another process
// holds the folder's lock; this one neither sends nor merges) and "folder_lock_failed"
// (the lock cannot be taken, `file` the operating system's text; neither sends nor merges).
void append_storage_notices(const AppHandle& app, std::string& snapshot_text);

// CachedSnapshot with offline false (and the storage notices); with `task_list_id`, only that list's tasks and
// every list's counts.
Result<json::Text> sync_cached_snapshot(std::optional<std::string> task_list_id, const AppHandle& app);
// An object of every stored key to its text.
Result<json::OrderedJson> sync_app_settings(const AppHandle& app);
// `value` nullopt deletes. Answers null.
Result<json::OrderedJson> sync_set_app_setting(std::string key, std::optional<std::string> value,
                                               const AppHandle& app);
// PurgeResult {"deleted_count","cutoff"}.
Result<json::OrderedJson> sync_purge_archived_tasks(std::uint32_t older_than_days, const AppHandle& app);
// Event names of 1–80 of A–Z a–z 0–9 - _; answers null.
Result<json::OrderedJson> sync_record_diagnostic_event(std::string event, json::Json details, const AppHandle& app);
// Creates and shows the application data folder; answers its path.
Result<json::OrderedJson> sync_open_diagnostic_log_folder(const AppHandle& app);

}  // namespace vornu::sync_engine
