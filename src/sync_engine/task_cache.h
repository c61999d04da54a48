#pragma once
// Reads and writes of the tasks and task_lists rows, the archive guard, and the
// cache snapshot.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/app_handle.h"
#include "common/json_text.h"
#include "common/result.h"
#include "common/sqlite.h"
#include "sync_engine/records.h"

namespace vornu::sync_engine {

// Read in the table's own order and sorted: walking the index by list instead would
// look every row up again.
inline constexpr std::string_view kSelectAllTasksSql =
    "SELECT id, task_list_id, title, notes, due, status, parent, position, completed, completed_at "
    "FROM tasks NOT INDEXED ORDER BY task_list_id, position, updated_at";
// One list's tasks in the same order as the whole snapshot's (whose sort meets rows
// of equal position and time in the table's order).
inline constexpr std::string_view kSelectListTasksSql =
    "SELECT id, task_list_id, title, notes, due, status, parent, position, completed, completed_at "
    "FROM tasks WHERE task_list_id = ?1 ORDER BY position, updated_at, rowid";
inline constexpr std::string_view kSelectAllTasksUnorderedSql =
    "SELECT id, task_list_id, title, notes, due, status, parent, position, completed, completed_at FROM tasks";
inline constexpr std::string_view kSelectTaskSql =
    "SELECT id, task_list_id, title, notes, due, status, parent, position, completed, completed_at "
    "FROM tasks WHERE id = ?1";
inline constexpr std::string_view kDeleteTaskAndChildrenSql = "DELETE FROM tasks WHERE id = ?1 OR parent = ?1";

// Where a written record comes from. Google keeps only the date of a due; a due with
// a time of day given on this device is kept beside it (chosen_due), and a write of
// Google's record keeps showing it while Google's date is the chosen one's, and drops
// it once Google has another date, or none.
enum class DueSource { google, this_device };

// A due's text when it names a time of day (not midnight): what a write from this
// device keeps as chosen; none otherwise.
std::optional<std::string> chosen_due_of(const std::optional<std::string>& due);

// All cached tasks in snapshot order; the first unreadable row fails the load.
Result<std::vector<TaskRecord>> load_cached_tasks(sqlite::Database& db);
// The task of that id, nullopt when not cached.
Result<std::optional<TaskRecord>> load_cached_task(sqlite::Database& db, std::string_view id);

// Writes one task (insert, or replace every column but id). A completed task whose
// completion lies at or before the stored archive cutoff is not written: its own
// row is deleted instead, so purged history does not come back.
Status upsert_cached_task(sqlite::Database& db, const Clock& clock, const TaskRecord& task,
                          DueSource source = DueSource::google);
// What many writes in one transaction share: the archive cutoff and the write time,
// read once, and where the records come from.
struct TaskWrite {
  std::optional<std::uint64_t> archive_cutoff;
  std::string now;  // Unix seconds text for updated_at and last_synced_at
  DueSource source = DueSource::google;
};
// The stored archive cutoff, nullopt when none is stored or it is not a number.
Result<std::optional<std::uint64_t>> read_archive_cutoff(sqlite::Database& db);
// Whether the archive guard refuses this record: it is completed at or before `cutoff`.
Result<bool> archived_by_cutoff(sqlite::Database& db, const TaskRecord& task, std::optional<std::uint64_t> cutoff);
Status upsert_cached_task(sqlite::Database& db, const TaskRecord& task, const TaskWrite& write);

// The chosen due of a cached task (none when it has none or is not cached).
Result<std::optional<std::string>> read_chosen_due(sqlite::Database& db, std::string_view id);
// Gives the task the chosen due `chosen` when its due has the same date (shown instead
// of Google's midnight); otherwise it keeps none. For a task that changed its id.
Status keep_chosen_due(sqlite::Database& db, std::string_view id, const std::string& chosen);

// Deletes the task and its direct children.
Status delete_cached_task(sqlite::Database& db, std::string_view id);
// Writes one task list (insert or replace).
Status upsert_cached_task_list(sqlite::Database& db, const Clock& clock, const TaskListRecord& list);

// The current row of a task query (the 10 columns above) as borrowed texts, valid
// until the next step; the same checks and errors as read_task_rows.
Result<TaskFieldsView> view_task_row(const sqlite::Statement& stmt);
// Row readers of the task query (the 10 columns above) and the list query (id, title).
Result<std::vector<TaskRecord>> read_task_rows(sqlite::Statement& stmt);
Result<std::vector<TaskListRecord>> read_task_list_rows(sqlite::Statement& stmt);

// The size of the database's pages (from its header, without reading the tables);
// nullopt when SQLite cannot say.
std::optional<std::size_t> database_bytes(sqlite::Database& db);

// Lists, tasks, lastSyncedAt and the pending count, read one after the other.
Result<CachedSnapshot> build_cache_snapshot(sqlite::Database& db, bool offline);
// Opens the cache and builds the snapshot with offline false.
Result<CachedSnapshot> load_cached_snapshot(const AppHandle& app);

// The snapshot's JSON text written straight from the rows, read in the same order and
// failing on the same first unreadable row: byte for byte
// serialize_cached_snapshot(build_cache_snapshot(db, offline)), without the records.
// `pending_count`, when given, receives the snapshot's pending count.
// `tasks`, when given, gets where the "tasks" array lies in the text.
// With `task_list_id`, "tasks" holds only that list's tasks (none for an id no list
// has) and the text ends with "task_counts": every list's open and completed counts,
// so that a page can show one list without holding the others.
Result<std::string> cache_snapshot_text(sqlite::Database& db, bool offline, std::int64_t* pending_count = nullptr,
                                        json::ReusableSpan* tasks = nullptr,
                                        const std::optional<std::string>& task_list_id = std::nullopt);
// Opens the cache and writes that text with offline false.
Result<std::string> load_cached_snapshot_text(const AppHandle& app, json::ReusableSpan* tasks = nullptr,
                                              const std::optional<std::string>& task_list_id = std::nullopt);

}  // namespace vornu::sync_engine
