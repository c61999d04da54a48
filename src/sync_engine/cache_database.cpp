#include "sync_engine/cache_database.h"

#include <sqlite3.h>

#include <charconv>
#include <filesystem>
#include <system_error>

#include "platform/app_paths.h"
#include "platform/files.h"

namespace vornu::sync_engine {
namespace {

// The five tables of the cache (the tasks with their index by list), then the local-id
// map of the queue flush. The two analytics columns of pending_queue come from the
// migrations alone.
constexpr const char* kSchemaBatch = R"sql(
CREATE TABLE IF NOT EXISTS task_lists (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  raw_json TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  last_synced_at TEXT
);
CREATE TABLE IF NOT EXISTS tasks (
  id TEXT PRIMARY KEY,
  task_list_id TEXT NOT NULL,
  title TEXT NOT NULL,
  notes TEXT,
  due TEXT,
  status TEXT NOT NULL,
  parent TEXT,
  position TEXT,
  completed INTEGER NOT NULL,
  completed_at TEXT,
  raw_json TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  last_synced_at TEXT
);
-- A page shows one list: its tasks and every list's counts are read by list.
CREATE INDEX IF NOT EXISTS tasks_by_list ON tasks (task_list_id, completed);
CREATE TABLE IF NOT EXISTS sync_meta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS app_settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS pending_queue (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  operation TEXT NOT NULL,
  local_id TEXT,
  task_list_id TEXT NOT NULL,
  task_id TEXT,
  task_title TEXT,
  payload_json TEXT NOT NULL,
  created_at TEXT NOT NULL,
  attempt_count INTEGER NOT NULL DEFAULT 0,
  last_error TEXT,
  sync_status TEXT NOT NULL DEFAULT 'waiting',
  synced_at TEXT
);
CREATE TABLE IF NOT EXISTS local_id_map (
  local_id TEXT PRIMARY KEY,
  google_id TEXT NOT NULL,
  task_json TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS create_attempts (
  local_id TEXT PRIMARY KEY,
  sent_at INTEGER NOT NULL
);
)sql";

// On an up-to-date database SQLite refuses each of these; that is the normal case.
constexpr const char* kMigrations[] = {
    "ALTER TABLE tasks ADD COLUMN completed_at TEXT",
    "ALTER TABLE pending_queue ADD COLUMN sync_status TEXT NOT NULL DEFAULT 'waiting'",
    "ALTER TABLE pending_queue ADD COLUMN synced_at TEXT",
    "ALTER TABLE pending_queue ADD COLUMN task_title TEXT",
    "ALTER TABLE pending_queue ADD COLUMN analytics_context TEXT",
    "ALTER TABLE pending_queue ADD COLUMN analytics_sent INTEGER NOT NULL DEFAULT 0",
    // Why a row last failed or was ended without Google taking it, and in how many
    // passes Google refused it.
    "ALTER TABLE pending_queue ADD COLUMN failure TEXT",
    "ALTER TABLE pending_queue ADD COLUMN refused_passes INTEGER NOT NULL DEFAULT 0",
};

// A row queued before its task was cached gets the title once the task is. Rows whose
// task is still unknown are left untouched rather than rewritten with NULL at each open.
#define VORNU_UNTITLED_ROW                                                              \
  "task_title IS NULL AND EXISTS ( SELECT 1 FROM tasks WHERE tasks.id = COALESCE(pending_queue.task_id, " \
  "pending_queue.local_id) )"
constexpr const char* kTitleBackfill =
    "UPDATE pending_queue SET task_title = ( SELECT title FROM tasks WHERE tasks.id = "
    "COALESCE(pending_queue.task_id, pending_queue.local_id) ) WHERE " VORNU_UNTITLED_ROW;
// An UPDATE takes the write lock even when it changes nothing, and the start's several
// opens would then wait on each other in SQLite's busy sleeps: the open asks first.
constexpr std::string_view kTitlesToBackfillSql =
    "SELECT EXISTS ( SELECT 1 FROM pending_queue WHERE " VORNU_UNTITLED_ROW " )";
#undef VORNU_UNTITLED_ROW

constexpr std::string_view kReadMetaSql = "SELECT value FROM sync_meta WHERE key = ?1";
constexpr std::string_view kWriteMetaSql =
    "INSERT INTO sync_meta (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value";
constexpr std::string_view kDeleteMetaSql = "DELETE FROM sync_meta WHERE key = ?1";

// A connection folds the log into the database once its commits have made it this
// many pages long.
constexpr int kLogPagesBeforeCheckpoint = 1000;
// The open folds a log left longer than this (about 100 pages). Each operation opens
// its own connection, and the first connection on the file reads and checks the whole
// log again to rebuild its index: a long log left behind (by a merge, or by many small
// operations) would cost every later open that much, a megabyte a millisecond or so.
constexpr std::uintmax_t kLogBytesLeftForTheNextOpen = 400 * 1024;

// SQLite's own automatic checkpoint copies the log into the database, but only a later
// write on the same connection starts the log over, and a connection opened afresh
// counts every page of the log as not yet copied. Each operation here opens its own
// connection and commits once, so the log would only grow and every commit past the
// threshold would copy all of it again, syncing the disk each time. Once the log is
// all copied it is emptied, when no other connection is reading it (without waiting:
// a later commit or open tries again).
void fold_log_into_database(sqlite3* db, const char* schema) {
  int in_log = 0;
  int copied = 0;
  if (sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, &in_log, &copied) != SQLITE_OK ||
      in_log != copied) {
    return;
  }
  sqlite3_busy_timeout(db, 0);
  (void)sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  sqlite3_busy_timeout(db, kCacheBusyTimeoutMs);
}

int fold_long_log_after_commit(void*, sqlite3* db, const char* schema, int pages) {
  if (pages >= kLogPagesBeforeCheckpoint) fold_log_into_database(db, schema);
  return SQLITE_OK;
}

// A commit in the rollback journal waits for the disk several times; in the write-ahead
// log with synchronous=NORMAL it waits for none (the log is synced at checkpoints), and
// every commit still survives a crash of the process; only a power loss may drop the
// last ones, never corrupt the file. The mode is kept in the file; a database that
// cannot switch (another connection holds it in the old mode) stays safe in its journal
// with SQLite's default synchronous=FULL.
Status use_write_ahead_log(sqlite::Database& db) {
  bool in_log = false;
  {
    auto mode = db.prepare("PRAGMA journal_mode = WAL");
    if (!mode) return fail(mode.error());
    auto row = mode->step();
    if (row && *row) {
      auto name = mode->text(0);
      in_log = name && *name == "wal";
    }
  }
  // A failure to switch shows again, with its own text, in the schema statements next.
  if (!in_log) return {};
  // Every operation opens and closes its own connection; a checkpoint at each close would
  // sync the disk twice per operation. The log is folded in once it is long instead
  // (above), so it stays beside the database between runs.
  sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_wal_hook(db.handle(), fold_long_log_after_commit, nullptr);
  return db.exec("PRAGMA synchronous = NORMAL");
}

Status backfill_titles(sqlite::Database& db) {
  {
    auto stmt = db.prepare(kTitlesToBackfillSql);
    if (!stmt) return fail(stmt.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    auto wanted = stmt->int64(0);  // EXISTS always answers one row
    if (!wanted) return fail(wanted.error());
    if (*wanted == 0) return {};
  }
  return db.exec(kTitleBackfill);
}

}  // namespace

Result<sqlite::Database> open_cache_database(const AppHandle& app) {
  if (!app.paths) return fail("application data folder is not available");
  auto dir = app.paths->app_data_dir();
  if (!dir) return fail(dir.error());
  if (auto made = platform::ensure_private_folder(*dir); !made) return fail(made.error());
  // SQLite gives its journal, WAL and shared-memory files the main file's mode, so
  // the cache is made 0600 before SQLite opens it; side files an older version left
  // readable are tightened too. When that fails, SQLite's open says why.
  const std::filesystem::path file = *dir / kCacheDatabaseFileName;
  (void)platform::ensure_private_file(file);
  std::uintmax_t log_bytes = 0;
  for (const char* side : {"-journal", "-wal", "-shm"}) {
    const std::filesystem::path side_file = file.string() + side;
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(side_file, ec);
    if (ec) continue;  // missing (or unreadable: SQLite's open says why)
    (void)platform::ensure_private_file(side_file);
    if (std::string_view(side) == "-wal") log_bytes = size;
  }

  auto db = sqlite::Database::open(file, kCacheBusyTimeoutMs,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  if (!db) return fail(db.error());
  if (auto s = use_write_ahead_log(*db); !s) return fail(s.error());
  if (log_bytes > kLogBytesLeftForTheNextOpen) fold_log_into_database(db->handle(), "main");
  if (auto s = db->exec(kSchemaBatch); !s) return fail(s.error());
  for (const char* migration : kMigrations) (void)db->exec(migration);
  if (auto s = backfill_titles(*db); !s) return fail(s.error());
  return std::move(*db);
}

std::string now_unix_secs_text(const Clock& clock) {
  const std::int64_t seconds = clock.unix_seconds();
  return std::to_string(seconds < 0 ? 0 : seconds);
}

const Clock& app_clock(const AppHandle& app) {
  if (app.clock) return *app.clock;
  static const std::shared_ptr<Clock> fallback = system_clock();
  return *fallback;
}

Result<std::optional<std::string>> read_sync_meta(sqlite::Database& db, std::string_view key) {
  auto stmt = db.prepare_cached(kReadMetaSql);
  if (!stmt) return fail(stmt.error());
  return stmt->lookup_text(key);
}

Status write_sync_meta(sqlite::Database& db, std::string_view key, std::string_view value) {
  auto stmt = db.prepare_cached(kWriteMetaSql);
  if (!stmt) return fail(stmt.error());
  if (auto s = stmt->bind_all(key, value); !s) return s;
  return stmt->run();
}

Status delete_sync_meta(sqlite::Database& db, std::string_view key) {
  auto stmt = db.prepare_cached(kDeleteMetaSql);
  if (!stmt) return fail(stmt.error());
  if (auto s = stmt->bind(1, key); !s) return s;
  return stmt->run();
}

Status write_last_synced_at(sqlite::Database& db, std::string_view value) {
  return write_sync_meta(db, kMetaLastSyncedAt, value);
}

Status clear_active_sync_batch(sqlite::Database& db) { return delete_sync_meta(db, kMetaActiveSyncBatchMaxId); }

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace vornu::sync_engine
