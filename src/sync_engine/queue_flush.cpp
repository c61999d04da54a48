#include "sync_engine/queue_flush.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "common/json_forms.h"
#include "sync_engine/apply_pending_operation.h"
#include "sync_engine/cache_database.h"
#include "sync_engine/data_folder_lock.h"
#include "sync_engine/diagnostic_log.h"
#include "sync_engine/local_id_map.h"
#include "sync_engine/mutation_inputs.h"
#include "sync_engine/pending_queue.h"
#include "sync_engine/queue_status.h"
#include "sync_engine/sync_errors.h"
#include "sync_engine/task_cache.h"

namespace vornu::sync_engine {
namespace {

json::Json task_id_json(const PendingOperation& item) {
  return json::or_null<json::Json>(item.task_id);
}

// Takes the row's analytics context once over its whole life and, when the item
// reached Google under a consent that is still current, reports its success.
// Every failure here is silent.
void report_cloud_result(const AppHandle& app, sqlite::Database& db, const PendingOperation& item,
                         bool reached_google) {
  auto stmt = db.prepare(
      "UPDATE pending_queue SET analytics_sent = 1 WHERE id = ?1 AND sync_status = 'completed' "
      "AND analytics_sent = 0 RETURNING analytics_context, attempt_count");
  if (!stmt || !stmt->bind(1, item.id)) return;
  auto row = stmt->step();
  if (!row || !*row) return;
  auto context_text = stmt->optional_text(0);
  auto attempts = stmt->int64(1);
  if (!context_text || !attempts || *attempts < 0 || !*context_text) return;
  const std::uint64_t attempt_count = static_cast<std::uint64_t>(*attempts);
  auto context = parse_mutation_analytics(**context_text);
  // Finish the statement before anything else runs on this connection.
  (void)stmt->run();
  if (!context || !reached_google || !context->epoch || !app.analytics) return;
  json::Json params = {{"operation", cloud_result_operation(item.operation)},
                       {"result", "success"},
                       {"error_code", "none"},
                       {"retry_bucket", retry_bucket(attempt_count)}};
  app.analytics->enqueue_native_event(app, context->epoch, "vrn_task_cloud_result", std::move(params), "background");
}

// The ids of a row's own task: its local and its Google id.
std::vector<std::string> own_ids(const PendingOperation& item, const LocalIdMap& ids) {
  std::vector<std::string> out;
  if (item.local_id) out.push_back(*item.local_id);
  if (item.task_id) {
    out.push_back(*item.task_id);
    out.push_back(ids.resolve(*item.task_id));
  }
  return out;
}

bool names_any(const std::vector<std::string>& names, const std::set<std::string>& held) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& id) { return held.contains(id); });
}

bool placed_by_held(const std::optional<std::string>& parent, const std::optional<std::string>& previous,
                    const std::set<std::string>& held) {
  return (parent && held.contains(*parent)) || (previous && held.contains(*previous));
}

// A row waits when its own task is held, or when it is a create or a move placed under
// or after a held task.
bool is_held(const PendingOperation& item, const std::vector<std::string>& own, const std::set<std::string>& held) {
  if (held.empty()) return false;
  if (names_any(own, held)) return true;
  if (item.operation == kOpCreateTask) {
    auto input = parse_create_task_payload(item.payload_json);
    return input && placed_by_held(input->parent, input->previous, held);
  }
  if (item.operation == kOpMoveTask) {
    auto input = parse_move_task_payload(item.payload_json);
    return input && placed_by_held(input->parent, input->previous, held);
  }
  return false;
}

// How a row's final failure weighs on the rest of the flush.
enum class FinalFailure {
  kEndsTheFlush,  // no change can get through now: the later rows would only wait in turn
  kRefused,       // Google refused this change; other tasks' changes go on
  kLocal,         // this row's own stored data or cache write failed
  kHeld,          // Google could not do this one request: the row waits, the others go on
  kHoldsCreates,  // a create met a limit: every create waits, edits and deletes go on
  kUnreadable,    // the row's payload does not decode: it ends now
};

