#pragma once
// The cache database google_tasks_cache.sqlite3 in the application data folder.
// Every engine operation opens its own connection here and drops it when done.
#include <chrono>
#include <functional>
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

// The schema's version, kept in the file as PRAGMA user_version, so that a release can
// tell an older cache from a newer one. How the schema changes:
//   - a new table or column goes into the schema batch (cache_database.cpp); a column
//     of an existing table also gets an "ALTER TABLE … ADD COLUMN …" in kMigrations,
//     which every open runs and whose refusal on an up-to-date file is ignored; the
//     start's schema check then asks an older file only for the columns no migration
//     adds, and tolerates any column it does not know (a later release's);
//   - a change that must run once per file (moving data, a new index) is an
//     UpgradeStep in kUpgradeSteps with the next version number: the first open of a
//     file whose user_version is lower runs each step above it in order, then records
//     kCacheSchemaVersion;
//   - raise kCacheSchemaVersion with each step (a new column alone needs none).
// A file whose version is above this release's is a later release's: it is opened to be
// read only, a pass refuses to run, and the page is told (storage notice "cache_newer").
inline constexpr int kCacheSchemaVersion = 2;

// The messages of a change refused because the data folder cannot be written, and
// because the cache belongs to a later release; every command that writes answers them.
inline constexpr std::string_view kDataFolderReadOnlyText = "数据文件夹只读：可以查看已缓存的任务，但更改无法保存，也不会同步。";
inline constexpr std::string_view kCacheNewerText =
    "本机缓存由更新版本的应用写入：可以查看已缓存的任务，但更改无法保存，也不会同步；请使用更新的版本。";

// sync_meta keys.
inline constexpr std::string_view kMetaActiveSyncBatchMaxId = "activeSyncBatchMaxId";
inline constexpr std::string_view kMetaLastSyncedAt = "lastSyncedAt";
inline constexpr std::string_view kMetaArchivePurgedBefore = "archivePurgedBefore";
// Unix seconds before which no create is sent: Google answered one with a limit.
inline constexpr std::string_view kMetaCreatesHeldUntil = "createsHeldUntil";
// "1" in the main file after a clean exit folded the log in and emptied it; removed at
// the next run's first open.
inline constexpr std::string_view kMetaClosedCleanly = "closedCleanly";
// A random id given to a cache when it is made, and how many generations its
// write-ahead log has begun (one more when a run's first open, or a fold that copied
// the whole log in, lets the next commit start the log over). A log beside the main
// file is this cache's own when its view of the file holds the same id and the main
// file's generation or the next; see judge_log in cache_database.cpp.
inline constexpr std::string_view kMetaCacheId = "cacheId";
inline constexpr std::string_view kMetaCacheLogs = "cacheLogs";
// In a cache made from a set-aside one: what the page is told of it ({"file",
// "recovered","unreadable","backup"}), kept until a run that showed it ends cleanly.
inline constexpr std::string_view kMetaSetAsideNotice = "cacheSetAside";

// Creates the application data folder when missing, opens the file read-write
// (created when missing) with a 5000 ms busy time-out, creates the tables
// (task_lists, tasks, sync_meta, app_settings, pending_queue, local_id_map, create_attempts), runs
// the column migrations (their errors ignored), the upgrade steps and the queue-title
// backfill. Fails with the path resolver's, the file system's or SQLite's own text.
// The first open of a run (per application handle) checks the file first, cheaply (the
// full check comes later, check_cache_integrity): a file in the cache's place that is
// no database, is cut short, has the cache's tables with other columns, is marked by
// an earlier run's full check, has another cache's log beside it, or is older than its
// own log (a backup restored), is moved with its side files to
// "google_tasks_cache.sqlite3.damaged-<unix seconds>" (its name kept in
// app.data_folder) and a new cache takes its place, holding what could still be read
// of it: the old queue's unfinished rows (app.data_folder->cache_recovered), its
// attempts and id map, the cached lists and tasks, departed_tasks and the settings.
// The new cache is made beside it as ".recovering", renamed ".recovered" once complete,
// and only then put in the cache's place: a run ended at any moment leaves either the
// old file in place (recovered again) or a complete new one (placed by the next run).
// A symbolic link is
// judged by the file it names. A folder that cannot be written opens the cache
// read-only (app.data_folder->read_only), without schema or migrations; so does a
// cache of a later release (app.data_folder->cache_newer).
Result<sqlite::Database> open_cache_database(const AppHandle& app);

// How long a fold waits at most for a reader in the way: after a pass, and at an exit,
// which must not hang on it. What an exit leaves is folded by the next run's first
// open: its check of the file is the file's only connection, and closing it folds.
inline constexpr std::chrono::milliseconds kFoldWaitAfterPass{1000};
inline constexpr std::chrono::milliseconds kFoldWaitAtExit{50};

// Folds the write-ahead log into the main file and empties it (a checkpoint TRUNCATE),
// so that the .sqlite3 file alone holds the cache: when a pass ends with nothing
// queued. Nothing to do in a read-only folder.
// SQLite's text (busy, when another connection still reads after `wait`) on failure.
Status fold_cache_log(const AppHandle& app, std::chrono::milliseconds wait = kFoldWaitAfterPass);

// At a clean exit: folds the log in (waiting at most `wait` for a reader in the way),
// and when this process owns the data folder marks the main file as closed cleanly and
// lets SQLite remove the emptied log and its index (it does so only when no other
// connection has the file open).
Status close_cache_at_exit(const AppHandle& app, std::chrono::milliseconds wait = kFoldWaitAtExit);

// The full check of every page and index (SQLite's integrity check), run off the
// start's path within `budget` (a check out of time counts as sound), and after a pass
// met a damaged page. A damaged index is rebuilt (REINDEX); damage that remains marks
// the file to be set aside at the next start and sets app.data_folder->cache_damaged,
// which the page is told. Gives whether the cache is sound (or was mended).
bool check_cache_integrity(const AppHandle& app, std::chrono::milliseconds budget = std::chrono::seconds(20));

// Whether a failure text is SQLite's for a damaged file ("database disk image is
// malformed").
bool is_damaged_cache_text(std::string_view text);

// A write command's storage failure as the user must read it: SQLite's read-only
// refusal becomes the product's text for a folder that cannot be written or a cache
// of a later release; any other text is kept.
std::string write_failure_text(const AppHandle& app, std::string text);

// Tests: called at the moments of a recovery and of a clean exit where a process may
// end: "made" (the recovered cache's file exists, empty), "commit" (its rows are
// written, not yet committed), "set-aside" (after each file of the damaged cache is
// moved), "exit" (a clean exit has written its mark, not yet folded in).
void set_cache_recovery_hook(std::function<void(std::string_view moment)> hook);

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
