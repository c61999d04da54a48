/*
 * Moves tasks and task lists between their SQLite rows and two outward forms, owned records and
 * the snapshot's JSON text. A read steps a statement, and a row reader takes each row by column
 * position, so the column order in the queries and the indexes in the readers must change
 * together. A task write passes the archive guard first, when the task is completed, and then one
 * of two upserts chosen by where the record comes from. The first failing step ends a function and
 * its error goes to the caller. No function here begins a transaction, so a caller that needs
 * several reads or writes to belong together must hold one.
 */
#include "sync_engine/task_cache.h"

#include <unordered_map>

#include "common/json_text.h"
#include "common/text_buffers.h"
#include "sync_engine/cache_database.h"

namespace vornu::sync_engine {
namespace {

// NOCASE folds only ASCII letters. Equal titles have no further sort key, and both snapshot forms
// use this one statement.
constexpr std::string_view kSelectAllListsSql = "SELECT id, title FROM task_lists ORDER BY title COLLATE NOCASE";
// A comparison is 1 or 0 in SQLite, so each SUM counts rows: completed values 0, 0 and 1 give 2
// open and 1 completed. A list without tasks yields no row at all.
constexpr std::string_view kCountListTasksSql =
    "SELECT task_list_id, SUM(completed = 0), SUM(completed <> 0) FROM tasks GROUP BY task_list_id";
// Every status but 'completed' counts as pending, save NULL, for which the comparison is not true.
constexpr std::string_view kPendingCountSql = "SELECT COUNT(*) FROM pending_queue WHERE sync_status <> 'completed'";
// Google's record: its due, unless the due chosen here has the same date.
#define VORNU_CHOSEN_STAYS "tasks.chosen_due IS NOT NULL AND substr(tasks.chosen_due, 1, 10) = substr(excluded.due, 1, 10)"
// Both CASEs see the row as it was before the update, so due and chosen_due are judged alike. With
// chosen 2024-05-03T14:30 and Google's 2024-05-03T00:00:00.000Z the first ten characters match and
// 14:30 stays. Google's 2024-05-04 replaces the due, and the second CASE, having no ELSE, clears
// the choice. A NULL from Google makes the comparison NULL, which also takes the clearing path.
// The conflict updates the row in place, so it keeps its rowid, the last sort key of
// kSelectListTasksSql.
constexpr std::string_view kWriteTaskSql =
    "INSERT INTO tasks (id, task_list_id, title, notes, due, status, parent, position, completed, completed_at, "
    "raw_json, updated_at, last_synced_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?12) "
    "ON CONFLICT(id) DO UPDATE SET task_list_id = excluded.task_list_id, title = excluded.title, "
    "notes = excluded.notes, "
    "due = CASE WHEN " VORNU_CHOSEN_STAYS " THEN tasks.chosen_due ELSE excluded.due END, "
    "chosen_due = CASE WHEN " VORNU_CHOSEN_STAYS " THEN tasks.chosen_due END, "
    "status = excluded.status, parent = excluded.parent, "
    "position = excluded.position, completed = excluded.completed, completed_at = excluded.completed_at, "
    "raw_json = excluded.raw_json, updated_at = excluded.updated_at, last_synced_at = excluded.last_synced_at";
#undef VORNU_CHOSEN_STAYS
// A record made or changed on this device: its due as given, and chosen when it has a time.
constexpr std::string_view kWriteLocalTaskSql =
    "INSERT INTO tasks (id, task_list_id, title, notes, due, status, parent, position, completed, completed_at, "
    "raw_json, updated_at, last_synced_at, chosen_due) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?12, ?13) "
    "ON CONFLICT(id) DO UPDATE SET task_list_id = excluded.task_list_id, title = excluded.title, "
    "notes = excluded.notes, due = excluded.due, chosen_due = excluded.chosen_due, status = excluded.status, "
    "parent = excluded.parent, position = excluded.position, completed = excluded.completed, "
    "completed_at = excluded.completed_at, raw_json = excluded.raw_json, updated_at = excluded.updated_at, "
    "last_synced_at = excluded.last_synced_at";
// A task that is not cached and one without a chosen due both yield no row, so the reader need not
// tell them apart.
constexpr std::string_view kReadChosenDueSql = "SELECT chosen_due FROM tasks WHERE id = ?1 AND chosen_due IS NOT NULL";
// Both assignments compare with the due stored before this update, so their order does not matter.
// For a stored 2024-05-03T00:00:00.000Z, 2024-05-03T14:30 is put in both columns; for a stored
// 2024-05-04 or a NULL due, the due is left and chosen_due becomes NULL.
constexpr std::string_view kKeepChosenDueSql =
    "UPDATE tasks SET due = CASE WHEN substr(?2, 1, 10) = substr(due, 1, 10) THEN ?2 ELSE due END, "
    "chosen_due = CASE WHEN substr(?2, 1, 10) = substr(due, 1, 10) THEN ?2 END WHERE id = ?1";
constexpr std::string_view kWriteListSql =
    "INSERT INTO task_lists (id, title, raw_json, updated_at, last_synced_at) VALUES (?1, ?2, ?3, ?4, ?4) "
    "ON CONFLICT(id) DO UPDATE SET title = excluded.title, raw_json = excluded.raw_json, "
    "updated_at = excluded.updated_at, last_synced_at = excluded.last_synced_at";
// Completion times come as Unix seconds or as date text, and both must end as seconds: 1700000000
// and 2023-11-14T22:13:20Z give the same number. Digits are cast directly because strftime would
// take a bare number for a Julian day. Text that strftime cannot read gives NULL.
constexpr std::string_view kCompletionSecondsSql =
    "SELECT CASE WHEN ?1 NOT GLOB '*[^0-9]*' THEN CAST(?1 AS INTEGER) "
    "ELSE CAST(strftime('%s', ?1) AS INTEGER) END";
// The guard removes only the refused record's own row: its subtasks are judged
// when they are written themselves (an open subtask must stay visible).
constexpr std::string_view kDeleteOneTaskSql = "DELETE FROM tasks WHERE id = ?1";

// Expects a statement standing on a row of the ten-column task query. Every column is checked
// before any is moved into the record, so a failure never hands out a half-filled task.
Result<TaskRecord> read_task_row(const sqlite::Statement& stmt) {
  TaskRecord task;
  auto id = stmt.text(0);
  if (!id) return fail(id.error());
  auto list = stmt.text(1);
  if (!list) return fail(list.error());
  auto title = stmt.text(2);
  if (!title) return fail(title.error());
  auto notes = stmt.optional_text(3);
  if (!notes) return fail(notes.error());
  auto due = stmt.optional_text(4);
  if (!due) return fail(due.error());
  auto status = stmt.text(5);
  if (!status) return fail(status.error());
  auto parent = stmt.optional_text(6);
  if (!parent) return fail(parent.error());
  auto position = stmt.optional_text(7);
  if (!position) return fail(position.error());
  auto completed = stmt.int64(8);
  if (!completed) return fail(completed.error());
  auto completed_at = stmt.optional_text(9);
  if (!completed_at) return fail(completed_at.error());
  task.id = std::move(*id);
  task.task_list_id = std::move(*list);
  task.title = std::move(*title);
  task.notes = std::move(*notes);
  task.due = std::move(*due);
  task.status = std::move(*status);
  task.parent = std::move(*parent);
  task.position = std::move(*position);
  // Only 1 reads as completed; the upserts here store 0 or 1.
  task.completed = *completed == 1;
  task.completed_at = std::move(*completed_at);
  return task;
}

Result<std::int64_t> read_pending_count(sqlite::Database& db) {
  auto stmt = db.prepare(kPendingCountSql);
  if (!stmt) return fail(stmt.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  // COUNT(*) answers one row even for an empty table, so this is only a fallback.
  if (!*row) return 0;
  return stmt->int64(0);
}

// Serves the deletes whose single parameter is a task id. An id that matches no row is a success,
// not an error.
Status run_with_id(sqlite::Database& db, std::string_view sql, std::string_view id) {
  auto stmt = db.prepare_cached(sql);
  if (!stmt) return fail(stmt.error());
  if (auto s = stmt->bind(1, id); !s) return s;
  return stmt->run();
}

}  // namespace

std::optional<std::size_t> database_bytes(sqlite::Database& db) {
  std::size_t product = 1;
  for (const char* pragma : {"PRAGMA page_count", "PRAGMA page_size"}) {
    auto stmt = db.prepare(pragma);
    if (!stmt) return std::nullopt;
    auto row = stmt->step();
    if (!row || !*row) return std::nullopt;
    auto value = stmt->int64(0);
    // A database without pages yet reports 0, which is no useful size; a negative value must not
    // reach the unsigned cast.
    if (!value || *value <= 0) return std::nullopt;
    product *= static_cast<std::size_t>(*value);
  }
  return product;
}

// Checks the columns in the same order as read_task_row, so that a bad row stops both snapshot
// forms with the same error; change the two together. The caller must use up the views before it
// steps the statement again.
Result<TaskFieldsView> view_task_row(const sqlite::Statement& stmt) {
  TaskFieldsView task;
  auto id = stmt.text_view(0);
  if (!id) return fail(id.error());
  auto list = stmt.text_view(1);
  if (!list) return fail(list.error());
  auto title = stmt.text_view(2);
  if (!title) return fail(title.error());
  auto notes = stmt.optional_text_view(3);
  if (!notes) return fail(notes.error());
  auto due = stmt.optional_text_view(4);
  if (!due) return fail(due.error());
  auto status = stmt.text_view(5);
  if (!status) return fail(status.error());
  auto parent = stmt.optional_text_view(6);
  if (!parent) return fail(parent.error());
  auto position = stmt.optional_text_view(7);
  if (!position) return fail(position.error());
  auto completed = stmt.int64(8);
  if (!completed) return fail(completed.error());
  auto completed_at = stmt.optional_text_view(9);
  if (!completed_at) return fail(completed_at.error());
  task.id = *id;
  task.task_list_id = *list;
  task.title = *title;
  task.notes = *notes;
  task.due = *due;
  task.status = *status;
  task.parent = *parent;
  task.position = *position;
  task.completed = *completed == 1;
  task.completed_at = *completed_at;
  return task;
}

// Takes a statement that is already bound and steps it to its end. An error drops the rows read so
// far, so a caller never mistakes a part for the whole.
Result<std::vector<TaskRecord>> read_task_rows(sqlite::Statement& stmt) {
  std::vector<TaskRecord> tasks;
  for (;;) {
    auto row = stmt.step();
    if (!row) return fail(row.error());
    if (!*row) break;
    auto task = read_task_row(stmt);
    if (!task) return fail(task.error());
    tasks.push_back(std::move(*task));
  }
  return tasks;
}

Result<std::vector<TaskListRecord>> read_task_list_rows(sqlite::Statement& stmt) {
  std::vector<TaskListRecord> lists;
  for (;;) {
    auto row = stmt.step();
    if (!row) return fail(row.error());
    if (!*row) break;
    auto id = stmt.text(0);
    if (!id) return fail(id.error());
    auto title = stmt.text(1);
    if (!title) return fail(title.error());
    lists.push_back(TaskListRecord{std::move(*id), std::move(*title)});
  }
  return lists;
}

Result<std::vector<TaskRecord>> load_cached_tasks(sqlite::Database& db) {
  auto stmt = db.prepare(kSelectAllTasksSql);
  if (!stmt) return fail(stmt.error());
  return read_task_rows(*stmt);
}

Result<std::optional<TaskRecord>> load_cached_task(sqlite::Database& db, std::string_view id) {
  auto stmt = db.prepare(kSelectTaskSql);
  if (!stmt) return fail(stmt.error());
  if (auto s = stmt->bind(1, id); !s) return fail(s.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  // Not being cached is a successful answer, kept apart from the failures around it.
  if (!*row) return std::optional<TaskRecord>();
  auto task = read_task_row(*stmt);
  if (!task) return fail(task.error());
  return std::optional<TaskRecord>(std::move(*task));
}

// Whether the archive guard refuses this completed record: its completion lies at or
// before the cutoff.
Result<bool> archived_by_cutoff(sqlite::Database& db, const TaskRecord& task, std::optional<std::uint64_t> cutoff) {
  // Without a cutoff, or without a completion time to compare, the record is kept. task.completed
  // is not looked at here: the upsert asks only about completed tasks.
  if (!cutoff || !task.completed_at) return false;
  auto stmt = db.prepare_cached(kCompletionSecondsSql);
  if (!stmt) return fail(stmt.error());
  if (auto s = stmt->bind(1, *task.completed_at); !s) return fail(s.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return false;
  auto seconds = stmt->optional_int64(0);
  if (!seconds) return fail(seconds.error());
  // A completion time that could not be read as a date is no ground for deletion, so the task is
  // written.
  if (!*seconds) return false;
  // A completion before 1970 is older than every cutoff, as the purge counts it.
  const std::uint64_t completion = **seconds < 0 ? 0 : static_cast<std::uint64_t>(**seconds);
  // The cutoff itself is included: with a cutoff of 1700000000, a completion at 1700000000 is
  // refused and one at 1700000001 is written.
  return completion <= *cutoff;
}

// An empty answer turns the archive guard off for the writes that use it, so completed tasks of
// any age are then stored.
Result<std::optional<std::uint64_t>> read_archive_cutoff(sqlite::Database& db) {
  auto stored = read_sync_meta(db, kMetaArchivePurgedBefore);
  if (!stored) return fail(stored.error());
  if (!*stored) return std::optional<std::uint64_t>();
  return parse_unsigned_decimal(**stored);
}

std::optional<std::string> chosen_due_of(const std::optional<std::string>& due) {
  // The length test comes first because the later ones read positions 10 to 15. "2024-05-03T14:30"
  // has exactly 16 characters and is kept, while "2024-05-03" is too short and
  // "2024-05-03T00:00:00.000Z" is midnight. Seconds are not looked at, so 00:00:30 counts as
  // midnight too.
  if (!due || due->size() < 16 || (*due)[10] != 'T' || due->compare(11, 5, "00:00") == 0) return std::nullopt;
  return due;
}

Result<std::optional<std::string>> read_chosen_due(sqlite::Database& db, std::string_view id) {
  auto stmt = db.prepare_cached(kReadChosenDueSql);
  if (!stmt) return fail(stmt.error());
  return stmt->lookup_text(id);
}

// Only updates, so the row under the new id must be written before this is called; without it the
// call succeeds and the choice is lost.
Status keep_chosen_due(sqlite::Database& db, std::string_view id, const std::string& chosen) {
  auto stmt = db.prepare_cached(kKeepChosenDueSql);
  if (!stmt) return fail(stmt.error());
  if (auto s = stmt->bind_all(id, chosen); !s) return s;
  return stmt->run();
}

// The form for a single write: it reads the clock and, for a completed task only, the cutoff, then
// hands over to the overload below. An open task never meets the guard, so its cutoff stays empty.
Status upsert_cached_task(sqlite::Database& db, const Clock& clock, const TaskRecord& task, DueSource source) {
  TaskWrite write{std::nullopt, now_unix_secs_text(clock), source};
  if (task.completed) {
    auto cutoff = read_archive_cutoff(db);
    if (!cutoff) return fail(cutoff.error());
    write.archive_cutoff = *cutoff;
  }
  return upsert_cached_task(db, task, write);
}

Status upsert_cached_task(sqlite::Database& db, const TaskRecord& task, const TaskWrite& write) {
  if (task.completed) {
    auto archived = archived_by_cutoff(db, task, write.archive_cutoff);
    if (!archived) return fail(archived.error());
    // Deleting, rather than just skipping the write, also removes a copy cached earlier, perhaps
    // while the task was still open.
    if (*archived) return run_with_id(db, kDeleteOneTaskSql, task.id);
  }
  const std::string raw = serialize_task_record(task);
  const bool here = write.source == DueSource::this_device;
  // The two statements number their first twelve parameters alike, so one bind_all serves both.
  auto stmt = db.prepare_cached(here ? kWriteLocalTaskSql : kWriteTaskSql);
  if (!stmt) return fail(stmt.error());
  if (auto s = stmt->bind_all(task.id, task.task_list_id, task.title, task.notes, task.due, task.status, task.parent,
                              task.position, static_cast<std::int64_t>(task.completed ? 1 : 0), task.completed_at,
                              raw, write.now);
      !s) {
    return s;
  }
  if (here) {
    // Only the local statement has a thirteenth parameter. It is bound even when there is no time
    // of day, so changing a due to a bare date on this device clears the earlier choice.
    if (auto s = stmt->bind(13, chosen_due_of(task.due)); !s) return s;
  }
  return stmt->run();
}

Status delete_cached_task(sqlite::Database& db, std::string_view id) {
  return run_with_id(db, kDeleteTaskAndChildrenSql, id);
}

Status upsert_cached_task_list(sqlite::Database& db, const Clock& clock, const TaskListRecord& list) {
  auto stmt = db.prepare_cached(kWriteListSql);
  if (!stmt) return fail(stmt.error());
  if (auto s = stmt->bind_all(list.id, list.title, serialize_task_list_record(list), now_unix_secs_text(clock)); !s) {
    return s;
  }
  return stmt->run();
}

// Runs several separate statements, so the parts show one moment only if nothing writes between
// them or the caller holds a transaction.
Result<CachedSnapshot> build_cache_snapshot(sqlite::Database& db, bool offline) {
  CachedSnapshot snapshot;
  {
    auto stmt = db.prepare(kSelectAllListsSql);
    if (!stmt) return fail(stmt.error());
    auto lists = read_task_list_rows(*stmt);
    if (!lists) return fail(lists.error());
    snapshot.task_lists = std::move(*lists);
  }
  auto tasks = load_cached_tasks(db);
  if (!tasks) return fail(tasks.error());
  snapshot.tasks = std::move(*tasks);
  auto synced = read_sync_meta(db, kMetaLastSyncedAt);
  if (!synced) return fail(synced.error());
  snapshot.last_synced_at = std::move(*synced);
  auto pending = read_pending_count(db);
  if (!pending) return fail(pending.error());
  snapshot.pending_count = *pending;
  snapshot.offline = offline;
  return snapshot;
}

// Room for the whole answer before it is written: grown step by step, a text of
// megabytes is copied and its fresh pages faulted in again at every step. A task's text
// is shorter than its row (which holds the same fields twice), so the database's size
// is room enough; it is read from the file's header, where counting the rows would read
// the whole table once more. Room that stays unwritten costs no memory.
std::size_t snapshot_text_estimate(sqlite::Database& db) { return 4096 + database_bytes(db).value_or(0); }

namespace {

// Fills in the counts of the lists given; tasks of lists not given are not counted.
Status count_list_tasks(sqlite::Database& db, std::vector<ListTaskCounts>& counts) {
  // The map's keys and pointers refer into `counts`, which must not grow or shrink while the map
  // is in use.
  auto stmt = db.prepare(kCountListTasksSql);
  if (!stmt) return fail(stmt.error());
  std::unordered_map<std::string_view, ListTaskCounts*> by_id;
  by_id.reserve(counts.size());
  for (auto& list : counts) by_id.emplace(list.task_list_id, &list);
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    auto id = stmt->text_view(0);
    if (!id) return fail(id.error());
    const auto found = by_id.find(*id);
    // Tasks may name a list that has no row among the lists given; such a group is passed over. A
    // given list without tasks has no group and keeps the zeros it came with.
    if (found == by_id.end()) continue;
    auto open = stmt->int64(1);
    if (!open) return fail(open.error());
    auto completed = stmt->int64(2);
    if (!completed) return fail(completed.error());
    found->second->open = *open;
    found->second->completed = *completed;
  }
  return {};
}

}  // namespace

// Writes the text strictly in order: lists, tasks, then the tail with the sync time, the pending
// count and, for one list, the task counts.
Result<std::string> cache_snapshot_text(sqlite::Database& db, bool offline, std::int64_t* pending_count,
                                        json::ReusableSpan* tasks, const std::optional<std::string>& task_list_id) {
  // One list's text is a small part of the file: its room grows as it is written (in
  // a kept buffer's room when there is one).
  std::string out = text_buffers::take(task_list_id ? 0 : snapshot_text_estimate(db));
  std::vector<ListTaskCounts> counts;
  out += "{\"task_lists\":[";
  {
    auto stmt = db.prepare(kSelectAllListsSql);
    if (!stmt) return fail(stmt.error());
    for (bool first = true;; first = false) {
      auto row = stmt->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      auto id = stmt->text_view(0);
      if (!id) return fail(id.error());
      auto title = stmt->text_view(1);
      if (!title) return fail(title.error());
      if (!first) out += ',';
      append_task_list_json(out, *id, *title);
      // The id is copied because the view ends with the next step. Every list is entered with
      // zeros, not just the one asked for, since the counts cover them all.
      if (task_list_id) counts.push_back({std::string(*id), 0, 0});
    }
  }
  out += "],\"tasks\":";
  // Marks the opening bracket. With no lists and no tasks, 25 bytes come before it, so the start
  // is 25; after the bracket the size is 26, and 26 + 1 - 25 gives the length 2 of "[]".
  const std::size_t tasks_start = out.size();
  out += '[';
  {
    // Both queries select the same ten columns, so one row reader serves them.
    auto stmt = db.prepare(task_list_id ? kSelectListTasksSql : kSelectAllTasksSql);
    if (!stmt) return fail(stmt.error());
    if (task_list_id) {
      if (auto bound = stmt->bind(1, *task_list_id); !bound) return fail(bound.error());
    }
    for (bool first = true;; first = false) {
      auto row = stmt->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      auto task = view_task_row(*stmt);
      if (!task) return fail(task.error());
      if (!first) out += ',';
      append_task_json(out, *task);
    }
  }
  // The tail opens with the array's closing bracket.
  if (tasks) *tasks = json::ReusableSpan{{"tasks"}, tasks_start, out.size() + 1 - tasks_start};
  auto synced = read_sync_meta(db, kMetaLastSyncedAt);
  if (!synced) return fail(synced.error());
  auto pending = read_pending_count(db);
  if (!pending) return fail(pending.error());
  if (task_list_id) {
    if (auto counted = count_list_tasks(db, counts); !counted) return fail(counted.error());
  }
  append_snapshot_tail(out, *synced, *pending, offline, task_list_id ? &counts : nullptr);
  // Set only once every read has succeeded, whereas `tasks` is filled before the last reads and
  // means nothing if the call fails.
  if (pending_count) *pending_count = *pending;
  return out;
}

// The span holds offsets rather than pointers, so it stays right when the returned text is moved.
Result<std::string> load_cached_snapshot_text(const AppHandle& app, json::ReusableSpan* tasks,
                                              const std::optional<std::string>& task_list_id) {
  auto db = open_cache_database(app);
  if (!db) return fail(db.error());
  return cache_snapshot_text(*db, false, nullptr, tasks, task_list_id);
}

// The snapshot owns its strings, so it outlives the database handle, which is local to this call.
Result<CachedSnapshot> load_cached_snapshot(const AppHandle& app) {
  auto db = open_cache_database(app);
  if (!db) return fail(db.error());
  return build_cache_snapshot(*db, false);
}

}  // namespace vornu::sync_engine
