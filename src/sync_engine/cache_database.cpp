#include "sync_engine/cache_database.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <functional>
#include <vector>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "platform/app_paths.h"
#include "platform/files.h"
#include "sync_engine/create_attempts.h"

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
    // The due a user gave on this device, time of day included: Google keeps only the
    // date, and the time stays here while Google's date is the same.
    "ALTER TABLE tasks ADD COLUMN chosen_due TEXT",
    // The process that marked the row 'syncing' (see queue_row_owner).
    "ALTER TABLE pending_queue ADD COLUMN sync_owner TEXT",
};

// Changes that run once per file, in version order, at the first open of a file whose
// PRAGMA user_version is below the step's (see kCacheSchemaVersion). Version 1 is the
// schema batch with the migrations above; it needs no step of its own. A step is
// {version, SQL batch}; a failing step fails the open (and is tried again at the next).
struct UpgradeStep {
  int version;
  const char* sql;
};
constexpr std::array<UpgradeStep, 0> kUpgradeSteps{};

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

// A URI for SQLite's open of `file` with `query`: every byte outside the unreserved
// set and "/" percent-encoded, so that a "?" or "#" in a folder's name stays in the path.
std::string file_uri(const std::filesystem::path& file, std::string_view query) {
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
  return uri + "?" + std::string(query);
}

// The immutable open reads the main file alone, whatever log lies beside it.
std::string immutable_uri(const std::filesystem::path& file) { return file_uri(file, "immutable=1"); }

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

constexpr const char* kSideFiles[] = {"-wal", "-shm", "-journal"};

