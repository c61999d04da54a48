#include "sync_engine/apply_pending_operation.h"

#include <string_view>
#include <type_traits>
#include <utility>

#include "sync_engine/sync_errors.h"
#include "sync_engine/task_cache.h"

namespace vornu::sync_engine {
namespace {

bool is_local_id(std::string_view id) { return id.starts_with("local-"); }

// A task that Google no longer has (deleted on another device, say) can never take
// this operation: the row completes with Google's answer as the note instead of
// failing for good and stopping every later synchronisation.
bool vanished_at_google(const GoogleFailure& error) { return classify_sync_error(error) == "not_found"; }

template <class... Args>
Status run_statement(sqlite::Database& db, std::string_view sql, const Args&... args) {
  auto stmt = db.prepare(sql);
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(args...); !bound) return bound;
  return stmt->run();
}

// Google's task takes the place of the local one. Subtasks made offline stay, under
// Google's id: their own creates resolve the parent through the id map, and until
// they are sent they must stay visible and editable. A task the user deleted since
// (a later delete is still queued) is not written back, or it would come back.
Status write_back_creation(sqlite::Database& db, const PendingOperation& item, const TaskRecord& created) {
  if (item.local_id) {
    if (auto moved = run_statement(db, "UPDATE tasks SET parent = ?2 WHERE parent = ?1", *item.local_id, created.id);
        !moved) {
      return moved;
    }
    if (auto removed = run_statement(db, "DELETE FROM tasks WHERE id = ?1", *item.local_id); !removed) return removed;
    auto deleted = has_later_delete(db, item.id, *item.local_id);
    if (!deleted) return fail(deleted.error());
    if (*deleted) return {};
  }
  return upsert_cached_task(db, created);
}

GoogleResult<ApplyOutcome> apply_create(const AppHandle& app, sqlite::Database& db, GooglePort& google,
                                  const PendingOperation& item, LocalIdMap& ids) {
  auto input = parse_create_task_payload(item.payload_json);
  if (!input) return fail(input.error());
  if (input->parent) input->parent = ids.resolve(*input->parent);
  // A task placed after one created offline: Google refuses a local id for good.
  if (input->previous) input->previous = ids.resolve(*input->previous);

  // Google already holds this task (an earlier attempt's write-back or row update
  // failed, or the process ended after the call): write back what Google answered then.
  if (item.local_id) {
    if (const LocalIdEntry* known = ids.find(*item.local_id)) {
      auto stored = parse_task_record_json(known->task_json);
      if (!stored) return fail(stored.error());
      if (auto written = write_back_creation(db, item, *stored); !written) return fail(written.error());
      return ApplyOutcome{true, std::nullopt};
    }
    // Google refused this create for good and the user has deleted the task since:
    // there is nothing left to send, and the delete completes without a call too.
    if (item.sync_status == kStatusFailed) {
      auto deleted = has_later_delete(db, item.id, *item.local_id);
      if (!deleted) return fail(deleted.error());
      if (*deleted) return ApplyOutcome{false, std::nullopt};
    }
  }

  auto created = with_auth_retry(google, [&] { return google.google_create_task(app, *input); });
  if (!created) return fail(std::move(created.error()));
  if (item.local_id) {
    // First, before any other write: without this record a retry would create a
    // second task on Google.
    if (auto remembered = ids.remember(db, *item.local_id, *created); !remembered) return fail(remembered.error());
  }
  if (auto written = write_back_creation(db, item, *created); !written) return fail(written.error());
  return ApplyOutcome{true, std::nullopt};
}

template <class Input>
GoogleResult<ApplyOutcome> apply_change(const AppHandle& app, sqlite::Database& db, GooglePort& google,
                                  const PendingOperation& item, LocalIdMap& ids, Result<Input> input,
                                  GoogleResult<TaskRecord> (GooglePort::*send)(const AppHandle&, const Input&)) {
  if (!input) return fail(input.error());
  const std::string queued_id = input->task_id;
  input->task_id = ids.resolve(input->task_id);
  // A change to a task that never reached Google and that the user has deleted since
  // (its create was refused for good): nothing to send.
  if (is_local_id(input->task_id)) {
    auto deleted = has_later_delete(db, item.id, queued_id);
    if (!deleted) return fail(deleted.error());
    if (*deleted) return ApplyOutcome{false, std::nullopt};
  }
  if constexpr (std::is_same_v<Input, MoveTaskInput>) {
    // The new place may be next to or under a task created offline.
    if (input->parent) input->parent = ids.resolve(*input->parent);
    if (input->previous) input->previous = ids.resolve(*input->previous);
  }
  auto answer = with_auth_retry(google, [&] { return (google.*send)(app, *input); });
  if (!answer) {
    if (vanished_at_google(answer.error())) return ApplyOutcome{false, answer.error().text};
    return fail(std::move(answer.error()));
  }
  auto newer = has_newer_pending_operation(db, item.id, queued_id);
  if (!newer) return fail(newer.error());
  if (!*newer) {
    if (auto written = upsert_cached_task(db, *answer); !written) return fail(written.error());
  }
  return ApplyOutcome{true, std::nullopt};
}

GoogleResult<ApplyOutcome> apply_delete(const AppHandle& app, GooglePort& google, const PendingOperation& item,
                                  const LocalIdMap& ids) {
  if (!item.task_id) return ApplyOutcome{false, std::nullopt};
  const std::string task_id = ids.resolve(*item.task_id);
  // Never created on Google: there is nothing to delete there.
  if (is_local_id(task_id)) return ApplyOutcome{false, std::nullopt};
  auto deleted =
      with_auth_retry(google, [&] { return delete_remote_task(app, google, item.task_list_id, task_id); });
  if (!deleted) {
    if (vanished_at_google(deleted.error())) return ApplyOutcome{false, deleted.error().text};
    return fail(std::move(deleted.error()));
  }
  return ApplyOutcome{true, std::nullopt};
}

}  // namespace

