/*
 * Stores task mutations as rows of the pending_queue table, reads them back and claims them. A
 * mutation is inserted as waiting with its payload as JSON text, and its analytics context can be
 * attached right afterwards on the same connection. A claim marks a row as syncing under an owner
 * text, which keeps other processes off it for as long as that owner is alive. The shared state is
 * the table itself, so exclusion between processes rests on the database's write transaction.
 */
#include "sync_engine/pending_queue.h"

#include "sync_engine/cache_database.h"
#include "sync_engine/data_folder_lock.h"

namespace vornu::sync_engine {
namespace {

constexpr std::string_view kEnqueueSql =
    "INSERT INTO pending_queue (operation, local_id, task_list_id, task_id, task_title, payload_json, created_at, "
    "attempt_count, sync_status) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0, 'waiting')";
constexpr std::string_view kSaveContextSql = "UPDATE pending_queue SET analytics_context = ?1 WHERE id = ?2";
// The WHERE leaves rows without a context alone, so their analytics_sent keeps its value.
constexpr std::string_view kClearContextsSql =
    "UPDATE pending_queue SET analytics_context = NULL, analytics_sent = 1 WHERE analytics_context IS NOT NULL";
constexpr std::string_view kClaimedBySql = "SELECT sync_status, sync_owner FROM pending_queue WHERE id = ?1";
// attempt_count rises with each claim, from the 0 set at insertion, so it counts claims and not
// failures. The error of the previous attempt is cleared at the same time.
constexpr std::string_view kClaimSql =
    "UPDATE pending_queue SET sync_status = 'syncing', sync_owner = ?2, attempt_count = attempt_count + 1, "
    "last_error = NULL WHERE id = ?1";
constexpr std::string_view kCountByStatusSql = "SELECT COUNT(*) FROM pending_queue WHERE sync_status = ?1";

}  // namespace

// Opens no transaction of its own, so the insert becomes part of whatever transaction the caller
// has open on db.
Status enqueue_pending_operation(sqlite::Database& db, const Clock& clock, std::string_view operation,
                                 const std::optional<std::string>& local_id, std::string_view task_list_id,
                                 const std::optional<std::string>& task_id,
                                 const std::optional<std::string>& task_title, const json::Json& payload) {
  const std::string payload_json = json::write(payload);
  const std::string created_at = now_unix_secs_text(clock);
  auto stmt = db.prepare(kEnqueueSql);
  if (!stmt) return fail(stmt.error());
  if (auto s = stmt->bind_all(operation, local_id, task_list_id, task_id, task_title, payload_json, created_at); !s) {
    return s;
  }
  return stmt->run();
}

// Call it straight after enqueue_pending_operation on the same connection: the row is found by
// last_insert_rowid, and another insert in between would give the context to the wrong row.
// Failures are dropped, so lost analytics cannot fail the mutation.
void save_queue_analytics_context(sqlite::Database& db, const MutationAnalytics& context) {
  if (!context.epoch) return;
  const std::string text = mutation_analytics_text(context);
  auto stmt = db.prepare(kSaveContextSql);
  if (!stmt) return;
  if (!stmt->bind_all(text, db.last_insert_rowid())) return;
  (void)stmt->run();
}

void clear_queue_analytics_contexts(const AppHandle& app) {
  auto db = open_cache_database(app);
  if (!db) return;
  (void)db->exec(kClearContextsSql);
}

// The SELECT behind stmt must yield id, operation, local_id, task_list_id, task_id, payload_json
// and sync_status in this order, as columns are read by position. One unreadable column fails the
// whole read and no partial list is returned.
Result<std::vector<PendingOperation>> read_queue_rows(sqlite::Statement& stmt) {
  std::vector<PendingOperation> rows;
  for (;;) {
    auto row = stmt.step();
    if (!row) return fail(row.error());
    if (!*row) break;
    PendingOperation op;
    auto id = stmt.int64(0);
    if (!id) return fail(id.error());
    auto operation = stmt.text(1);
    if (!operation) return fail(operation.error());
    auto local_id = stmt.optional_text(2);
    if (!local_id) return fail(local_id.error());
    auto list = stmt.text(3);
    if (!list) return fail(list.error());
    auto task_id = stmt.optional_text(4);
    if (!task_id) return fail(task_id.error());
    auto payload = stmt.text(5);
    if (!payload) return fail(payload.error());
    auto status = stmt.text(6);
    if (!status) return fail(status.error());
    op.id = *id;
    op.operation = std::move(*operation);
    op.local_id = std::move(*local_id);
    op.task_list_id = std::move(*list);
    op.task_id = std::move(*task_id);
    op.payload_json = std::move(*payload);
    op.sync_status = std::move(*status);
    rows.push_back(std::move(op));
  }
  return rows;
}

Result<std::vector<PendingOperation>> read_queue_batch(sqlite::Database& db, std::int64_t ceiling) {
  auto stmt = db.prepare(kSelectQueueBatchSql);
  if (!stmt) return fail(stmt.error());
  if (auto s = stmt->bind(1, ceiling); !s) return fail(s.error());
  return read_queue_rows(*stmt);
}

// Answers false, not an error, when the row is gone, completed or held by another live owner.
// Those returns come before the update, so leaving without a commit loses nothing.
Result<bool> claim_queue_row(sqlite::Database& db, std::int64_t id) {
  const std::string& owner = queue_row_owner();
  // Read and marked in one write transaction: another process's claim lands wholly
  // before or after this one.
  auto transaction = sqlite::Transaction::begin(db, sqlite::TransactionKind::Immediate);
  if (!transaction) return fail(transaction.error());
  auto stmt = db.prepare(kClaimedBySql);
  if (!stmt) return fail(stmt.error());
  if (auto s = stmt->bind(1, id); !s) return fail(s.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return false;
  auto status = stmt->text(0);
  if (!status) return fail(status.error());
  auto holder = stmt->optional_text(1);
  if (!holder) return fail(holder.error());
  (void)stmt->run();
  if (*status == kStatusCompleted) return false;
  // A syncing row can still be taken when it has no holder, when the holder is this owner, or when
  // the holder is no longer alive; otherwise a process that died during a sync would block its
  // rows for good. *holder is tested before **holder because the column may be NULL.
  if (*status == kStatusSyncing && *holder && **holder != owner && queue_row_owner_alive(**holder)) return false;
  if (auto marked = run_statement(db, kClaimSql, id, owner); !marked) return fail(std::move(marked.error()));
  // True is answered only after the commit, because until then other connections cannot see the
  // claim.
  if (auto committed = transaction->commit(); !committed) return fail(std::move(committed.error()));
  return true;
}

Result<std::int64_t> count_pending_by_status(sqlite::Database& db, std::string_view status) {
  auto stmt = db.prepare(kCountByStatusSql);
  if (!stmt) return fail(stmt.error());
  if (auto s = stmt->bind(1, status); !s) return fail(s.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  // COUNT(*) gives one row even when nothing matches, so an unused status normally gets its 0 from
  // the column; this line covers a step without a row.
  if (!*row) return std::int64_t{0};
  return stmt->int64(0);
}

}  // namespace vornu::sync_engine