// The columns each table of the schema batch must have in a file before it is opened:
// those the batch defines, less the ones a migration adds (an older file lacks them and
// gets them). Columns the file has beyond these (a later release's) are left alone.
const std::vector<std::pair<std::string, std::vector<std::string>>>& required_columns() {
  static const auto columns = [] {
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    auto db = sqlite::Database::open(":memory:", 0, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
    if (!db || !db->exec(kSchemaBatch)) return out;
    auto tables = db->prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY rowid");
    if (!tables) return out;
    while (tables->step().value_or(false)) out.emplace_back(tables->text(0).value_or(""), std::vector<std::string>{});
    for (auto& [table, names] : out) {
      auto info = db->prepare("SELECT name FROM pragma_table_info(?1)");
      if (!info || !info->bind(1, table)) continue;
      while (info->step().value_or(false)) {
        const std::string column = info->text(0).value_or("");
        const std::string added = "ALTER TABLE " + table + " ADD COLUMN " + column + " ";
        bool migrated = false;
        for (const char* migration : kMigrations) migrated = migrated || std::string_view(migration).starts_with(added);
        if (!migrated) names.push_back(column);
      }
    }
    return out;
  }();
  return columns;
}

int past_deadline(void* deadline) {
  return std::chrono::steady_clock::now() > *static_cast<std::chrono::steady_clock::time_point*>(deadline) ? 1 : 0;
}

bool is_damage_code(int code) { return code == SQLITE_NOTADB || code == SQLITE_CORRUPT; }

// Whether a main file's header says it is longer than it is: a file cut short. Only
// asked when no log lies beside it (a log may hold the pages a checkpoint had not yet
// copied).
bool cut_short(const std::filesystem::path& file, std::uintmax_t size) {
  if (size < 100) return false;
  std::ifstream in(file, std::ios::binary);
  unsigned char header[100];
  if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return false;
  auto be32 = [&](int at) {
    return (std::uint32_t{header[at]} << 24) | (std::uint32_t{header[at + 1]} << 16) |
           (std::uint32_t{header[at + 2]} << 8) | std::uint32_t{header[at + 3]};
  };
  std::uint32_t page_size = (std::uint32_t{header[16]} << 8) | header[17];
  if (page_size == 1) page_size = 65536;
  const std::uint32_t pages = be32(28);
  // The header's page count is only valid when its two change counters agree.
  if (pages == 0 || be32(24) != be32(92)) return false;
  return std::uintmax_t{pages} * page_size > size;
}

// A read of the main file alone, whatever log lies beside it.
Result<sqlite::Database> open_main_file_alone(const std::filesystem::path& file) {
  return sqlite::Database::open(immutable_uri(file), 0, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
}

// A log beside a main file that was closed cleanly (its log folded in and emptied) is
// another cache's: a backup of the main file restored beside the current log, or a log
// copied in from elsewhere. SQLite would replay it over this cache.
bool log_is_foreign(const std::filesystem::path& file) {
  std::error_code ec;
  // A log of no more than its header holds no commit.
  if (std::filesystem::file_size(file.string() + "-wal", ec) <= 32 || ec) return false;
  auto alone = open_main_file_alone(file);
  if (!alone) return false;
  auto marked = read_sync_meta(*alone, kMetaClosedCleanly);
  return marked && *marked && **marked == "1";
}

enum class Verdict { kSound, kDamaged, kForeignLog, kNewer };

// The run's first look at the file in the cache's place, cheap enough for the start's
// path: its kind, SQLite's header, a length its header vouches for, a log of another
// cache beside it, the tables' columns and the schema version. The full check of every
// page and index runs later, off the start's path (check_cache_integrity).
Verdict judge_cache_file(const std::filesystem::path& file) {
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  if (status.type() == std::filesystem::file_type::not_found) {
    // Nothing there, or a symbolic link that leads nowhere.
    return std::filesystem::is_symlink(std::filesystem::symlink_status(file, ec)) ? Verdict::kDamaged : Verdict::kSound;
  }
  if (ec) return Verdict::kSound;
  if (status.type() != std::filesystem::file_type::regular) return Verdict::kDamaged;
  const std::uintmax_t size = std::filesystem::file_size(file, ec);
  if (ec || size == 0) return Verdict::kSound;
  const bool log_beside = std::filesystem::file_size(file.string() + "-wal", ec) > 0 && !ec;
  if (!log_beside && cut_short(file, size)) return Verdict::kDamaged;
  if (log_beside && log_is_foreign(file)) return Verdict::kForeignLog;

  auto db = sqlite::Database::open(file, kCacheBusyTimeoutMs, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  if (!db) return Verdict::kSound;
  auto version = db->prepare("PRAGMA user_version");
  if (!version) return is_damage_code(sqlite3_errcode(db->handle())) ? Verdict::kDamaged : Verdict::kSound;
  auto row = version->step();
  if (!row) return is_damage_code(sqlite3_errcode(db->handle())) ? Verdict::kDamaged : Verdict::kSound;
  if (*row && version->int64(0).value_or(0) > kCacheSchemaVersion) return Verdict::kNewer;
  // The cache's tables by name with columns of another program's: set aside rather
  // than have every command fail on a missing column.
  for (const auto& [table, columns] : required_columns()) {
    auto info = db->prepare("SELECT name FROM pragma_table_info(?1)");
    if (!info || !info->bind(1, table)) {
      if (is_damage_code(sqlite3_errcode(db->handle()))) return Verdict::kDamaged;
      continue;
    }
    std::vector<std::string> present;
    while (true) {
      auto next = info->step();
      if (!next) return is_damage_code(sqlite3_errcode(db->handle())) ? Verdict::kDamaged : Verdict::kSound;
      if (!*next) break;
      present.push_back(info->text(0).value_or(""));
    }
    if (present.empty()) continue;  // an older file without this table: the batch creates it
    for (const auto& column : columns) {
      if (std::find(present.begin(), present.end(), column) == present.end()) return Verdict::kDamaged;
    }
  }
  // Every open reads the queue for titles to backfill: a damaged page there would fail
  // every command of the run.
  if (auto probe = query_flag(*db, kTitlesToBackfillSql); !probe && is_damage_code(sqlite3_errcode(db->handle()))) {
    return Verdict::kDamaged;
  }
  return Verdict::kSound;
}

// Called after each file moved in setting a cache aside (tests end the process there).
std::function<void()>& set_aside_hook() {
  static std::function<void()> hook;
  return hook;
}

// Moves the damaged file and its side files to `<name>.damaged-<time>` (and `-wal`
// … after it), where nothing of the program opens them again and the user can still
// find the changes that were only queued. The side files go first: a process ended
// between the moves must not leave the damaged log beside a new cache. Gives the new
// name.
Result<std::string> set_cache_aside(const AppHandle& app, const std::filesystem::path& file) {
  std::string kept = file.filename().string() + ".damaged-" + now_unix_secs_text(app_clock(app));
  std::filesystem::path target = file.parent_path() / kept;
  std::error_code ec;
  for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(target, ec)); ++n) {
    target = file.parent_path() / (kept + "-" + std::to_string(n));
  }
  kept = target.filename().string();
  for (const char* side : kSideFiles) {
    const std::filesystem::path from = file.string() + side;
    if (!std::filesystem::exists(std::filesystem::symlink_status(from, ec))) continue;
    std::filesystem::rename(from, target.string() + side, ec);
    if (set_aside_hook()) set_aside_hook()();
  }
  std::filesystem::rename(file, target, ec);
  if (ec) return fail(file.string() + ": " + ec.message());
  if (set_aside_hook()) set_aside_hook()();
  return kept;
}

// A file the full check found damaged beyond repair while the cache was in use: the
// next run's first open sets it aside.
std::filesystem::path damaged_mark(const std::filesystem::path& file) { return file.string() + ".set-aside-next"; }

// The columns two tables of the same name share (the kept file's may be older, newer or
// another program's), comma-separated; empty when they share none.
std::string shared_columns(sqlite::Database& db, const std::string& table, bool without_id) {
  auto stmt = db.prepare("SELECT m.name FROM main.pragma_table_info(?1) AS m WHERE EXISTS (SELECT 1 FROM "
                         "kept.pragma_table_info(?1) AS k WHERE k.name = m.name) ORDER BY m.cid");
  std::string out;
  if (!stmt || !stmt->bind(1, table)) return out;
  while (stmt->step().value_or(false)) {
    const std::string name = stmt->text(0).value_or("");
    if (name.empty() || (without_id && name == "id")) continue;
    if (!out.empty()) out += ", ";
    out += "\"" + name + "\"";
  }
  return out;
}

// Reads what can still be read of a set-aside cache's queue into the new cache: every
// row not yet completed, one by one (a damaged page loses only the rows on it), in the
// old order, with the tasks they name and the bookkeeping that keeps a create from
// being sent twice. `alone`: read the main file without the log beside it (the log
// was another cache's).
RecoveredQueue recover_queue(sqlite::Database& db, const std::filesystem::path& kept, bool alone) {
  RecoveredQueue out;
  const std::string uri = alone ? immutable_uri(kept) : file_uri(kept, "mode=ro");
  auto attach = db.prepare("ATTACH DATABASE ?1 AS kept");
  if (!attach || !attach->bind(1, uri) || !attach->run()) {
    // Its log cannot be read beside it: the main file alone.
    auto again = db.prepare("ATTACH DATABASE ?1 AS kept");
    if (!again || !again->bind(1, immutable_uri(kept)) || !again->run()) return out;
  }
  const std::string columns = shared_columns(db, "pending_queue", true);
  std::int64_t last = 0;
  for (const char* sql : {"SELECT seq FROM kept.sqlite_sequence WHERE name = 'pending_queue'",
                          "SELECT max(id) FROM kept.pending_queue"}) {
    auto stmt = db.prepare(sql);
    if (stmt && stmt->step().value_or(false)) last = std::max(last, stmt->optional_int64(0).value_or(0).value_or(0));
  }
  constexpr std::int64_t kMostRows = 1'000'000;
  last = std::min(last, kMostRows);
  // First every row is read on its own, outside a transaction (a damaged page read
  // within one fails the reads after it too); then the readable ones are copied at once.
  std::vector<std::int64_t> readable;
  if (!columns.empty() && last > 0) {
    auto present = db.prepare("SELECT sync_status <> 'completed' FROM kept.pending_queue WHERE id = ?1");
    for (std::int64_t id = 1; present && id <= last; ++id) {
      present->reset();
      if (!present->bind(1, id)) break;
      auto row = present->step();
      // Rows are never deleted: an id that cannot be read, or is missing, is a lost row.
      if (!row || !*row) {
        ++out.unreadable;
      } else if (present->int64(0).value_or(1) != 0) {
        readable.push_back(id);
      }
    }
  }
  if (!readable.empty() && db.exec("BEGIN IMMEDIATE")) {
    auto copy = db.prepare("INSERT INTO main.pending_queue (" + columns + ") SELECT " + columns +
                           " FROM kept.pending_queue WHERE id = ?1");
    for (const std::int64_t id : readable) {
      if (!copy) break;
      copy->reset();
      if (copy->bind(1, id) && copy->run()) {
        ++out.recovered;
      } else {
        ++out.unreadable;
      }
    }
    copy = fail("done");
    if (!db.exec("COMMIT")) {
      (void)db.exec("ROLLBACK");
      out.unreadable += out.recovered;
      out.recovered = 0;
    }
  }
  // What the page shows of them until the next pass, and the record of creates sent:
  // each on its own, as far as it can be read.
  for (const char* table : {"task_lists", "local_id_map", "create_attempts"}) {
    const std::string shared = shared_columns(db, table, false);
    if (!shared.empty()) {
      (void)db.exec("INSERT OR IGNORE INTO main." + std::string(table) + " (" + shared + ") SELECT " + shared +
                    " FROM kept." + table);
    }
  }
  if (const std::string shared = shared_columns(db, "tasks", false); out.recovered > 0 && !shared.empty()) {
    (void)db.exec("INSERT OR IGNORE INTO main.tasks (" + shared + ") SELECT " + shared +
                  " FROM kept.tasks WHERE id IN (SELECT COALESCE(task_id, local_id) FROM main.pending_queue WHERE "
                  "sync_status <> 'completed')");
  }
  (void)db.exec("DETACH DATABASE kept");
  return out;
}

// Brings a connection's schema up to date: the batch, the column migrations, the
// once-only upgrade steps up to kCacheSchemaVersion (recorded in PRAGMA user_version),
// the title backfill.
Status prepare_schema(sqlite::Database& db) {
  if (auto s = db.exec(kSchemaBatch); !s) return s;
  for (const char* migration : kMigrations) (void)db.exec(migration);
  auto version = db.prepare("PRAGMA user_version");
  if (!version) return fail(version.error());
  auto row = version->step();
  if (!row) return fail(row.error());
  const std::int64_t current = *row ? version->int64(0).value_or(0) : 0;
  version = fail("read");
  if (current < kCacheSchemaVersion) {
    for (const UpgradeStep& step : kUpgradeSteps) {
      if (step.version <= current) continue;
      if (auto s = db.exec(step.sql); !s) return s;
    }
    if (auto s = db.exec("PRAGMA user_version = " + std::to_string(kCacheSchemaVersion)); !s) return s;
  }
  if (auto s = backfill_titles(db); !s) return s;
  return prepare_create_attempt_records(db);
}

// Opens the file in the cache's place read-write (created when missing) in the log,
// without any check.
Result<sqlite::Database> open_writable(const std::filesystem::path& file) {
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
  return std::move(*db);
}

// The first open of a run checks the file and sets a damaged one aside, so that a new
// cache starts (the next pass downloads Google's state again) rather than every command
// failing, or a file cut short passing for an empty cache; what can be read of the old
// queue is queued again in the new cache. A file another cache's log lies beside is set
// aside with it, its queue read from the main file alone. A sound cache loses the mark
// of a clean exit, so that the log this run writes is taken for its own.
Status check_cache_once(const AppHandle& app, const std::filesystem::path& file) {
  if (!app.data_folder) return {};
  DataFolderState& state = *app.data_folder;
  std::lock_guard lock(state.mutex);
  if (state.cache_checked) return {};
  std::error_code ec;
  // A link to a cache moved elsewhere is judged by the file it names.
  std::filesystem::path judged = file;
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(file, ec)) &&
      std::filesystem::is_regular_file(std::filesystem::status(file, ec))) {
    if (auto target = std::filesystem::canonical(file, ec); !ec) judged = target;
  }
  Verdict verdict = std::filesystem::exists(damaged_mark(file), ec) ? Verdict::kDamaged : judge_cache_file(judged);
  if (verdict == Verdict::kNewer) {
    state.cache_newer = true;
    state.cache_checked = true;
    return {};
  }
  if (verdict == Verdict::kDamaged || verdict == Verdict::kForeignLog) {
    auto kept = set_cache_aside(app, file);
    if (!kept) return fail(kept.error());
    std::filesystem::remove(damaged_mark(file), ec);
    state.cache_set_aside = *kept;
    auto db = open_writable(file);
    if (!db) return fail(db.error());
    if (auto s = prepare_schema(*db); !s) return fail(s.error());
    state.cache_recovered = recover_queue(*db, file.parent_path() / *kept, verdict == Verdict::kForeignLog);
  } else {
    auto alone = open_main_file_alone(judged);
    auto marked = alone ? read_sync_meta(*alone, kMetaClosedCleanly) : Result<std::optional<std::string>>(std::nullopt);
    alone = fail("closed");
    if (marked && *marked) {
      auto db = open_writable(judged);
      if (db && delete_sync_meta(*db, kMetaClosedCleanly)) fold_log_into_database(db->handle(), "main");
    }
  }
  state.cache_checked = true;
  return {};
}

}  // namespace