// A failure the table reads as Google's verdict on the change, or as Google's answer
// about this one request, is so only when the pass's read of the account succeeds: that
// read is another request Google served. When it fails, its failure ends the flush.
FinalFailure final_failure(const AppHandle& app, GooglePort& google, AccountRead& account,
                           const PendingOperation& item, const FailureReading& reading,
                           std::optional<GoogleFailure>& stop) {
  FinalFailure weight = FinalFailure::kRefused;
  switch (reading.end) {
    case FailureEnd::kLocal: return FinalFailure::kLocal;
    case FailureEnd::kEndsTheFlush: return FinalFailure::kEndsTheFlush;
    case FailureEnd::kUnreadable: return FinalFailure::kUnreadable;
    case FailureEnd::kHoldsCreates:
      if (item.operation != kOpCreateTask) return FinalFailure::kEndsTheFlush;
      weight = FinalFailure::kHoldsCreates;
      break;
    case FailureEnd::kHeld: weight = FinalFailure::kHeld; break;
    case FailureEnd::kRefused:
    case FailureEnd::kGone: break;
  }
  const auto& lists = account.lists(app, google);
  if (lists) return weight;
  stop = lists.error();
  return FinalFailure::kEndsTheFlush;
}

// How long a row held for its own failure waits before its next try: the first wait,
// doubled with each further pass that holds it, up to the cap.
constexpr std::string_view kHoldRowSql =
    "UPDATE pending_queue SET next_try_at = ?2 + min(?3 << min(held_passes, 16), ?4), "
    "held_passes = held_passes + 1 WHERE id = ?1 RETURNING next_try_at";

Result<std::int64_t> hold_row(const AppHandle& app, sqlite::Database& db, std::int64_t id) {
  auto stmt = db.prepare(kHoldRowSql);
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(id, app_clock(app).unix_seconds(), kHeldRowFirstWaitSeconds, kHeldRowMaxWaitSeconds);
      !bound) {
    return fail(bound.error());
  }
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::int64_t{0};
  auto until = stmt->int64(0);
  if (!until) return fail(until.error());
  (void)stmt->run();
  return *until;
}

// The rows still waiting for their next try. A next try further off than the longest
// wait was set by a clock since set back: the row is due.
Result<std::set<std::int64_t>> rows_waiting_their_turn(const AppHandle& app, sqlite::Database& db) {
  auto stmt = db.prepare(
      "SELECT id FROM pending_queue WHERE sync_status <> 'completed' AND next_try_at > ?1 AND next_try_at <= ?1 + ?2");
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(app_clock(app).unix_seconds(), kHeldRowMaxWaitSeconds); !bound) {
    return fail(bound.error());
  }
  std::set<std::int64_t> ids;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    auto id = stmt->int64(0);
    if (!id) return fail(id.error());
    ids.insert(*id);
  }
  return ids;
}

// Whether creates still wait for a limit Google answered one with.
Result<bool> creates_held(const AppHandle& app, sqlite::Database& db) {
  auto until = read_sync_meta(db, kMetaCreatesHeldUntil);
  if (!until) return fail(until.error());
  if (!*until) return false;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars((*until)->data(), (*until)->data() + (*until)->size(), value);
  if (error != std::errc() || end != (*until)->data() + (*until)->size()) return false;
  const std::int64_t now = app_clock(app).unix_seconds();
  return now < value && value <= now + kHeldRowMaxWaitSeconds;
}

// What is still readable of a create whose payload is not: the cached task, as a
// payload the page can offer to copy or to make again.
Status keep_readable_create(sqlite::Database& db, const PendingOperation& item) {
  if (item.operation != kOpCreateTask || !item.local_id) return {};
  auto cached = load_cached_task(db, *item.local_id);
  if (!cached) return fail(cached.error());
  if (!*cached) return {};
  CreateTaskInput kept{item.task_list_id, (*cached)->title, (*cached)->notes, (*cached)->due, std::nullopt, std::nullopt};
  return run_statement(db, "UPDATE pending_queue SET payload_json = ?2 WHERE id = ?1", item.id,
                       json::write(create_task_input_payload(kept)));
}

