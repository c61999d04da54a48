#include "sync_engine/queue_flush.h"

#include <algorithm>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "common/json_forms.h"
#include "sync_engine/apply_pending_operation.h"
#include "sync_engine/cache_database.h"
#include "sync_engine/diagnostic_log.h"
#include "sync_engine/local_id_map.h"
#include "sync_engine/mutation_inputs.h"
#include "sync_engine/pending_queue.h"
#include "sync_engine/sync_errors.h"

namespace vornu::sync_engine {
namespace {

json::Json task_id_json(const PendingOperation& item) {
  return json::or_null<json::Json>(item.task_id);
}

template <class... Args>
Status run_statement(sqlite::Database& db, std::string_view sql, const Args&... args) {
  auto stmt = db.prepare(sql);
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(args...); !bound) return bound;
  return stmt->run();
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

// A row waits when its own task is held, or when it is a create placed under or
// after a held task.
bool is_held(const PendingOperation& item, const std::vector<std::string>& own, const std::set<std::string>& held) {
  if (held.empty()) return false;
  if (names_any(own, held)) return true;
  if (item.operation != kOpCreateTask) return false;
  auto input = parse_create_task_payload(item.payload_json);
  if (!input) return false;
  return (input->parent && held.contains(*input->parent)) || (input->previous && held.contains(*input->previous));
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
  if (!ceiling) return result;
  auto batch = read_queue_batch(db, *ceiling);
  if (!batch) return fail(batch.error());

  // Creations that reached Google in earlier flushes stay known: their rows may
  // have failed after the call, and later rows may still name their local ids.
  auto ids = LocalIdMap::load(db);
  if (!ids) return fail(ids.error());

  // Tasks whose row failed for good: their later rows wait, every other task goes on.
  std::set<std::string> held;
  for (const PendingOperation& item : *batch) {
    const std::vector<std::string> names = own_ids(item, *ids);
    if (is_held(item, names, held)) {
      held.insert(names.begin(), names.end());
      continue;
    }
    for (int attempt = 1;; ++attempt) {
      if (auto marked = run_statement(db,
                                      "UPDATE pending_queue SET sync_status = 'syncing', "
                                      "attempt_count = attempt_count + 1, last_error = NULL WHERE id = ?1",
                                      item.id);
          !marked) {
        return fail(std::move(marked.error()));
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
                             "last_error = ?3 WHERE id = ?1",
                             item.id, now_unix_secs_text(app_clock(app)), settled.note);
      };
      auto outcome = apply_pending_operation(app, db, google, copy, *ids, complete);
      // The row's own end (or its commit) failed: the row stays as it was, in 'syncing',
      // and this flush stops rather than trying Google again now.
      if (!outcome && completing) return fail(std::move(outcome.error()));
      if (outcome) {
        ++processed;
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
      const std::string category = classify_sync_error(failure);
      if (is_retryable(failure) && attempt < kMaxAttempts) {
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
        continue;
      }

      if (auto failed = run_statement(db, "UPDATE pending_queue SET sync_status = 'failed', last_error = ?2 WHERE id = ?1",
                                      item.id, error);
          !failed) {
        return fail(std::move(failed.error()));
      }
      record_diagnostic_event(app, "queue_item_failed",
                              {{"queue_id", item.id},
                               {"operation", item.operation},
                               {"task_id", task_id_json(item)},
                               {"attempts", attempt},
                               {"status", category},
                               {"error", error}});
      if (!result.refused) result.refused = failure;
      held.insert(names.begin(), names.end());
      break;
    }
  }
  return result;
}

}  // namespace vornu::sync_engine