Result<sqlite::Database> open_cache_database(const AppHandle& app) {
  if (!app.paths) return fail("application data folder is not available");
  auto dir = app.paths->app_data_dir();
  if (!dir) return fail(dir.error());
  std::filesystem::path file = *dir / kCacheDatabaseFileName;
  const auto made = platform::ensure_private_folder(*dir);
  std::error_code ec;
  if (!made && !std::filesystem::is_directory(*dir, ec)) return fail(made.error());
  if (!made || ::access(dir->c_str(), W_OK) != 0) {
    if (app.data_folder) app.data_folder->read_only = true;
    return open_read_only(file);
  }
  if (app.data_folder) app.data_folder->read_only = false;
  if (auto checked = check_cache_once(app, file); !checked) return fail(checked.error());
  // A cache moved elsewhere and linked back: SQLite keeps its log beside the file the
  // link names, and so do the checks above.
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(file, ec))) {
    if (auto target = std::filesystem::canonical(file, ec); !ec) file = target;
  }
  // A cache a later release wrote is read, never changed: that release's columns and
  // rows may follow rules this one does not know.
  if (app.data_folder && app.data_folder->cache_newer) return open_read_only(file);
  auto db = open_writable(file);
  if (!db) return fail(db.error());
  if (auto s = prepare_schema(*db); !s) return fail(s.error());
  return std::move(*db);
}