// The row as the pass reports it, read after its end was written.
Result<RejectedChange> rejected_change(sqlite::Database& db, const PendingOperation& item, std::string reason,
                                       std::string failure, std::string refusal) {
  auto stmt = db.prepare(
      "SELECT q.task_title, q.payload_json, t.title FROM pending_queue q LEFT JOIN tasks t "
      "ON t.id = COALESCE(q.task_id, q.local_id) WHERE q.id = ?1");
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(item.id); !bound) return fail(bound.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  RejectedChange change{item.id,     item.operation,    item.operation,     item.task_list_id,
                        item.task_id ? item.task_id : item.local_id, std::move(reason), std::move(failure),
                        std::move(refusal), unsent_create(item.operation, item.payload_json)};
  if (!*row) return change;
  auto stored = stmt->optional_text(0);
  if (!stored) return fail(stored.error());
  auto payload = stmt->text(1);
  if (!payload) return fail(payload.error());
  // The stored payload: an undecodable one was replaced by what could be read of it.
  change.payload = unsent_create(item.operation, *payload);
  auto cached = stmt->optional_text(2);
  if (!cached) return fail(cached.error());
  change.task_title = queue_display_title(*stored, *payload, *cached, item.operation);
  return change;
}

// Ends a row Google refused in two passes: completed with the reason, Google's version
// of the task left to the merge. A create Google never took leaves nothing to show, so
// its local task and the subtasks under it go.
Status end_refused_row(const AppHandle& app, sqlite::Database& db, const PendingOperation& item,
                       const std::string& reason, std::string_view refusal) {
  auto transaction = sqlite::Transaction::begin(db, sqlite::TransactionKind::Immediate);
  if (!transaction) return fail(transaction.error());
  if (auto ended = run_statement(db,
                                 "UPDATE pending_queue SET sync_status = 'completed', synced_at = ?2, "
                                 "last_error = ?3, failure = ?4, refusal = ?5 WHERE id = ?1",
                                 item.id, now_unix_secs_text(app_clock(app)), reason, kFailureRefused, refusal);
      !ended) {
    return ended;
  }
  if (item.operation == kOpCreateTask && item.local_id) {
    if (auto dropped = drop_unmade_create(db, *item.local_id); !dropped) return dropped;
  }
  return transaction->commit();
}

// Ends a row whose payload does not decode: completed, the reason kept, its refusal
// "other". A create keeps what is readable of it, and its local task goes as for any
// create that ends unsent; the task's later rows then end or go as they would.
Status end_unreadable_row(const AppHandle& app, sqlite::Database& db, const PendingOperation& item,
                          const std::string& reason) {
  auto transaction = sqlite::Transaction::begin(db, sqlite::TransactionKind::Immediate);
  if (!transaction) return fail(transaction.error());
  if (auto kept = keep_readable_create(db, item); !kept) return kept;
  if (auto ended = run_statement(db,
                                 "UPDATE pending_queue SET sync_status = 'completed', synced_at = ?2, "
                                 "last_error = ?3, failure = ?4, refusal = ?5, next_try_at = NULL WHERE id = ?1",
                                 item.id, now_unix_secs_text(app_clock(app)), reason, kFailureRefused, kRefusalOther);
      !ended) {
    return ended;
  }
  if (item.operation == kOpCreateTask && item.local_id) {
    if (auto dropped = drop_unmade_create(db, *item.local_id); !dropped) return dropped;
  }
  return transaction->commit();
}

