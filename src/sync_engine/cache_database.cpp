#include "sync_engine/cache_database.h"

#include <sqlite3.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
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
    // What the page is told of a change Google did not take: "read_only", "invalid",
    // "not_found", "list_deleted" or "other".
    "ALTER TABLE pending_queue ADD COLUMN refusal TEXT",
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
  auto wanted = query_flag(db, kTitlesToBackfillSql);
  if (!wanted) return fail(wanted.error());
  if (!*wanted) return {};
  return db.exec(kTitleBackfill);
}

// The check of the run's first open may take this long; a file too large to finish in
// time counts as sound (a slow disk is no reason to set a user's cache aside).
constexpr std::chrono::milliseconds kCheckBudget{3000};

constexpr const char* kSideFiles[] = {"-wal", "-shm", "-journal"};

int past_deadline(void* deadline) {
  return std::chrono::steady_clock::now() > *static_cast<std::chrono::steady_clock::time_point*>(deadline) ? 1 : 0;
}

// Whether the file in the cache's place is damaged: not a regular file (a folder, say),
// not a database, or a database that SQLite's quick check finds broken (a file cut
// short reads as empty pages). Anything else that stops the check (a lock another
// process holds, a check out of time, an I/O error) leaves the file as it is.
bool cache_file_is_damaged(const std::filesystem::path& file) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(file, ec);
  if (ec || status.type() == std::filesystem::file_type::not_found) return false;
  if (status.type() != std::filesystem::file_type::regular) return true;
  auto db = sqlite::Database::open(file, kCacheBusyTimeoutMs, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  if (!db) return false;
  auto deadline = std::chrono::steady_clock::now() + kCheckBudget;
  sqlite3_progress_handler(db->handle(), 1000, past_deadline, &deadline);
  auto check = db->prepare("PRAGMA quick_check");
  bool damaged = false;
  if (!check) {
    const int code = sqlite3_errcode(db->handle());
    damaged = code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
  } else {
    while (true) {
      auto row = check->step();
      if (!row) {
        const int code = sqlite3_errcode(db->handle());
        damaged = code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
        break;
      }
      if (!*row) break;
      if (check->text(0).value_or("") != "ok") {
        damaged = true;
        break;
      }
    }
  }
  sqlite3_progress_handler(db->handle(), 0, nullptr, nullptr);
  return damaged;
}

// Moves the damaged file and its side files to `<name>.damaged-<time>` (and `-wal`
// … after it), where nothing of the program opens them again and the user can still
// find the changes that were only queued. Gives the new name.
Result<std::string> set_cache_aside(const AppHandle& app, const std::filesystem::path& file) {
  std::string kept = file.filename().string() + ".damaged-" + now_unix_secs_text(app_clock(app));
  std::filesystem::path target = file.parent_path() / kept;
  std::error_code ec;
  for (int n = 2; std::filesystem::exists(target, ec); ++n) {
    target = file.parent_path() / (kept + "-" + std::to_string(n));
  }
  kept = target.filename().string();
  std::filesystem::rename(file, target, ec);
  if (ec) return fail(file.string() + ": " + ec.message());
  for (const char* side : kSideFiles) {
    const std::filesystem::path from = file.string() + side;
    if (!std::filesystem::exists(std::filesystem::symlink_status(from, ec))) continue;
    std::filesystem::rename(from, target.string() + side, ec);
  }
  return kept;
}

// The first open of a run checks the file and sets a damaged one aside, so that a new
// cache starts (the next pass downloads Google's state again) rather than every command
// failing, or a file cut short passing for an empty cache.
Status check_cache_once(const AppHandle& app, const std::filesystem::path& file) {
  if (!app.data_folder) return {};
  std::lock_guard lock(app.data_folder->mutex);
  if (app.data_folder->cache_checked) return {};
  if (cache_file_is_damaged(file)) {
    auto kept = set_cache_aside(app, file);
    if (!kept) return fail(kept.error());
    app.data_folder->cache_set_aside = *kept;
  }
  app.data_folder->cache_checked = true;
  return {};
}

// A URI for SQLite's immutable open of `file`: every byte outside the unreserved set
// and "/" percent-encoded, so that a "?" or "#" in a folder's name stays in the path.
std::string immutable_uri(const std::filesystem::path& file) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char c : file.string()) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~' || c == '/') {
      uri.push_back(static_cast<char>(c));
    } else {
      uri.push_back('%');
      uri.push_back(kHex[c >> 4]);
      uri.push_back(kHex[c & 15]);
    }
  }
  return uri + "?immutable=1";
}

// A folder that cannot be written (a read-only file system, a folder of another user):
// the cache is opened to be read only, with no schema batch, migration or backfill, so
// that the cached tasks can still be shown. Without its side files a WAL database can
// only be read as immutable, which is what a folder nobody can write is.
Result<sqlite::Database> open_read_only(const std::filesystem::path& file) {
  constexpr int kFlags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  if (auto db = sqlite::Database::open(file, kCacheBusyTimeoutMs, kFlags)) {
    if (db->exec("SELECT count(*) FROM sqlite_master")) return std::move(*db);
  }
  auto db = sqlite::Database::open(immutable_uri(file), kCacheBusyTimeoutMs, kFlags);
  if (!db) return fail(db.error());
  if (auto read = db->exec("SELECT count(*) FROM sqlite_master"); !read) return fail(read.error());
  return std::move(*db);
}

}  // namespace

Result<sqlite::Database> open_cache_database(const AppHandle& app) {
  if (!app.paths) return fail("application data folder is not available");
  auto dir = app.paths->app_data_dir();
  if (!dir) return fail(dir.error());
  const std::filesystem::path file = *dir / kCacheDatabaseFileName;
  const auto made = platform::ensure_private_folder(*dir);
  std::error_code ec;
  if (!made && !std::filesystem::is_directory(*dir, ec)) return fail(made.error());
  if (!made || ::access(dir->c_str(), W_OK) != 0) {
    if (app.data_folder) app.data_folder->read_only = true;
    return open_read_only(file);
  }
  if (app.data_folder) app.data_folder->read_only = false;
  if (auto checked = check_cache_once(app, file); !checked) return fail(checked.error());
  // SQLite gives its journal, WAL and shared-memory files the main file's mode, so
  // the cache is made 0600 before SQLite opens it; side files an older version left
  // readable are tightened too. When that fails, SQLite's open says why.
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

Status fold_cache_log(const AppHandle& app) {
  if (app.data_folder && app.data_folder->read_only) return {};
  auto db = open_cache_database(app);
  if (!db) return fail(db.error());
  if (app.data_folder && app.data_folder->read_only) return {};
  // A reader in the way is waited for briefly: the exit must not hang on it.
  sqlite3_busy_timeout(db->handle(), 1000);
  int in_log = 0;
  int copied = 0;
  if (sqlite3_wal_checkpoint_v2(db->handle(), "main", SQLITE_CHECKPOINT_TRUNCATE, &in_log, &copied) != SQLITE_OK) {
    return fail(db->error_message());
  }
  return {};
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
