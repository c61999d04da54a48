#pragma once
// The cache database google_tasks_cache.sqlite3 in the application data folder.
// Every engine operation opens its own connection here and drops it when done.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/app_handle.h"
#include "common/clock.h"
#include "common/result.h"
#include "common/sqlite.h"

namespace vornu::sync_engine {

inline constexpr std::string_view kCacheDatabaseFileName = "google_tasks_cache.sqlite3";
inline constexpr int kCacheBusyTimeoutMs = 5000;

// sync_meta keys.
inline constexpr std::string_view kMetaActiveSyncBatchMaxId = "activeSyncBatchMaxId";
inline constexpr std::string_view kMetaLastSyncedAt = "lastSyncedAt";
inline constexpr std::string_view kMetaArchivePurgedBefore = "archivePurgedBefore";

// Creates the application data folder when missing, opens the file read-write
// (created when missing) with a 5000 ms busy time-out, creates the tables
// (task_lists, tasks, sync_meta, app_settings, pending_queue, local_id_map, create_attempts), runs
// the column migrations (their errors ignored) and the queue-title backfill.
// Fails with the path resolver's, the file system's or SQLite's own text.
// The first open of a run (per application handle) checks the file first: one in the
// cache's place that is not a database, or fails SQLite's quick check, is moved with
// its side files to "google_tasks_cache.sqlite3.damaged-<unix seconds>" (its name kept
// in app.data_folder) and a new cache starts. A folder that cannot be written opens
// the cache read-only (app.data_folder->read_only), without schema or migrations.
Result<sqlite::Database> open_cache_database(const AppHandle& app);

// How long a fold waits at most for a reader in the way: after a pass, and at an exit,
// which must not hang on it. What an exit leaves is folded by the next run's first
// open: its check of the file is the file's only connection, and closing it folds.
inline constexpr std::chrono::milliseconds kFoldWaitAfterPass{1000};
inline constexpr std::chrono::milliseconds kFoldWaitAtExit{50};

// Folds the write-ahead log into the main file and empties it (a checkpoint TRUNCATE),
// so that the .sqlite3 file alone holds the cache: when a pass ends with nothing
// queued, and at a clean exit. Nothing to do in a read-only folder.
// SQLite's text (busy, when another connection still reads after `wait`) on failure.
Status fold_cache_log(const AppHandle& app, std::chrono::milliseconds wait = kFoldWaitAfterPass);

// Unix seconds of the clock as decimal text; "0" before 1970.
std::string now_unix_secs_text(const Clock& clock);
// The clock of the application handle, or the system clock when it has none.
const Clock& app_clock(const AppHandle& app);

// sync_meta: a key's value (nullopt when never written), a write (insert or
// replace), a delete. Errors are SQLite's text.
Result<std::optional<std::string>> read_sync_meta(sqlite::Database& db, std::string_view key);
Status write_sync_meta(sqlite::Database& db, std::string_view key, std::string_view value);
Status delete_sync_meta(sqlite::Database& db, std::string_view key);
Status write_last_synced_at(sqlite::Database& db, std::string_view value);
Status clear_active_sync_batch(sqlite::Database& db);

// Parses "+"? digits fitting in 64 bits, nothing else; nullopt otherwise.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);

}  // namespace vornu::sync_engine
