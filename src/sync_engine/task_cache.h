#pragma once
// Reads and writes of the tasks and task_lists rows, the archive guard, and the
// cache snapshot.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/app_handle.h"
#include "common/result.h"
#include "common/sqlite.h"
#include "sync_engine/records.h"

namespace vornu::sync_engine {

inline constexpr std::string_view kSelectAllTasksSql =
    "SELECT id, task_list_id, title, notes, due, status, parent, position, completed, completed_at "
    "FROM tasks ORDER BY task_list_id, position, updated_at";
inline constexpr std::string_view kSelectTaskSql =
    "SELECT id, task_list_id, title, notes, due, status, parent, position, completed, completed_at "
    "FROM tasks WHERE id = ?1";
inline constexpr std::string_view kDeleteTaskAndChildrenSql = "DELETE FROM tasks WHERE id = ?1 OR parent = ?1";

// All cached tasks in snapshot order; the first unreadable row fails the load.
Result<std::vector<TaskRecord>> load_cached_tasks(sqlite::Database& db);
// The task of that id, nullopt when not cached.
Result<std::optional<TaskRecord>> load_cached_task(sqlite::Database& db, std::string_view id);

// Writes one task (insert, or replace every column but id). A completed task whose
// completion lies at or before the stored archive cutoff is not written: its own
// row is deleted instead, so purged history does not come back.
Status upsert_cached_task(sqlite::Database& db, const TaskRecord& task);
// Deletes the task and its direct children.
Status delete_cached_task(sqlite::Database& db, std::string_view id);
// Writes one task list (insert or replace).
Status upsert_cached_task_list(sqlite::Database& db, const TaskListRecord& list);

// Row readers of the task query (the 10 columns above) and the list query (id, title).
Result<std::vector<TaskRecord>> read_task_rows(sqlite::Statement& stmt);
Result<std::vector<TaskListRecord>> read_task_list_rows(sqlite::Statement& stmt);

// Lists, tasks, lastSyncedAt and the pending count, read one after the other.
Result<CachedSnapshot> build_cache_snapshot(sqlite::Database& db, bool offline);
// Opens the cache and builds the snapshot with offline false.
Result<CachedSnapshot> load_cached_snapshot(const AppHandle& app);

}  // namespace vornu::sync_engine
