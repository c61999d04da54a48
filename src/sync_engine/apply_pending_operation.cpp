#include "sync_engine/apply_pending_operation.h"

#include <algorithm>
#include <ctime>
#include <string_view>
#include <type_traits>
#include <utility>

#include "sync_engine/cache_database.h"
#include "sync_engine/create_attempts.h"
#include "sync_engine/sync_errors.h"
#include "sync_engine/task_cache.h"

namespace vornu::sync_engine {
namespace {


// What Google's "not found" is about, once the pass's read of the account succeeded:
// the task (its list is still there) or its list. A 404 that is not Google's own, or
// whose account read fails, is neither: the read's failure is the answer then.
enum class Gone { kTask, kList };

GoogleResult<std::optional<Gone>> read_gone(const AppHandle& app, GooglePort& google, AccountRead& account,
                                            const GoogleFailure& failure, const std::string& task_list_id) {
  if (read_failure(failure).end != FailureEnd::kGone) return std::optional<Gone>();
  const auto& lists = account.lists(app, google);
  if (!lists) return fail(lists.error());
  return std::optional<Gone>(account.has_list(task_list_id) ? Gone::kTask : Gone::kList);
}

// Google refused the place a create or move names (the task after which, or the parent,
// may have been deleted on another device): the place is incidental to the change.
bool placement_refused(const GoogleFailure& failure) {
  return read_failure(failure).owner == FailureOwner::kChange && (failure.status == 400 || failure.status == 404);
}

// A place Google may no longer have: a task of Google's. A local id names a create still
// to come, which the flush sends first.
bool droppable_place(const std::optional<std::string>& id) { return id && !id->empty() && !is_local_id(*id); }

// The row's stored payload does not decode: the reader's text, marked so.
GoogleFailure unreadable_payload(std::string text) {
  GoogleFailure failure(std::move(text));
  failure.unreadable_payload = true;
  return failure;
}

// Sends `call` again without the place, the neighbour first and then the parent, while
// Google refuses the place: at the top of its list or of the top level. A 4xx proves
// that the earlier sends made nothing.
template <class Input, class Call>
auto send_without_refused_place(Input& input, Call call) -> decltype(call()) {
  auto answer = call();
  while (!answer && placement_refused(answer.error()) &&
         (droppable_place(input.previous) || droppable_place(input.parent))) {
    if (droppable_place(input.previous)) {
      input.previous.reset();
    } else {
      input.parent.reset();
    }
    answer = call();
  }
  return answer;
}

Result<bool> has_later_delete(sqlite::Database& db, std::int64_t item_id, const std::string& task_id) {
  return has_newer_pending_operation(db, item_id, task_id, kOpDeleteTask);
}

// A create that failed so cannot have made the task on Google: a 4xx refused it, or the
// request provably never left. A 5xx (a gateway's page included), an interim answer, a
// connection lost after the request went out, a time-out or a broken answer may have
// lost Google's answer to a task it made.
bool never_made_the_task(const GoogleFailure& failure) { return read_failure(failure).proves_not_performed; }

constexpr std::string_view kDeleteSubtreeSql =
    "WITH RECURSIVE doomed(id) AS (SELECT ?1 UNION SELECT tasks.id FROM tasks JOIN doomed ON tasks.parent = doomed.id) "
    "DELETE FROM tasks WHERE id IN doomed";

// Whether a delete of the task is still queued or reached Google (ended without a
// failure). A delete that Google refused and that ended so left the task in place.
Result<bool> has_live_delete(sqlite::Database& db, const std::string& task_id) {
  return query_flag(db,
                    "SELECT EXISTS( SELECT 1 FROM pending_queue WHERE operation = 'delete_task' AND task_id = ?1 "
                    "AND (sync_status <> 'completed' OR failure IS NULL) )",
                    task_id);
}

// The latest create row of a local id: whether it is unfinished, and how it ended.
struct CreateRowState {
  bool unfinished = false;
  std::optional<std::string> failure;
  std::optional<std::string> reason;
  std::optional<std::string> refusal;
};

Result<std::optional<CreateRowState>> create_row_state(sqlite::Database& db, const std::string& local_id) {
  auto stmt = db.prepare(
      "SELECT sync_status <> 'completed', failure, last_error, refusal FROM pending_queue "
      "WHERE operation = 'create_task' AND local_id = ?1 ORDER BY id DESC LIMIT 1");
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(local_id); !bound) return fail(bound.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<CreateRowState>();
  CreateRowState state;
  auto unfinished = stmt->int64(0);
  if (!unfinished) return fail(unfinished.error());
  state.unfinished = *unfinished != 0;
  auto failure = stmt->optional_text(1);
  if (!failure) return fail(failure.error());
  state.failure = std::move(*failure);
  auto reason = stmt->optional_text(2);
  if (!reason) return fail(reason.error());
  state.reason = std::move(*reason);
  auto refusal = stmt->optional_text(3);
  if (!refusal) return fail(refusal.error());
  state.refusal = std::move(*refusal);
  return std::optional<CreateRowState>(std::move(state));
}

// A task placed after one created offline names it by Google's id. One whose create
// ended without Google taking it (refused, or left with nothing to send) has none, and
// Google refuses a local id for good: the task is placed first instead of being lost
// to the refusal. A create still to come keeps the local id until it has an answer.
Status resolve_previous(sqlite::Database& db, const LocalIdMap& ids, std::optional<std::string>& previous) {
  if (!previous) return {};
  previous = ids.resolve(*previous);
  if (!is_local_id(*previous)) return {};
  auto create = create_row_state(db, *previous);
  if (!create) return fail(create.error());
  if (*create && !(*create)->unfinished) previous.reset();
  return {};
}

// What an earlier attempt of a create made on Google. `deleted`: Google holds it
// flagged deleted, as another device deleted it before this device looked.
struct EarlierCreation {
  TaskRecord task;
  bool deleted = false;
};

// The task the attempt made on Google, if the evidence shows one: the list's tasks
// changed since the attempt left by Google's clock (deleted ones included), matched
// against what the attempt sent (made_by_attempt). A look-alike this device knows
// otherwise (cached now or once, mapped, named by a delete) is another task: the
// user's own older one, or another device's. A live one wins over a deleted one. An
// open look-alike changed only after the attempt's failure came back is taken for
// another device's task made since (at worst a duplicate the user sees); a done one
// for this attempt's copy ticked off since.
GoogleResult<std::optional<EarlierCreation>> find_earlier_creation(const AppHandle& app, sqlite::Database& db,
                                                                   GooglePort& google, const CreateAttempt& attempt,
                                                                   const CreateTaskInput& queued,
                                                                   const LocalIdMap& ids) {
  const CreateTaskInput& sent = attempt.sent ? *attempt.sent : queued;
  const std::string since = rfc3339_utc(std::max<std::int64_t>(0, attempt.earliest_copy_time()));
  auto listed =
      with_auth_retry(google, [&] { return google.google_tasks_updated_since(app, sent.task_list_id, since); });
  if (!listed) return fail(std::move(listed.error()));
  std::optional<EarlierCreation> deleted_copy;
  for (ListedTask& candidate : *listed) {
    const CopyEvidence evidence = made_by_attempt(attempt, sent, candidate.task);
    if (evidence == CopyEvidence::kNone || ids.maps_to(candidate.task.id)) continue;
    if (evidence == CopyEvidence::kChangedSince && !candidate.deleted && !candidate.task.completed) continue;
    if (candidate.deleted && deleted_copy) continue;
    auto known = known_to_this_device(db, candidate.task.id);
    if (!known) return fail(known.error());
    if (*known) continue;
    if (!candidate.deleted) return std::optional<EarlierCreation>(EarlierCreation{std::move(candidate.task), false});
    deleted_copy = EarlierCreation{std::move(candidate.task), true};
  }
  return deleted_copy;
}

// Whether Google still has the list; a create's "not found" then means something else.
// The look-up of an earlier attempt's task, read for a create: its task, none, or
// that the list is gone (the look-up's own 404, the account read succeeding). Any other
// failure of the look-up is the look-up's, never Google's verdict on the create.
struct LookUp {
  std::optional<EarlierCreation> found;
  bool list_gone = false;
};

GoogleResult<LookUp> read_look_up(const AppHandle& app, GooglePort& google, AccountRead& account,
                                  const CreateTaskInput& input, GoogleResult<std::optional<EarlierCreation>> found) {
  if (found) return LookUp{std::move(*found), false};
  auto gone = read_gone(app, google, account, found.error(), input.task_list_id);
  if (!gone) return fail(std::move(gone.error()));
  if (*gone == Gone::kList) return LookUp{std::nullopt, true};
  GoogleFailure failure = std::move(found.error());
  failure.side_read = true;
  return fail(std::move(failure));
}

ApplyOutcome list_deleted_outcome(std::string_view text) {
  return ApplyOutcome{false, std::string(text), std::string(kFailureListDeleted), std::string(kRefusalListDeleted)};
}

// Google's answer and the queue row's own end commit together: a crash or a failed
// statement between them could otherwise leave a written-back task whose row is still
// "syncing", or a completed row whose answer never reached the cache. The reads that
// decide the write-back run inside too, so a change the user queues meanwhile is seen.
template <class WriteBack>
GoogleResult<ApplyOutcome> settle(sqlite::Database& db, const ApplyOutcome& outcome, const RowCompletion& complete,
                                  WriteBack&& write_back) {
  auto transaction = sqlite::Transaction::begin(db, sqlite::TransactionKind::Immediate);
  if (!transaction) return fail(transaction.error());
  if (auto written = write_back(); !written) return fail(written.error());  // the guard rolls back
  if (complete) {
    if (auto completed = complete(outcome); !completed) return fail(completed.error());
  }
  if (auto committed = transaction->commit(); !committed) return fail(committed.error());
  return outcome;
}

GoogleResult<ApplyOutcome> settle_without_write(sqlite::Database& db, const ApplyOutcome& outcome,
                                                const RowCompletion& complete) {
  return settle(db, outcome, complete, [] { return Status{}; });
}

// Google's task takes the place of the local one. Subtasks made offline stay, under
// Google's id: their own creates resolve the parent through the id map, and until
// they are sent they must stay visible and editable. A task the user deleted since
// (a later delete is still queued) is not written back, or it would come back; one
// the user changed since keeps the user's fields under Google's id until those later
// rows bring Google's answers.
Status write_back_creation(sqlite::Database& db, const Clock& clock, const PendingOperation& item,
                           const TaskRecord& created) {
  if (item.local_id) {
    if (auto moved = run_statement(db, "UPDATE tasks SET parent = ?2 WHERE parent = ?1", *item.local_id, created.id);
        !moved) {
      return moved;
    }
    auto deleted = has_later_delete(db, item.id, *item.local_id);
    if (!deleted) return fail(deleted.error());
    if (*deleted) return run_statement(db, "DELETE FROM tasks WHERE id = ?1", *item.local_id);
    auto changed = has_newer_pending_operation(db, item.id, *item.local_id);
    if (!changed) return fail(changed.error());
    if (*changed) {
      auto local = load_cached_task(db, *item.local_id);
      if (!local) return fail(local.error());
      if (*local) {
        TaskRecord kept = std::move(**local);
        kept.id = created.id;
        if (!kept.position) kept.position = created.position;
        if (auto removed = delete_cached_task(db, *item.local_id); !removed) return removed;
        return upsert_cached_task(db, clock, kept, DueSource::this_device);
      }
    }
    // A due time given here stays with the task under Google's id.
    auto chosen = read_chosen_due(db, *item.local_id);
    if (!chosen) return fail(chosen.error());
    if (auto removed = run_statement(db, "DELETE FROM tasks WHERE id = ?1", *item.local_id); !removed) return removed;
    if (auto written = upsert_cached_task(db, clock, created); !written || !*chosen) return written;
    return keep_chosen_due(db, created.id, **chosen);
  }
  return upsert_cached_task(db, clock, created);
}

// The attempt's record has done its work once the answer is remembered.
Status write_back_settled_creation(sqlite::Database& db, const Clock& clock, const PendingOperation& item,
                                   const TaskRecord& created) {
  if (item.local_id) {
    if (auto forgotten = forget_create_attempt(db, *item.local_id); !forgotten) return forgotten;
  }
  return write_back_creation(db, clock, item, created);
}

// Google has the task: remember it first, in its own commit (without this record a
// retry after a failed write-back would create a second task on Google), then write it
// back together with the row's end.
GoogleResult<ApplyOutcome> settle_creation(sqlite::Database& db, const Clock& clock, const PendingOperation& item,
                                           LocalIdMap& ids, const TaskRecord& created, const RowCompletion& complete) {
  if (item.local_id) {
    if (auto remembered = ids.remember(db, *item.local_id, created); !remembered) return fail(remembered.error());
  }
  return settle(db, ApplyOutcome{.reached_google = true}, complete,
                [&] { return write_back_settled_creation(db, clock, item, created); });
}

GoogleResult<ApplyOutcome> apply_create(const AppHandle& app, sqlite::Database& db, GooglePort& google,
                                        const PendingOperation& item, LocalIdMap& ids, const RowCompletion& complete,
                                        AccountRead& account) {
  auto input = parse_create_task_payload(item.payload_json);
  if (!input) return fail(unreadable_payload(input.error()));
  const std::optional<std::string> queued_parent = input->parent;
  if (input->parent) input->parent = ids.resolve(*input->parent);
  if (auto resolved = resolve_previous(db, ids, input->previous); !resolved) return fail(resolved.error());

  // The list was deleted elsewhere, and its tasks with it: deletion wins. The local
  // task and its subtasks go, and the user is told which task was not saved.
  auto end_list_deleted = [&] {
    return settle(db, list_deleted_outcome(kListDeletedText), complete, [&]() -> Status {
      return item.local_id ? drop_unmade_create(db, *item.local_id) : Status{};
    });
  };

  // Google already holds this task (an earlier attempt's write-back or row update
  // failed, or the process ended after the call): write back what Google answered then.
  if (item.local_id) {
    if (const LocalIdEntry* known = ids.find(*item.local_id)) {
      auto stored = parse_task_record_json(known->task_json);
      if (!stored) return fail(stored.error());
      return settle(db, ApplyOutcome{.reached_google = true}, complete,
                    [&] { return write_back_settled_creation(db, app_clock(app), item, *stored); });
    }
    // This create failed before and the user has deleted the task since: nothing is
    // left to send. An earlier attempt may have made it, but a look-alike on Google
    // may as well be another device's task: none is adopted only to be deleted (at
    // worst a stray copy stays, which the user sees and can remove).
    if (item.sync_status == kStatusFailed) {
      auto deleted = has_later_delete(db, item.id, *item.local_id);
      if (!deleted) return fail(deleted.error());
      if (*deleted) {
        return settle(db, ApplyOutcome{}, complete, [&] { return forget_create_attempt(db, *item.local_id); });
      }
    }
  }

  // A subtask whose parent the user deleted (the parent's subtasks went with it), or
  // whose parent's create ended without Google taking it: Google would refuse it, or,
  // were the parent's delete still to come, make a task the user no longer has.
  if (queued_parent) {
    std::optional<ApplyOutcome> orphaned;
    for (const std::string& id : {*queued_parent, *input->parent}) {
      auto deleted = has_live_delete(db, id);
      if (!deleted) return fail(deleted.error());
      if (*deleted) orphaned = ApplyOutcome{};
    }
    if (!orphaned && is_local_id(*input->parent)) {
      auto parent = create_row_state(db, *input->parent);
      if (!parent) return fail(parent.error());
      if (*parent && !(*parent)->unfinished) {
        orphaned = ApplyOutcome{};
        if ((*parent)->failure == kFailureRefused || (*parent)->failure == kFailureListDeleted) {
          orphaned->failure = (*parent)->failure;
          orphaned->note = (*parent)->reason;
          orphaned->refusal = (*parent)->refusal.value_or(std::string(kRefusalOther));
        }
      }
    }
    if (orphaned) {
      // A lost attempt may have made it under the parent: whether deleting the parent
      // took it along is Google's affair, and no look-alike is deleted in its stead.
      return settle(db, *orphaned, complete, [&]() -> Status {
        return item.local_id ? drop_unmade_create(db, *item.local_id) : Status{};
      });
    }
  }

  // An earlier attempt may have made the task although its answer was lost: adopt
  // that task rather than make a second one.
  if (item.local_id) {
    auto attempt = read_create_attempt(db, *item.local_id);
    if (!attempt) return fail(attempt.error());
    if (*attempt) {
      auto earlier =
          read_look_up(app, google, account, *input, find_earlier_creation(app, db, google, **attempt, *input, ids));
      if (!earlier) return fail(std::move(earlier.error()));
      if (earlier->list_gone) return end_list_deleted();
      // What fits the evidence was deleted on another device. It may also be another
      // task deleted since the attempt left, so the row ends where the user sees it,
      // the typed text kept with it, rather than sending again (the task would come
      // back) or dropping it without a word.
      if (earlier->found && earlier->found->deleted) {
        return settle(db,
                      ApplyOutcome{false, std::string(kMadeThenDeletedText), std::string(kFailureRefused),
                                   "not_found"},
                      complete, [&] { return drop_unmade_create(db, *item.local_id); });
      }
      if (earlier->found) return settle_creation(db, app_clock(app), item, ids, earlier->found->task, complete);
    }
  }

  // Each attempt is recorded before it leaves, as it is sent (a refused place dropped)
  // and timed by Google's clock when an answer has told it.
  auto send_once = [&]() -> GoogleResult<TaskRecord> {
    if (item.local_id) {
      if (auto recorded = record_sent_create(db, *item.local_id, *input, app_clock(app).unix_seconds(),
                                             google.google_clock_now());
          !recorded) {
        return fail(GoogleFailure(std::move(recorded.error())));
      }
    }
    return with_auth_retry(google, [&] { return google.google_create_task(app, *input); });
  };
  auto created = send_without_refused_place(*input, send_once);
  if (!created && item.local_id) {
    if (never_made_the_task(created.error())) {
      // The last attempt made nothing, and the look-up found nothing of the earlier ones.
      if (auto forgotten = forget_create_attempt(db, *item.local_id); !forgotten) return fail(forgotten.error());
    } else if (const auto now = google.google_clock_now()) {
      // Whatever the attempt made, Google made by now.
      if (auto ended = record_create_attempt_end(db, *item.local_id, *now); !ended) return fail(ended.error());
    }
  }
  if (!created) {
    auto gone = read_gone(app, google, account, created.error(), input->task_list_id);
    if (!gone) return fail(std::move(gone.error()));
    if (*gone == Gone::kList) return end_list_deleted();
    return fail(std::move(created.error()));
  }
  return settle_creation(db, app_clock(app), item, ids, *created, complete);
}

template <class Input>
GoogleResult<ApplyOutcome> apply_change(const AppHandle& app, sqlite::Database& db, GooglePort& google,
                                        const PendingOperation& item, LocalIdMap& ids, Result<Input> input,
                                        GoogleResult<TaskRecord> (GooglePort::*send)(const AppHandle&, const Input&),
                                        const RowCompletion& complete, AccountRead& account) {
  if (!input) return fail(unreadable_payload(input.error()));
  const std::string queued_id = input->task_id;
  input->task_id = ids.resolve(input->task_id);
  // A change to a task that never reached Google and that the user has deleted since
  // (its create was refused for good): nothing to send.
  if (is_local_id(input->task_id)) {
    auto deleted = has_later_delete(db, item.id, queued_id);
    if (!deleted) return fail(deleted.error());
    if (*deleted) return settle_without_write(db, ApplyOutcome{}, complete);
    // Its create ended without Google taking the task (refused, its list deleted, its
    // parent deleted): Google has no such task. The change is not saved either, and the
    // user is told so as of the create.
    auto create = create_row_state(db, input->task_id);
    if (!create) return fail(create.error());
    if (*create && !(*create)->unfinished) {
      ApplyOutcome ended{false, std::nullopt, std::nullopt};
      if ((*create)->failure == kFailureRefused || (*create)->failure == kFailureListDeleted) {
        ended.failure = (*create)->failure;
        ended.note = (*create)->failure == kFailureListDeleted ? std::string(kListDeletedChangeText) : (*create)->reason;
        ended.refusal = (*create)->refusal.value_or(std::string(kRefusalOther));
      }
      return settle_without_write(db, ended, complete);
    }
  }
  // A change that failed before, to a task the user has deleted since: the delete
  // supersedes it, and it must not hold the delete back.
  if (item.sync_status == kStatusFailed) {
    for (const std::string& id : {queued_id, input->task_id}) {
      auto deleted = has_later_delete(db, item.id, id);
      if (!deleted) return fail(deleted.error());
      if (*deleted) return settle_without_write(db, ApplyOutcome{}, complete);
    }
  }
  auto send_once = [&] { return with_auth_retry(google, [&] { return (google.*send)(app, *input); }); };
  GoogleResult<TaskRecord> answer;
  if constexpr (std::is_same_v<Input, MoveTaskInput>) {
    // The new place may be next to or under a task created offline.
    if (input->parent) input->parent = ids.resolve(*input->parent);
    if (auto resolved = resolve_previous(db, ids, input->previous); !resolved) return fail(resolved.error());
    answer = send_without_refused_place(*input, send_once);
  } else {
    answer = send_once();
  }
  if (!answer) {
    // The task is gone at Google (deleted on another device, or with its list): deletion
    // wins, the row completes and the user is told that the change was not saved.
    auto gone = read_gone(app, google, account, answer.error(), item.task_list_id);
    if (!gone) return fail(std::move(gone.error()));
    if (*gone == Gone::kList) return settle_without_write(db, list_deleted_outcome(kListDeletedChangeText), complete);
    if (*gone == Gone::kTask) {
      return settle_without_write(
          db, ApplyOutcome{false, answer.error().text, std::string(kFailureRefused), "not_found"}, complete);
    }
    return fail(std::move(answer.error()));
  }
  return settle(db, ApplyOutcome{.reached_google = true}, complete, [&]() -> Status {
    // A later row may name the task by its local id or, queued once the create was
    // written back, by Google's: either keeps the user's newer fields in the cache.
    auto newer = has_newer_pending_operation(db, item.id, queued_id);
    if (!newer) return fail(newer.error());
    if (!*newer && input->task_id != queued_id) {
      newer = has_newer_pending_operation(db, item.id, input->task_id);
      if (!newer) return fail(newer.error());
    }
    if (*newer) return {};
    return upsert_cached_task(db, app_clock(app), *answer);
  });
}

GoogleResult<ApplyOutcome> apply_delete(const AppHandle& app, sqlite::Database& db, GooglePort& google,
                                        const PendingOperation& item, const LocalIdMap& ids,
                                        const RowCompletion& complete, AccountRead& account) {
  if (!item.task_id) return settle_without_write(db, ApplyOutcome{}, complete);
  const std::string task_id = ids.resolve(*item.task_id);
  // Never created on Google: there is nothing to delete there.
  if (is_local_id(task_id)) return settle_without_write(db, ApplyOutcome{}, complete);
  auto deleted =
      with_auth_retry(google, [&] { return delete_remote_task(app, google, item.task_list_id, task_id); });
  if (!deleted) {
    // Gone already, with its list or alone: what the user asked for holds.
    auto gone = read_gone(app, google, account, deleted.error(), item.task_list_id);
    if (!gone) return fail(std::move(gone.error()));
    if (*gone) return settle_without_write(db, ApplyOutcome{.note = deleted.error().text}, complete);
    return fail(std::move(deleted.error()));
  }
  return settle_without_write(db, ApplyOutcome{.reached_google = true}, complete);
}

}  // namespace

GoogleResult<ApplyOutcome> apply_pending_operation(const AppHandle& app, sqlite::Database& db, GooglePort& google,
                                                   const PendingOperation& item, LocalIdMap& ids,
                                                   const RowCompletion& complete, AccountRead* account_read) {
  AccountRead own_read;
  AccountRead& account = account_read ? *account_read : own_read;
  if (item.operation == kOpMoveTask) {
    return apply_change<MoveTaskInput>(app, db, google, item, ids, parse_move_task_payload(item.payload_json),
                                       &GooglePort::google_move_task, complete, account);
  }
  if (item.operation == kOpCreateTask) return apply_create(app, db, google, item, ids, complete, account);
  if (item.operation == kOpUpdateTask) {
    return apply_change<UpdateTaskInput>(app, db, google, item, ids, parse_update_task_payload(item.payload_json),
                                         &GooglePort::google_update_task, complete, account);
  }
  if (item.operation == kOpDeleteTask) return apply_delete(app, db, google, item, ids, complete, account);
  return settle_without_write(db, ApplyOutcome{}, complete);
}

Result<bool> has_newer_pending_operation(sqlite::Database& db, std::int64_t item_id, const std::string& task_id,
                                         std::optional<std::string_view> operation) {
  const std::optional<std::string> wanted = operation ? std::optional<std::string>(*operation) : std::nullopt;
  return query_flag(db,
                    "SELECT EXISTS( SELECT 1 FROM pending_queue WHERE id > ?1 AND sync_status <> 'completed' "
                    "AND (task_id = ?2 OR local_id = ?2) AND (?3 IS NULL OR operation = ?3) )",
                    item_id, task_id, wanted);
}

Status drop_unmade_create(sqlite::Database& db, const std::string& local_id) {
  if (auto forgotten = forget_create_attempt(db, local_id); !forgotten) return forgotten;
  return run_statement(db, kDeleteSubtreeSql, local_id);
}

std::string rfc3339_utc(std::int64_t unix_seconds) {
  const std::time_t seconds = static_cast<std::time_t>(unix_seconds);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", &parts);
  return text;
}

GoogleStatus delete_remote_task(const AppHandle& app, GooglePort& google, const std::string& task_list_id,
                          const std::string& task_id) {
  return google.google_delete_task(app, task_list_id, task_id);
}

}  // namespace vornu::sync_engine