Status fold_cache_log(const AppHandle& app, std::chrono::milliseconds wait) {
  if (app.data_folder && app.data_folder->read_only) return {};
  auto db = open_cache_database(app);
  if (!db) return fail(db.error());
  if (app.data_folder && app.data_folder->read_only) return {};
  sqlite3_busy_timeout(db->handle(), static_cast<int>(wait.count()));
  int in_log = 0;
  int copied = 0;
  if (sqlite3_wal_checkpoint_v2(db->handle(), "main", SQLITE_CHECKPOINT_TRUNCATE, &in_log, &copied) != SQLITE_OK) {
    return fail(db->error_message());
  }
  return {};
}

Status close_cache_at_exit(const AppHandle& app, std::chrono::milliseconds wait) {
  if (app.data_folder && (app.data_folder->read_only || app.data_folder->cache_newer)) return {};
  auto db = open_cache_database(app);
  if (!db) return fail(db.error());
  if (app.data_folder && app.data_folder->read_only) return {};
  // A process that does not own the folder leaves the mark alone: the owner may still
  // be writing.
  const bool owner = !app.data_folder || (!app.data_folder->held_elsewhere && !app.data_folder->lock_failed);
  sqlite3_busy_timeout(db->handle(), static_cast<int>(wait.count()));
  auto truncate = [&] {
    return sqlite3_wal_checkpoint_v2(db->handle(), "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) == SQLITE_OK;
  };
  if (!truncate()) return fail(db->error_message());
  // The mark goes in only once the log is empty, and stays only when it reached the
  // main file with nothing after it: it must never stand there while commits remain
  // in the log alone.
  if (owner && write_sync_meta(*db, kMetaClosedCleanly, "1")) {
    if (!truncate()) {
      std::string error = db->error_message();
      (void)delete_sync_meta(*db, kMetaClosedCleanly);
      (void)truncate();
      return fail(std::move(error));
    }
  }
  // The last connection to close removes the emptied log and its index.
  sqlite3_db_config(db->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
  return {};
}

bool is_damaged_cache_text(std::string_view text) {
  return text.find("database disk image is malformed") != std::string_view::npos;
}

namespace {

// The integrity check's findings: empty when sound; nullopt when it could not finish
// (out of time, busy) and counts as sound.
std::optional<std::vector<std::string>> integrity_findings(sqlite::Database& db, std::chrono::milliseconds budget) {
  auto deadline = std::chrono::steady_clock::now() + budget;
  sqlite3_progress_handler(db.handle(), 1000, past_deadline, &deadline);
  std::optional<std::vector<std::string>> out = std::vector<std::string>{};
  auto check = db.prepare("PRAGMA integrity_check");
  if (!check) {
    if (is_damage_code(sqlite3_errcode(db.handle()))) out->push_back(check.error());
    else out.reset();
  } else {
    while (true) {
      auto row = check->step();
      if (!row) {
        if (is_damage_code(sqlite3_errcode(db.handle()))) out->push_back(row.error());
        else out.reset();
        break;
      }
      if (!*row) break;
      const std::string line = check->text(0).value_or("");
      if (line != "ok") out->push_back(line);
    }
  }
  check = fail("done");
  sqlite3_progress_handler(db.handle(), 0, nullptr, nullptr);
  return out;
}

}  // namespace

bool check_cache_integrity(const AppHandle& app, std::chrono::milliseconds budget) {
  if (!app.paths || !app.data_folder || app.data_folder->read_only || app.data_folder->cache_newer) return true;
  auto dir = app.paths->app_data_dir();
  if (!dir) return true;
  auto db = open_cache_database(app);
  if (!db || app.data_folder->read_only) return true;
  auto findings = integrity_findings(*db, budget);
  if (!findings || findings->empty()) return true;
  // An index out of step with its table is rebuilt from the table.
  if (db->exec("REINDEX")) {
    findings = integrity_findings(*db, budget);
    if (!findings || findings->empty()) return true;
  }
  const std::filesystem::path file = *dir / kCacheDatabaseFileName;
  (void)platform::write_file_atomically(damaged_mark(file), "", damaged_mark(file).string() + ".tmp");
  app.data_folder->cache_damaged = true;
  return false;
}

std::string write_failure_text(const AppHandle& app, std::string text) {
  if (!app.data_folder) return text;
  const bool refused = text.find("readonly database") != std::string::npos ||
                       text.find("read-only") != std::string::npos;
  if (!refused) return text;
  if (app.data_folder->read_only) return std::string(kDataFolderReadOnlyText);
  if (app.data_folder->cache_newer) return std::string(kCacheNewerText);
  return text;
}

void set_cache_aside_hook(std::function<void()> hook) { set_aside_hook() = std::move(hook); }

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
