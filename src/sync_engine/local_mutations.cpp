/*
 * Turns a user's create, update, delete or move into a queued operation that can reach Google
 * later. Each mutation logs its arrival, opens the cache database, begins a write transaction,
 * swaps written-back local ids for Google's, checks the cached task, and then queues its row with
 * the analytics context. Analytics events for success and the "task_enqueued" record follow the
 * commit, so they describe only stored changes. An error on the way returns before the commit,
 * which leaves a "task_mutation_received" record with no "task_enqueued" after it.
 */
#include "sync_engine/local_mutations.h"

#include "common/json_forms.h"
#include "common/random_id.h"
#include "sync_engine/cache_database.h"
#include "sync_engine/diagnostic_log.h"
#include "sync_engine/local_id_map.h"
#include "sync_engine/pending_queue.h"
#include "sync_engine/ports.h"
#include "sync_engine/task_cache.h"

namespace vornu::sync_engine {
namespace {

using json::Json;

// A create row holds the new id in local_id, not in task_id. Every state other than 'completed'
// counts as pending.
constexpr std::string_view kPendingCreateTestSql =
    "SELECT EXISTS(SELECT 1 FROM pending_queue WHERE operation = 'create_task' AND local_id = ?1 AND "
    "sync_status <> 'completed')";
// The task and its subtasks, but not a subtask that a queued move takes elsewhere: the
// move reaches Google before the delete, and the cache shows moves only once synced.
constexpr std::string_view kDeleteTaskAndChildrenUnlessMovedOutSql =
    "DELETE FROM tasks WHERE id = ?1 OR ( parent = ?1 AND NOT EXISTS ( SELECT 1 FROM pending_queue q "
    "WHERE q.operation = 'move_task' AND q.sync_status <> 'completed' AND q.task_id = tasks.id "
    "AND json_valid(q.payload_json) AND json_extract(q.payload_json, '$.parent') IS NOT ?1 ) )";
// Matches both columns because the create names the task in local_id, while later operations on it
// name it in task_id.
constexpr std::string_view kAnalyticsReleaseSql =
    "UPDATE pending_queue SET analytics_context = NULL, analytics_sent = 1 WHERE (local_id = ?1 OR task_id = ?1) "
    "AND sync_status <> 'completed'";


// Without an analytics port the event is dropped silently, so callers need no check of their own.
void send_task_event(const AppHandle& app, const MutationAnalytics& context, std::string_view event, Json params) {
  if (app.analytics) app.analytics->enqueue_task_event(context, app, event, std::move(params));
}

Json queued_params() {
  Json params = Json::object();
  params["save_mode"] = "queued";
  return params;
}

// The mutations read the cached task before their first write. A deferred
// transaction that has read cannot wait for the write lock (SQLite refuses the
// upgrade at once while another connection writes), so they begin IMMEDIATE and
// wait for a running writer within the busy time-out instead.
Result<sqlite::Transaction> begin_mutation(sqlite::Database& db) {
  return sqlite::Transaction::begin(db, sqlite::TransactionKind::Immediate);
}

// Works on its own copy, so the caller's context keeps its kind. Only the presence of a parent is
// tested, not its text.
MutationAnalytics with_task_kind(MutationAnalytics context, const std::optional<std::string>& parent) {
  context.task_kind = parent ? "subtask" : "task";
  return context;
}

// Lists the fields that the input carries, even when a value equals the cached one. `update_event`
// is the place where real differences are judged.
Json changed_fields_of(const UpdateTaskInput& input) {
  Json fields = Json::array();
  if (input.title) fields.push_back("title");
  if (input.notes) fields.push_back("notes");
  if (input.due) fields.push_back("due");
  if (input.status) fields.push_back("status");
  return fields;
}

// The one analytics event of an update: complete/reopen when the completion
// changed, else an edit naming what of content and due changed, else none.
std::optional<std::pair<std::string_view, Json>> update_event(const TaskRecord& before, const TaskRecord& after) {
  // Completion wins over the other changes: a task renamed and completed in one update reports
  // only the completion.
  if (before.completed != after.completed) {
    return std::make_pair(after.completed ? std::string_view("vrn_task_complete_local")
                                          : std::string_view("vrn_task_reopen_local"),
                          queued_params());
  }
  const bool content = before.title != after.title || before.notes != after.notes;
  const bool due = before.due != after.due;
  if (!content && !due) return std::nullopt;
  Json params = queued_params();
  // A new title with a new due date gives "multiple", new notes alone give "content", and a new
  // due date alone gives "due_date".
  params["change_kind"] = content && due ? "multiple" : content ? "content" : "due_date";
  return std::make_pair(std::string_view("vrn_task_edit_local"), std::move(params));
}

// A failed query counts as no pending create. The delete goes on regardless, because the answer
// steers only its analytics.
bool pending_create_exists(sqlite::Database& db, std::string_view task_id) {
  auto pending = query_flag(db, kPendingCreateTestSql, task_id);
  return pending && *pending;
}

}  // namespace

std::string generate_local_task_id() { return std::string(kLocalIdPrefix) + random_alphanumeric(16); }

Result<TaskRecord> create_task_locally(const AppHandle& app, CreateTaskInput input, const MutationAnalytics& context) {
  // Done before anything else so that the log, the cached task and the queued payload all carry
  // the same form of the due date.
  input.due = canonical_due(std::move(input.due));
  Json received = Json::object();
  received["operation"] = kOpCreateTask;
  received["task_list_id"] = input.task_list_id;
  received["task_title"] = input.title;
  received["due"] = json::or_null<Json>(input.due);
  record_diagnostic_event(app, "task_mutation_received", std::move(received));

  auto db = open_cache_database(app);
  if (!db) return fail(db.error());
  auto tx = begin_mutation(*db);
  if (!tx) return fail(tx.error());
  // Runs before the parent check and before the payload is built: a parent already written back
  // must be seen under Google's id, and the queued row should name that id too.
  for (std::optional<std::string>* id : {&input.parent, &input.previous}) {
    if (!*id) continue;
    auto resolved = resolve_written_back_id(*db, **id);
    if (!resolved) return fail(resolved.error());
    **id = std::move(*resolved);
  }
  // A parent that Google could never be told of: the subtask would be dropped unsent.
  if (input.parent && is_local_id(*input.parent)) {
    // Still a local id after resolving, so it has no usable mapping. It is acceptable only while
    // the cache holds that task, for instance when its own create is waiting in the queue.
    auto parent = load_cached_task(*db, *input.parent);
    if (!parent) return fail(parent.error());
    if (!*parent) return fail(std::string(kParentTaskNotCachedText));
  }

  TaskRecord task;
  // The same id goes into the cached task and into the row's local_id, which ties the two together
  // until Google's id is known.
  task.id = generate_local_task_id();
  task.task_list_id = input.task_list_id;
  task.title = input.title;
  task.notes = input.notes;
  task.due = input.due;
  task.status = "needsAction";
  task.parent = input.parent;
  if (auto s = upsert_cached_task(*db, app_clock(app), task, DueSource::this_device); !s) return fail(s.error());
  const Json payload = create_task_input_payload(input);
  if (auto s = enqueue_pending_operation(*db, app_clock(app), kOpCreateTask, task.id, task.task_list_id, std::nullopt, task.title,
                                         payload);
      !s) {
    return fail(s.error());
  }
  // Takes no row id, so it belongs directly after the enqueue whose context it saves, and before
  // the commit.
  save_queue_analytics_context(*db, context);
  if (auto s = tx->commit(); !s) return fail(s.error());

  // Placed after the commit so that a create that was not stored is never counted as a local
  // success.
  send_task_event(app, context, "vrn_task_create_local", queued_params());
  Json enqueued = Json::object();
  enqueued["operation"] = kOpCreateTask;
  enqueued["task_list_id"] = task.task_list_id;
  enqueued["task_id"] = task.id;
  enqueued["task_title"] = task.title;
  record_diagnostic_event(app, "task_enqueued", std::move(enqueued));
  return task;
}

// `input` is given away here, but `context` is only lent to the call and remains usable for the
// failure event. The error itself is returned to the caller unchanged.
Result<TaskRecord> sync_create_task_blocking(const AppHandle& app, CreateTaskInput input, MutationAnalytics context) {
  auto task = create_task_locally(app, std::move(input), context);
  if (!task) {
    Json params = Json::object();
    // Without a Google port there is nothing to classify the error, so the code is "unknown".
    params["error_code"] = app.google ? app.google->classify_error_kind(task.error()) : std::string("unknown");
    send_task_event(app, context, "vrn_task_create_failed", std::move(params));
  }
  return task;
}

Result<TaskRecord> update_task_locally(const AppHandle& app, UpdateTaskInput input, const MutationAnalytics& context) {
  input.due = canonical_due(std::move(input.due));
  const Json changed_fields = changed_fields_of(input);
  Json received = Json::object();
  received["operation"] = kOpUpdateTask;
  received["task_list_id"] = input.task_list_id;
  received["task_id"] = input.task_id;
  received["changed_fields"] = changed_fields;
  received["due"] = json::or_null<Json>(input.due);
  received["status"] = json::or_null<Json>(input.status);
  record_diagnostic_event(app, "task_mutation_received", std::move(received));

  auto db = open_cache_database(app);
  if (!db) return fail(db.error());
  auto tx = begin_mutation(*db);
  if (!tx) return fail(tx.error());

  // A task whose create is not written back keeps its local id here, and is then found in the
  // cache and queued under that id.
  if (auto resolved = resolve_written_back_id(*db, input.task_id); resolved) {
    input.task_id = std::move(*resolved);
  } else {
    return fail(resolved.error());
  }
  auto cached = load_cached_task(*db, input.task_id);
  if (!cached) return fail(cached.error());
  if (!*cached) return fail(std::string(kUpdateTaskNotCachedText));
  // Kept apart from `after` because the analytics event is chosen by comparing the two once the
  // change is stored.
  const TaskRecord before = **cached;
  TaskRecord after = before;
  if (input.title) after.title = *input.title;
  if (input.notes) after.notes = *input.notes;
  if (input.due) after.due = *input.due;
  // Only the exact text "completed" completes the task and stamps completed_at with the current
  // Unix seconds. Any other status, such as "needsAction", clears both. Sending "completed" for a
  // finished task renews the stamp, but is no change of completion for `update_event`.
  if (input.status) {
    after.status = *input.status;
    after.completed = *input.status == "completed";
    after.completed_at = after.completed ? std::optional<std::string>(now_unix_secs_text(app_clock(app)))
                                         : std::nullopt;
  }
  if (auto s = upsert_cached_task(*db, app_clock(app), after, DueSource::this_device); !s) return fail(s.error());
  // The payload is built from the input alone, not from the merged record; only the row's title
  // comes from the merged record.
  if (auto s = enqueue_pending_operation(*db, app_clock(app), kOpUpdateTask, std::nullopt, input.task_list_id, input.task_id,
                                         after.title, update_task_input_payload(input));
      !s) {
    return fail(s.error());
  }
  const MutationAnalytics event_context = with_task_kind(context, after.parent);
  save_queue_analytics_context(*db, event_context);
  if (auto s = tx->commit(); !s) return fail(s.error());

  // An update that leaves title, notes, due date and completion as they were sends no event,
  // though its row is queued all the same.
  if (auto event = update_event(before, after)) send_task_event(app, event_context, event->first, event->second);
  Json enqueued = Json::object();
  enqueued["operation"] = kOpUpdateTask;
  enqueued["task_list_id"] = before.task_list_id;
  enqueued["task_id"] = before.id;
  enqueued["task_title"] = after.title;
  enqueued["changed_fields"] = changed_fields;
  record_diagnostic_event(app, "task_enqueued", std::move(enqueued));
  return after;
}

// Unlike the create's wrapper, this sends no analytics event when the update fails.
Result<TaskRecord> sync_update_task_blocking(const AppHandle& app, UpdateTaskInput input, MutationAnalytics context) {
  return update_task_locally(app, std::move(input), context);
}

Status delete_task_locally(const AppHandle& app, const std::string& task_list_id, const std::string& page_task_id,
                           const MutationAnalytics& context) {
  Json received = Json::object();
  received["operation"] = kOpDeleteTask;
  received["task_list_id"] = task_list_id;
  received["task_id"] = page_task_id;
  record_diagnostic_event(app, "task_mutation_received", std::move(received));

  auto db = open_cache_database(app);
  if (!db) return fail(db.error());
  auto tx = begin_mutation(*db);
  if (!tx) return fail(tx.error());

  auto resolved = resolve_written_back_id(*db, page_task_id);
  if (!resolved) return fail(resolved.error());
  // Refers into `resolved`, which therefore has to live until the end of the function.
  const std::string& task_id = *resolved;
  auto cached = load_cached_task(*db, task_id);
  if (!cached) return fail(cached.error());
  // Google's id is asked of Google even when the cache lacks the task; a local id that
  // names nothing would queue a delete that does nothing.
  if (!*cached && is_local_id(task_id)) return fail(std::string(kDeleteTaskNotCachedText));
  const bool pending_create = pending_create_exists(*db, task_id);
  // Must run before the delete is queued: the statement also matches on task_id and would strip
  // the new delete row as well. Its failure is ignored, since lost analytics must not stop a
  // delete.
  if (pending_create) {
    // The create and what follows it never report a cloud result once the task is gone.
    if (auto stmt = db->prepare(kAnalyticsReleaseSql); stmt && stmt->bind(1, task_id)) (void)stmt->run();
  }
  {
    // When A is deleted, its subtask B stays if a queued move takes it to C, and goes if the move
    // only reorders it under A. A move to the top level has no parent in its payload; IS NOT
    // treats that NULL as different from A, where <> would give NULL and B would be deleted.
    auto stmt = db->prepare(kDeleteTaskAndChildrenUnlessMovedOutSql);
    if (!stmt) return fail(stmt.error());
    if (auto s = stmt->bind(1, task_id); !s) return s;
    if (auto s = stmt->run(); !s) return s;
  }
  // Stays empty for a Google task that the cache lacks; the row is then queued without a title.
  const std::optional<std::string> title = *cached ? std::optional<std::string>((*cached)->title) : std::nullopt;
  if (auto s = enqueue_pending_operation(*db, app_clock(app), kOpDeleteTask, std::nullopt, task_list_id, task_id, title,
                                         Json(nullptr));
      !s) {
    return s;
  }
  // An uncached task has no known parent and is therefore counted as "task".
  const MutationAnalytics event_context =
      with_task_kind(context, *cached ? (*cached)->parent : std::optional<std::string>());
  // A separate copy, because only the queued row loses its epoch when the create is still pending.
  // The event sent below keeps the full context.
  MutationAnalytics queue_context = event_context;
  if (pending_create) queue_context.epoch.reset();
  save_queue_analytics_context(*db, queue_context);
  if (auto s = tx->commit(); !s) return s;

  // An uncached task gives no local delete event, yet its delete is queued and logged like the
  // others.
  if (*cached) send_task_event(app, event_context, "vrn_task_delete_local", queued_params());
  Json enqueued = Json::object();
  enqueued["operation"] = kOpDeleteTask;
  enqueued["task_list_id"] = task_list_id;
  enqueued["task_id"] = task_id;
  enqueued["task_title"] = json::or_null<Json>(title);
  record_diagnostic_event(app, "task_enqueued", std::move(enqueued));
  return {};
}

Status sync_delete_task_blocking(const AppHandle& app, std::string task_list_id, std::string task_id,
                                 MutationAnalytics context) {
  return delete_task_locally(app, task_list_id, task_id, context);
}

// Leaves the cache untouched: the new place exists only in the queued payload, so the returned
// task still shows its old parent and position.
Result<TaskRecord> sync_move_task_blocking(const AppHandle& app, MoveTaskInput input, MutationAnalytics context) {
  Json received = Json::object();
  received["operation"] = kOpMoveTask;
  received["task_list_id"] = input.task_list_id;
  received["task_id"] = input.task_id;
  record_diagnostic_event(app, "task_mutation_received", std::move(received));

  auto db = open_cache_database(app);
  if (!db) return fail(db.error());
  auto tx = begin_mutation(*db);
  if (!tx) return fail(tx.error());

  // Both places are resolved first, so the payload carries Google's ids where they are known.
  // Unlike a create, a move also checks the previous task.
  for (std::optional<std::string>* id : {&input.parent, &input.previous}) {
    if (!*id) continue;
    auto resolved = resolve_written_back_id(*db, **id);
    if (!resolved) return fail(resolved.error());
    **id = std::move(*resolved);
    // A local id that names no task any more (its mapping gone): Google could never be
    // told of the place, as for a new subtask under it.
    if (!is_local_id(**id)) continue;
    auto place = load_cached_task(*db, **id);
    if (!place) return fail(place.error());
    // `id` points at one of the two input members, so comparing addresses tells which of them is
    // missing and picks the matching text.
    if (!*place) return fail(std::string(id == &input.parent ? kParentTaskNotCachedText : kPreviousTaskNotCachedText));
  }
  if (auto resolved = resolve_written_back_id(*db, input.task_id); resolved) {
    input.task_id = std::move(*resolved);
  } else {
    return fail(resolved.error());
  }
  auto cached = load_cached_task(*db, input.task_id);
  if (!cached) return fail(cached.error());
  if (!*cached) return fail(std::string(kMoveTaskNotCachedText));
  const TaskRecord task = **cached;
  if (auto s = enqueue_pending_operation(*db, app_clock(app), kOpMoveTask, std::nullopt, input.task_list_id, input.task_id,
                                         task.title, move_task_input_payload(input));
      !s) {
    return fail(s.error());
  }
  // The kind comes from the parent before the move: a subtask being moved to the top level is
  // still reported as "subtask".
  const MutationAnalytics event_context = with_task_kind(std::move(context), task.parent);
  save_queue_analytics_context(*db, event_context);
  if (auto s = tx->commit(); !s) return fail(s.error());

  Json params = queued_params();
  // Sent for every move, including one that changes the parent.
  params["move_kind"] = "reorder";
  send_task_event(app, event_context, "vrn_task_move_local", std::move(params));
  Json enqueued = Json::object();
  enqueued["operation"] = kOpMoveTask;
  enqueued["task_list_id"] = input.task_list_id;
  enqueued["task_id"] = input.task_id;
  enqueued["task_title"] = task.title;
  record_diagnostic_event(app, "task_enqueued", std::move(enqueued));
  return task;
}

}  // namespace vornu::sync_engine