GoogleResult<ApplyOutcome> apply_pending_operation(const AppHandle& app, sqlite::Database& db, GooglePort& google,
                                             const PendingOperation& item, LocalIdMap& ids) {
  if (item.operation == kOpMoveTask) {
    return apply_change<MoveTaskInput>(app, db, google, item, ids, parse_move_task_payload(item.payload_json),
                                       &GooglePort::google_move_task);
  }
  if (item.operation == kOpCreateTask) return apply_create(app, db, google, item, ids);
  if (item.operation == kOpUpdateTask) {
    return apply_change<UpdateTaskInput>(app, db, google, item, ids, parse_update_task_payload(item.payload_json),
                                         &GooglePort::google_update_task);
  }
  if (item.operation == kOpDeleteTask) return apply_delete(app, google, item, ids);
  return ApplyOutcome{false, std::nullopt};
}

Result<bool> has_later_delete(sqlite::Database& db, std::int64_t item_id, const std::string& task_id) {
  auto stmt = db.prepare(
      "SELECT EXISTS( SELECT 1 FROM pending_queue WHERE id > ?1 AND sync_status <> 'completed' "
      "AND operation = 'delete_task' AND (task_id = ?2 OR local_id = ?2) )");
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(item_id, task_id); !bound) return fail(bound.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return false;
  auto value = stmt->int64(0);
  if (!value) return fail(value.error());
  return *value != 0;
}

Result<bool> has_newer_pending_operation(sqlite::Database& db, std::int64_t item_id, const std::string& task_id) {
  auto stmt = db.prepare(
      "SELECT EXISTS( SELECT 1 FROM pending_queue WHERE id > ?1 AND sync_status <> 'completed' "
      "AND (task_id = ?2 OR local_id = ?2) )");
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(item_id, task_id); !bound) return fail(bound.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return false;
  auto value = stmt->int64(0);
  if (!value) return fail(value.error());
  return *value != 0;
}

GoogleStatus delete_remote_task(const AppHandle& app, GooglePort& google, const std::string& task_list_id,
                          const std::string& task_id) {
  return google.google_delete_task(app, task_list_id, task_id);
}

}  // namespace vornu::sync_engine