// Whether a later delete of the row's task is queued.
Result<bool> deleted_later(sqlite::Database& db, const PendingOperation& item, const std::vector<std::string>& own) {
  for (const std::string& id : own) {
    auto deleted = has_newer_pending_operation(db, item.id, id, kOpDeleteTask);
    if (!deleted || *deleted) return deleted;
  }
  return false;
}

// Whether a later delete of the row's task is queued: it supersedes a refused or held change.
Result<bool> superseded_by_delete(sqlite::Database& db, const PendingOperation& item,
                                  const std::vector<std::string>& own) {
  if (item.operation != kOpUpdateTask && item.operation != kOpMoveTask) return false;
  return deleted_later(db, item, own);
}

// The pause before the next attempt: Google's Retry-After when it sent one no longer
// than the cap, else the fixed pause of this attempt.
std::chrono::seconds retry_pause(const GoogleFailure& failure, int attempt) {
  const int fixed = kRetryDelaysSeconds[static_cast<std::size_t>(attempt - 1)];
  if (failure.retry_after_seconds && *failure.retry_after_seconds >= 0 &&
      *failure.retry_after_seconds <= kRetryAfterCapSeconds) {
    return std::chrono::seconds(*failure.retry_after_seconds);
  }
  return std::chrono::seconds(fixed);
}

}  // namespace

Sleeper thread_sleeper() {
  return [](std::chrono::seconds pause) { std::this_thread::sleep_for(pause); };
}

std::string cloud_result_operation(std::string_view operation) {
  if (operation == kOpCreateTask) return "create";
  if (operation == kOpDeleteTask) return "delete";
  if (operation == kOpMoveTask) return "move";
  return "update";
}

std::string retry_bucket(std::uint64_t attempt_count) {
  const std::uint64_t retries = attempt_count == 0 ? 0 : attempt_count - 1;
  if (retries == 0) return "0";
  if (retries == 1) return "1";
  if (retries <= 5) return "2_5";
  return "gt_5";
}

