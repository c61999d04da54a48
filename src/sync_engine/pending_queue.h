#pragma once
// The pending_queue table: one row per local mutation, sent in id order by the
// synchronisation pass. Rows are never deleted.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/app_handle.h"
#include "common/json.h"
#include "common/result.h"
#include "common/sqlite.h"
#include "sync_engine/mutation_inputs.h"

namespace vornu::sync_engine {

inline constexpr std::string_view kOpCreateTask = "create_task";
inline constexpr std::string_view kOpUpdateTask = "update_task";
inline constexpr std::string_view kOpDeleteTask = "delete_task";
inline constexpr std::string_view kOpMoveTask = "move_task";

inline constexpr std::string_view kStatusWaiting = "waiting";
inline constexpr std::string_view kStatusSyncing = "syncing";
inline constexpr std::string_view kStatusCompleted = "completed";
inline constexpr std::string_view kStatusFailed = "failed";

// One queue row as the flush reads it.
struct PendingOperation {
  std::int64_t id = 0;
  std::string operation;
  std::optional<std::string> local_id;
  std::string task_list_id;
  std::optional<std::string> task_id;
  std::string payload_json;
  std::string sync_status;

  bool operator==(const PendingOperation&) const = default;
};

// Inserts a 'waiting' row with the payload as compact JSON (keys in byte order)
// and created_at the clock's now. Errors are SQLite's text.
Status enqueue_pending_operation(sqlite::Database& db, const Clock& clock, std::string_view operation,
                                 const std::optional<std::string>& local_id, std::string_view task_list_id,
                                 const std::optional<std::string>& task_id,
                                 const std::optional<std::string>& task_title, const json::Json& payload);

// Stores the context on the row inserted last on this connection; nothing when the
// context has no epoch. Call directly after enqueue_pending_operation. A failure is
// dropped (the row then has no context).
void save_queue_analytics_context(sqlite::Database& db, const MutationAnalytics& context);

// On its own connection: clears every stored context (analytics_sent = 1). Reports
// nothing; failures are dropped.
void clear_queue_analytics_contexts(const AppHandle& app);

inline constexpr std::string_view kSelectQueueBatchSql =
    "SELECT id, operation, local_id, task_list_id, task_id, payload_json, sync_status FROM pending_queue "
    "WHERE sync_status <> 'completed' AND id <= ?1 ORDER BY id ASC";

// Reads every row of a statement with the batch columns; the first row of the wrong
// column types fails the whole read.
Result<std::vector<PendingOperation>> read_queue_rows(sqlite::Statement& stmt);
// The rows not completed with ids up to `ceiling`, ascending.
Result<std::vector<PendingOperation>> read_queue_batch(sqlite::Database& db, std::int64_t ceiling);

// Marks a row of the batch 'syncing' for this process, as its next attempt starts, counting
// the attempt. false, and nothing written, when the row is no longer this process's to
// send: completed since the batch was read, or 'syncing' for another process that still
// runs (two processes that each think they own the folder must not send one row twice).
// A row left 'syncing' by a process that has ended is taken.
Result<bool> claim_queue_row(sqlite::Database& db, std::int64_t id);

// Number of rows in that sync_status.
Result<std::int64_t> count_pending_by_status(sqlite::Database& db, std::string_view status);

}  // namespace vornu::sync_engine
