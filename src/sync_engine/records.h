#pragma once
// The records in which the engine holds tasks and task lists, the snapshot that the
// front end receives, and their JSON form: keys in declaration order, absent values
// as null, compact.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace vornu::sync_engine {

// The ids of tasks created here until Google gives them one of its own.
inline constexpr std::string_view kLocalIdPrefix = "local-";
inline bool is_local_id(std::string_view id) { return id.starts_with(kLocalIdPrefix); }
std::optional<std::string_view> view_of(const std::optional<std::string>& value);
// Google keeps only the date of a due time: the first ten characters after any
// leading white space, or "" for none.
std::string due_date(const std::optional<std::string>& due);

// One task, as cached and as sent to the front end.
struct TaskRecord {
  std::string id;            // Google's id, or a local id ("local-" + 16 letters/digits)
  std::string task_list_id;
  std::string title;
  std::optional<std::string> notes;
  std::optional<std::string> due;
  std::string status;        // e.g. "needsAction", "completed"
  std::optional<std::string> parent;
  std::optional<std::string> position;
  bool completed = false;
  std::optional<std::string> completed_at;  // Unix seconds text (local) or Google's date-time text
  // Google's time of the task's last change (RFC 3339) as Google last gave it; never
  // cached, nor part of the task's JSON.
  std::optional<std::string> updated;

  bool operator==(const TaskRecord&) const = default;
};

struct TaskListRecord {
  std::string id;
  std::string title;

  bool operator==(const TaskListRecord&) const = default;
};

// A task as a listing that includes deleted ones gives it.
struct ListedTask {
  TaskRecord task;
  bool deleted = false;
};

struct CachedSnapshot {
  std::vector<TaskListRecord> task_lists;  // by title, ASCII case folded
  std::vector<TaskRecord> tasks;           // by task_list_id, position, updated_at
  std::optional<std::string> last_synced_at;
  std::int64_t pending_count = 0;          // queue rows not 'completed'
  bool offline = false;
};

// One task's fields borrowed from a record or a statement row, for writing its JSON
// text without copying them.
struct TaskFieldsView {
  std::string_view id;
  std::string_view task_list_id;
  std::string_view title;
  std::optional<std::string_view> notes;
  std::optional<std::string_view> due;
  std::string_view status;
  std::optional<std::string_view> parent;
  std::optional<std::string_view> position;
  bool completed = false;
  std::optional<std::string_view> completed_at;
};
TaskFieldsView task_fields_view(const TaskRecord& task);

// Appends the JSON texts of a task and a task list, the same text as the trees below.
void append_task_json(std::string& out, const TaskFieldsView& task);
void append_task_list_json(std::string& out, std::string_view id, std::string_view title);
// One list's task counts, as a snapshot of one list carries them for every list.
struct ListTaskCounts {
  std::string task_list_id;
  std::int64_t open = 0;
  std::int64_t completed = 0;
};

// Appends the snapshot's members after "tasks" (last_synced_at, pending_count, offline),
// then "task_counts" when `counts` is given, and the closing brace.
void append_snapshot_tail(std::string& out, const std::optional<std::string>& last_synced_at,
                          std::int64_t pending_count, bool offline,
                          const std::vector<ListTaskCounts>* counts = nullptr);

// The snapshot's JSON text, written straight from the records (a large account builds
// no tree): byte for byte json::write(cached_snapshot_json(snapshot)).
std::string cached_snapshot_text(const CachedSnapshot& snapshot);

// JSON values of the records, for embedding in larger answers.
json::OrderedJson task_record_json(const TaskRecord& task);
json::OrderedJson task_list_record_json(const TaskListRecord& list);
json::OrderedJson cached_snapshot_json(const CachedSnapshot& snapshot);

// Compact JSON texts of the same.
std::string serialize_task_record(const TaskRecord& task);
std::string serialize_task_list_record(const TaskListRecord& list);
std::string serialize_task_records(const std::vector<TaskRecord>& tasks);
std::string serialize_task_list_records(const std::vector<TaskListRecord>& lists);
std::string serialize_cached_snapshot(const CachedSnapshot& snapshot);

}  // namespace vornu::sync_engine