GoogleResult<FlushOutcome> flush_pending_queue(const AppHandle& app, sqlite::Database& db, GooglePort& google,
                                               std::optional<std::int64_t> ceiling, std::uint64_t& processed,
                                               const Sleeper& sleep) {
  FlushOutcome result;
  // Creations that reached Google in earlier flushes stay known: their rows may
  // have failed after the call, and later rows may still name their local ids. Those
  // nothing names any more go first; by now the page has had a pass's answer with
  // Google's ids.
  if (auto pruned = prune_local_id_map(db, app_clock(app).unix_seconds()); !pruned) {
    return fail(std::move(pruned.error()));
  }
  if (!ceiling) return result;
  auto batch = read_queue_batch(db, *ceiling);
  if (!batch) return fail(batch.error());

  auto ids = LocalIdMap::load(db);
  if (!ids) return fail(ids.error());
  AccountRead account;

  auto waiting = rows_waiting_their_turn(app, db);
  if (!waiting) return fail(waiting.error());
  auto holding_creates = creates_held(app, db);
  if (!holding_creates) return fail(holding_creates.error());

  // Tasks whose row failed for good: their later rows wait, every other task goes on.
  std::set<std::string> held;
  // A row was held for a failure of its own and no row went through since: the next
  // row is tried once, and failing alike it ends the flush (Google fails them all).
  bool failing_alike = false;
  for (const PendingOperation& item : *batch) {
    const std::vector<std::string> names = own_ids(item, *ids);
    if (is_held(item, names, held) || (*holding_creates && item.operation == kOpCreateTask)) {
      held.insert(names.begin(), names.end());
      continue;
    }
    // Waiting for its next try, unless the user has deleted its task since: the delete
    // would wait behind it.
    if (waiting->contains(item.id)) {
      auto deleted = deleted_later(db, item, names);
      if (!deleted) return fail(std::move(deleted.error()));
      if (!*deleted) {
        held.insert(names.begin(), names.end());
        continue;
      }
    }
    const int max_attempts = failing_alike ? 1 : kMaxAttempts;
    for (int attempt = 1;; ++attempt) {
      // The lock is confirmed before every send (before a retry below): a lock file
      // deleted in mid-pass lets a second process take the folder, and from then on the
      // queue is that one's.
      if (attempt == 1 && !confirm_data_folder_lock(app)) {
        result.folder_lost = true;
        return result;
      }
      auto claimed = claim_queue_row(db, item.id);
      if (!claimed) return fail(std::move(claimed.error()));
      if (!*claimed) {
        // Another process on the folder is sending it (or has): its task's later rows wait.
        held.insert(names.begin(), names.end());
        break;
      }
      record_diagnostic_event(app, "queue_item_syncing",
                              {{"queue_id", item.id},
                               {"operation", item.operation},
                               {"task_list_id", item.task_list_id},
                               {"task_id", task_id_json(item)},
                               {"attempt", attempt}});

      const PendingOperation copy = item;
      // last_error keeps Google's answer when the row completed without its effect.
      bool completing = false;
      const RowCompletion complete = [&](const ApplyOutcome& settled) {
        completing = true;
        return run_statement(db,
                             "UPDATE pending_queue SET sync_status = 'completed', synced_at = ?2, "
                             "last_error = ?3, failure = ?4, refusal = ?5 WHERE id = ?1",
                             item.id, now_unix_secs_text(app_clock(app)), settled.note, settled.failure,
                             settled.failure ? settled.refusal : std::nullopt);
      };
      auto outcome = apply_pending_operation(app, db, google, copy, *ids, complete, &account);
      // The row's own end (or its commit) failed: the row stays as it was, in 'syncing',
      // and this flush stops rather than trying Google again now.
      if (!outcome && completing) return fail(std::move(outcome.error()));
      if (outcome) {
        if (outcome->failure) {
          auto change = rejected_change(db, item, outcome->note.value_or(""), *outcome->failure,
                                        outcome->refusal.value_or(std::string(kRefusalOther)));
          if (!change) return fail(std::move(change.error()));
          result.rejected.push_back(std::move(*change));
        }
        ++processed;
        failing_alike = false;
        report_cloud_result(app, db, item, outcome->reached_google);
        record_diagnostic_event(app, "queue_item_completed",
                                {{"queue_id", item.id},
                                 {"operation", item.operation},
                                 {"task_id", task_id_json(item)},
                                 {"attempts", attempt}});
        break;
      }

      const GoogleFailure& failure = outcome.error();
      const std::string& error = failure.text;
      const FailureReading reading = read_failure(failure);
      const std::string category(reading.category);
      if (reading.retry && attempt < max_attempts) {
        const std::chrono::seconds wait = retry_pause(failure, attempt);
        const std::int64_t pause = wait.count();
        record_diagnostic_event(app, "queue_item_retry_scheduled",
                                {{"queue_id", item.id},
                                 {"operation", item.operation},
                                 {"task_id", task_id_json(item)},
                                 {"attempt", attempt},
                                 {"retry_in_seconds", pause},
                                 {"status", category},
                                 {"error", error}});
        sleep(wait);
        // Left to the process that now owns the folder, as the transient failure it was.
        if (!confirm_data_folder_lock(app)) {
          if (auto left = run_statement(db,
                                        "UPDATE pending_queue SET sync_status = 'failed', last_error = ?2, "
                                        "failure = ?3 WHERE id = ?1 AND sync_owner = ?4",
                                        item.id, error, kFailureTransient, queue_row_owner());
              !left) {
            return fail(std::move(left.error()));
          }
          result.folder_lost = true;
          return result;
        }
        continue;
      }

      std::optional<GoogleFailure> stop;
      FinalFailure weight = final_failure(app, google, account, item, reading, stop);
      const bool holds = weight == FinalFailure::kHeld || weight == FinalFailure::kHoldsCreates;
      // Google has failed every row it was asked for since the last one held: not this
      // request's trouble but Google's, and the later rows would fare no better.
      if (holds && failing_alike) weight = FinalFailure::kEndsTheFlush;
      if (weight == FinalFailure::kUnreadable) {
        if (auto ended = end_unreadable_row(app, db, item, error); !ended) return fail(std::move(ended.error()));
        auto change = rejected_change(db, item, error, std::string(kFailureRefused), std::string(kRefusalOther));
        if (!change) return fail(std::move(change.error()));
        result.rejected.push_back(std::move(*change));
        record_diagnostic_event(app, "queue_item_unreadable",
                                {{"queue_id", item.id}, {"operation", item.operation}, {"error", error}});
        break;
      }
      const bool refused = weight == FinalFailure::kRefused;
      const std::optional<std::string> refusal =
          refused ? std::optional<std::string>(reading.refusal) : std::nullopt;
      auto refused_passes = [&]() -> Result<std::int64_t> {
        auto stmt = db.prepare(
            "UPDATE pending_queue SET sync_status = 'failed', last_error = ?2, failure = ?3, "
            "refused_passes = refused_passes + ?4, refusal = ?5 WHERE id = ?1 RETURNING refused_passes");
        if (!stmt) return fail(stmt.error());
        if (auto bound = stmt->bind_all(item.id, error, refused ? kFailureRefused : kFailureTransient,
                                        std::int64_t{refused ? 1 : 0}, refusal);
            !bound) {
          return fail(bound.error());
        }
        auto row = stmt->step();
        if (!row) return fail(row.error());
        if (!*row) return std::int64_t{0};
        auto passes = stmt->int64(0);
        if (!passes) return fail(passes.error());
        (void)stmt->run();
        return *passes;
      }();
      if (!refused_passes) return fail(std::move(refused_passes.error()));
      record_diagnostic_event(app, "queue_item_failed",
                              {{"queue_id", item.id},
                               {"operation", item.operation},
                               {"task_id", task_id_json(item)},
                               {"attempts", attempt},
                               {"status", category},
                               {"error", error}});
      if (weight == FinalFailure::kEndsTheFlush) {
        result.stopped = stop ? std::move(*stop) : failure;
        return result;
      }
      if (refused || holds) {
        // The user deleted the task since: the delete goes on, the refused change is moot.
        auto superseded = superseded_by_delete(db, item, names);
        if (!superseded) return fail(std::move(superseded.error()));
        if (*superseded) {
          if (auto ended = run_statement(db,
                                         "UPDATE pending_queue SET sync_status = 'completed', synced_at = ?2, "
                                         "failure = NULL, refusal = NULL WHERE id = ?1",
                                         item.id, now_unix_secs_text(app_clock(app)));
              !ended) {
            return fail(std::move(ended.error()));
          }
          break;
        }
        if (refused && *refused_passes >= kRefusedPassesBeforeEnding) {
          if (auto ended = end_refused_row(app, db, item, error, reading.refusal); !ended) {
            return fail(std::move(ended.error()));
          }
          auto change = rejected_change(db, item, error, std::string(kFailureRefused), std::string(reading.refusal));
          if (!change) return fail(std::move(change.error()));
          result.rejected.push_back(std::move(*change));
          break;
        }
      }
      if (holds) {
        auto until = hold_row(app, db, item.id);
        if (!until) return fail(std::move(until.error()));
        if (weight == FinalFailure::kHoldsCreates) {
          *holding_creates = true;
          if (auto written = write_sync_meta(db, kMetaCreatesHeldUntil, std::to_string(*until)); !written) {
            return fail(std::move(written.error()));
          }
        }
        failing_alike = true;
        record_diagnostic_event(app, "queue_item_held",
                                {{"queue_id", item.id}, {"operation", item.operation}, {"next_try_at", *until}});
      }
      if (!result.refused) result.refused = failure;
      held.insert(names.begin(), names.end());
      break;
    }
  }
  return result;
}

}  // namespace vornu::sync_engine
