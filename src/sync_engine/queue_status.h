#pragma once
// What the pending queue holds: up to 250 rows in display order with display titles
// and sending positions, beyond them every ended change not dismissed, and the count
// of each state over the whole table.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/app_handle.h"
#include "common/json.h"
#include "common/result.h"
#include "common/sqlite.h"

namespace vornu::sync_engine {

inline constexpr int kQueueStatusListLimit = 250;

// What the user typed into a create or an edit that ended without Google taking it,
// kept readable so that the page can offer to copy it or make it again.
struct UnsentCreate {
  std::string title;
  std::optional<std::string> notes;
  std::optional<std::string> due;
};

// The typed fields of a create_task row's payload; nullopt for another operation or a
// payload that does not decode.
std::optional<UnsentCreate> unsent_create(std::string_view operation, std::string_view payload_json);
// {"title","notes","due"}: notes "" and due null when none.
json::OrderedJson unsent_create_json(const UnsentCreate& create);

// The refusal a row carries to the page: its stored one, else, for a row whose failure
// says Google did not take it (rows of an older release), "list_deleted" or "other";
// nullopt for a row that was not refused.
std::optional<std::string> row_refusal(const std::optional<std::string>& failure,
                                       const std::optional<std::string>& stored_refusal);

struct QueueItem {
  std::int64_t id = 0;
  std::string operation;
  std::string task_title;                 // stored title, payload title, cached title or the operation
  std::string task_list_id;
  std::optional<std::string> task_id;     // the row's task_id, else its local_id
  std::string sync_status;
  std::string created_at;
  std::optional<std::string> synced_at;
  std::int64_t attempt_count = 0;
  std::optional<std::string> last_error;
  std::optional<std::uint64_t> queue_position;  // 1-based among the listed waiting rows
  // Why its last attempt failed or why it ended without Google taking it: nullopt
  // (never failed), "transient", "refused" or "list_deleted".
  std::optional<std::string> failure;
  // With failure "refused" or "list_deleted": "read_only", "invalid", "not_found",
  // "list_deleted" or "other".
  std::optional<std::string> refusal;
  // A create or an edit that ended without Google taking it: what the user typed.
  std::optional<UnsentCreate> payload;
  // A row held for a failure of its own: the unix second of its next try (the reason
  // is last_error). Nullopt for a row not held, and for every completed row.
  std::optional<std::int64_t> next_try_at;
};

struct QueueStatus {
  std::vector<QueueItem> items;  // syncing, waiting, failed by id; then completed, newest first
  std::int64_t waiting_count = 0;
  std::int64_t syncing_count = 0;
  std::int64_t completed_count = 0;
  std::int64_t failed_count = 0;
};

json::OrderedJson queue_item_json(const QueueItem& item);
json::OrderedJson queue_status_json(const QueueStatus& status);

// The display title of a row: the stored title when it holds anything but white
// space, else the payload's string "title", else the cached task's title, else the
// operation text.
std::string queue_display_title(const std::optional<std::string>& stored_title, std::string_view payload_json,
                                const std::optional<std::string>& cached_title, const std::string& operation);

// Lists the rows and counts the states on `db`; the first storage error fails it whole.
Result<QueueStatus> load_queue_status(sqlite::Database& db);
// Opens the cache, loads the status and closes the connection, on the blocking
// pool; a failed task answers the runtime's text.
Result<QueueStatus> fetch_queue_status(const AppHandle& app);

}  // namespace vornu::sync_engine
