#include "sync_engine/cache_database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <vector>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "platform/app_paths.h"
#include "common/json.h"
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
  sent_at INTEGER NOT NULL,
  google_at INTEGER,
  sent_json TEXT,
  ended_at INTEGER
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
    // A row held for a failure of its own: the passes in a row that held it, and the
    // unix time before which it is not tried again.
    "ALTER TABLE pending_queue ADD COLUMN held_passes INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE pending_queue ADD COLUMN next_try_at INTEGER",
    // The due a user gave on this device, time of day included: Google keeps only the
    // date, and the time stays here while Google's date is the same.
    "ALTER TABLE tasks ADD COLUMN chosen_due TEXT",
    // What a create attempt sent and when it left by Google's clock: the look-up's
    // evidence. A record without them is of the queued payload, timed by the local clock.
    "ALTER TABLE create_attempts ADD COLUMN google_at INTEGER",
    "ALTER TABLE create_attempts ADD COLUMN sent_json TEXT",
    "ALTER TABLE create_attempts ADD COLUMN ended_at INTEGER",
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
constexpr std::array<UpgradeStep, 1> kUpgradeSteps{{
    // The recovery of a set-aside cache reads its unfinished rows in one pass of this
    // index, however long the queue's history.
    {2, "CREATE INDEX IF NOT EXISTS pending_queue_unfinished ON pending_queue (id) WHERE sync_status <> 'completed'"},
}};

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

// The log holds commits of one generation at a time: a checkpoint that has copied all
// of it lets the next commit start it over. Each generation of this cache's log begins
// with one more in sync_meta's count, so that the file seen through a log tells which
// state of the main file the log was written over (judge_log).
constexpr const char* kCountLogSql =
    "UPDATE sync_meta SET value = CAST(CAST(value AS INTEGER) + 1 AS TEXT) WHERE key = 'cacheLogs'";

void count_next_log(sqlite3* db) { (void)sqlite3_exec(db, kCountLogSql, nullptr, nullptr, nullptr); }

// Copies the log into the database; once all of it is copied it is emptied, when no
// other connection is reading it (without waiting: a later commit or open tries
// again). Gives whether all of it was copied: the next commit begins a new generation.
bool copy_whole_log(sqlite3* db, const char* schema) {
  int in_log = 0;
  int copied = 0;
  if (sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, &in_log, &copied) != SQLITE_OK ||
      in_log != copied) {
    return false;
  }
  sqlite3_busy_timeout(db, 0);
  (void)sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  sqlite3_busy_timeout(db, kCacheBusyTimeoutMs);
  return true;
}

// SQLite's own automatic checkpoint copies the log into the database, but only a later
// write on the same connection starts the log over, and a connection opened afresh
// counts every page of the log as not yet copied. Each operation here opens its own
// connection and commits once, so the log would only grow and every commit past the
// threshold would copy all of it again, syncing the disk each time. Once the log is
// all copied it is emptied, and its next generation counted.
void fold_log_into_database(sqlite3* db, const char* schema) {
  if (copy_whole_log(db, schema)) count_next_log(db);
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

// What a view of the file says of the cache it belongs to.
struct CacheIdentity {
  bool read = false;
  std::optional<std::string> id;
  std::int64_t logs = 0;  // the generation of the log whose commits it holds
  bool clean = false;
};

CacheIdentity read_identity(Result<sqlite::Database> db) {
  CacheIdentity out;
  if (!db) return out;
  auto id = read_sync_meta(*db, kMetaCacheId);
  auto starts = read_sync_meta(*db, kMetaCacheLogs);
  auto clean = read_sync_meta(*db, kMetaClosedCleanly);
  if (!id || !starts || !clean) return out;
  out.read = true;
  out.id = *id;
  if (*starts) out.logs = static_cast<std::int64_t>(parse_unsigned_decimal(**starts).value_or(0));
  out.clean = *clean && **clean == "1";
  return out;
}

// The log's own copy of sync_meta, read from the log file itself: the last committed
// frame of the table's page, in the log's current generation (its salts), its
// checksums checked. A log written over another state of the main file may not be
// readable through SQLite over this one (its pages point at pages the file does not
// hold as the log expects), but its own page still says whose it is. Only a table of
// one page is read; a longer one, or none in the log, gives nothing.
std::optional<std::map<std::string, std::string>> meta_in_log(const std::filesystem::path& file,
                                                               std::int64_t root_page) {
  std::ifstream in(file.string() + "-wal", std::ios::binary);
  std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto u8 = [&](std::size_t at) { return static_cast<std::uint32_t>(static_cast<unsigned char>(log[at])); };
  auto be32 = [&](std::size_t at) { return (u8(at) << 24) | (u8(at + 1) << 16) | (u8(at + 2) << 8) | u8(at + 3); };
  if (log.size() < 32 || (be32(0) & 0xFFFFFFFEu) != 0x377f0682u) return std::nullopt;
  const bool big_endian = (be32(0) & 1) != 0;
  const std::uint32_t page_size = be32(8) == 1 ? 65536 : be32(8);
  if (page_size < 512 || page_size > 65536) return std::nullopt;
  std::uint32_t s0 = 0;
  std::uint32_t s1 = 0;
  // SQLite's checksum of the log: over 32-bit words in the order the magic names.
  auto checksum = [&](std::size_t at, std::size_t bytes) {
    for (std::size_t i = at; i + 8 <= at + bytes; i += 8) {
      std::uint32_t x0 = be32(i);
      std::uint32_t x1 = be32(i + 4);
      if (!big_endian) {
        x0 = __builtin_bswap32(x0);
        x1 = __builtin_bswap32(x1);
      }
      s0 += x0 + s1;
      s1 += x1 + s0;
    }
  };
  checksum(0, 24);
  if (s0 != be32(24) || s1 != be32(28)) return std::nullopt;
  std::optional<std::size_t> found;    // the page's last frame so far
  std::optional<std::size_t> committed;  // … as of the last commit
  for (std::size_t at = 32; at + 24 + page_size <= log.size(); at += 24 + page_size) {
    if (be32(at + 8) != be32(16) || be32(at + 12) != be32(20)) break;
    checksum(at, 8);
    checksum(at + 24, page_size);
    if (s0 != be32(at + 16) || s1 != be32(at + 20)) break;
    if (be32(at) == static_cast<std::uint32_t>(root_page)) found = at + 24;
    if (be32(at + 4) != 0) committed = found;
  }
  if (!committed) return std::nullopt;
  const std::string_view page(log.data() + *committed, page_size);
  const std::size_t head = root_page == 1 ? 100 : 0;
  auto byte = [&](std::size_t at) { return static_cast<unsigned char>(page[at]); };
  if (byte(head) != 0x0D) return std::nullopt;  // not a lone leaf of a table
  auto varint = [&](std::size_t& at) {
    std::uint64_t v = 0;
    for (int i = 0; i < 9 && at < page.size(); ++i) {
      const unsigned char b = byte(at++);
      if (i == 8) return (v << 8) | b;
      v = (v << 7) | (b & 0x7F);
      if (!(b & 0x80)) break;
    }
    return v;
  };
  std::map<std::string, std::string> out;
  const std::size_t cells = (byte(head + 3) << 8) | byte(head + 4);
  for (std::size_t c = 0; c < cells; ++c) {
    std::size_t at = (byte(head + 8 + 2 * c) << 8) | byte(head + 9 + 2 * c);
    if (at >= page.size()) return std::nullopt;
    const std::uint64_t payload = varint(at);
    (void)varint(at);  // rowid
    if (payload > page_size - 35 || at + payload > page.size()) continue;  // spills over: not a value read here
    std::size_t header_at = at;
    const std::uint64_t header = varint(header_at);
    std::size_t data = at + header;
    std::vector<std::string> texts;
    while (header_at < at + header && data <= at + payload) {
      const std::uint64_t type = varint(header_at);
      const std::uint64_t length = type >= 13 ? (type - 13) / 2 : 0;
      if (type >= 13 && type % 2 == 1 && data + length <= at + payload) {
        texts.emplace_back(page.substr(data, length));
      } else {
        texts.emplace_back();
      }
      data += length;
    }
    if (texts.size() == 2) out[texts[0]] = texts[1];
  }
  return out;
}

enum class LogVerdict { kOwn, kForeign, kNewerThanTheFile };

// Whose the log beside the main file is, by what the main file alone and the file seen
// through the log say. A log of another cache holds another id. A log of this cache
// holds the generation it was written in: the main file's own (its commits partly
// copied in) or the next one (begun over this very main file). A log two or more
// generations ahead was written over a later state of the file than this one: a backup
// restored over the main file. After a clean exit the main file alone holds the whole
// cache, so a log of its own generation beside it is another copy's, unless all it
// adds is the clean exit's own mark (the exit ended during its last fold). Neither a
// reader holding off the fold nor a restore can make the log's view say what it does
// not hold.
LogVerdict judge_log(const std::filesystem::path& file) {
  std::error_code ec;
  // A log of no more than its header holds no commit.
  if (std::filesystem::file_size(file.string() + "-wal", ec) <= 32 || ec) return LogVerdict::kOwn;
  const CacheIdentity main = read_identity(open_main_file_alone(file));
  if (!main.read) return LogVerdict::kOwn;  // the checks that follow read the file
  CacheIdentity view = read_identity(sqlite::Database::open(
      file_uri(file, "mode=ro"), 0, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX));
  if (!view.read) {
    std::int64_t root = 0;
    if (auto alone = open_main_file_alone(file)) {
      auto stmt = alone->prepare("SELECT rootpage FROM sqlite_master WHERE type = 'table' AND name = 'sync_meta'");
      if (stmt && stmt->step().value_or(false)) root = stmt->int64(0).value_or(0);
    }
    if (auto meta = root > 0 ? meta_in_log(file, root) : std::nullopt) {
      view.read = true;
      if (auto it = meta->find(std::string(kMetaCacheId)); it != meta->end()) view.id = it->second;
      if (auto it = meta->find(std::string(kMetaCacheLogs)); it != meta->end()) {
        view.logs = static_cast<std::int64_t>(parse_unsigned_decimal(it->second).value_or(0));
      }
      if (auto it = meta->find(std::string(kMetaClosedCleanly)); it != meta->end()) view.clean = it->second == "1";
    }
  }
  if (!main.id) return main.clean ? LogVerdict::kForeign : LogVerdict::kOwn;  // a cache from before ids
  if (!view.read || !view.id) return main.clean ? LogVerdict::kForeign : LogVerdict::kOwn;
  if (*view.id != *main.id || view.logs < main.logs) return LogVerdict::kForeign;
  if (view.logs > main.logs + 1) return LogVerdict::kNewerThanTheFile;
  if (!main.clean || view.logs == main.logs + 1 || view.clean) return LogVerdict::kOwn;
  return LogVerdict::kForeign;
}

enum class Verdict { kSound, kDamaged, kForeignLog, kRestoredBackup, kNewer };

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
  if (log_beside) {
    switch (judge_log(file)) {
      case LogVerdict::kForeign: return Verdict::kForeignLog;
      case LogVerdict::kNewerThanTheFile: return Verdict::kRestoredBackup;
      case LogVerdict::kOwn: break;
    }
  }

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

// A file the full check found damaged beyond repair while the cache was in use: the
// next run's first open sets it aside.
std::filesystem::path damaged_mark(const std::filesystem::path& file) { return file.string() + ".set-aside-next"; }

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

// Called at the moments where a recovery or a clean exit may be ended (tests end the
// process there).
std::function<void(std::string_view)>& recovery_hook() {
  static std::function<void(std::string_view)> hook;
  return hook;
}
void at_moment(std::string_view moment) {
  if (recovery_hook()) recovery_hook()(moment);
}

// Flushes a folder's entries (the renames in it) to disk.
void flush_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// Where a recovered cache is made, and where it waits, complete, to take the cache's place.
std::filesystem::path recovering_file(const std::filesystem::path& file) { return file.string() + ".recovering"; }
std::filesystem::path recovered_file(const std::filesystem::path& file) { return file.string() + ".recovered"; }

// A name in the folder for the damaged file, `<name>.damaged-<time>`, that no file has yet.
std::string set_aside_name(const AppHandle& app, const std::filesystem::path& file) {
  std::string kept = file.filename().string() + ".damaged-" + now_unix_secs_text(app_clock(app));
  std::filesystem::path target = file.parent_path() / kept;
  std::error_code ec;
  for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(target, ec)) ||
                  std::filesystem::exists(std::filesystem::symlink_status(target.string() + "-wal", ec));
       ++n) {
    target = file.parent_path() / (kept + "-" + std::to_string(n));
  }
  return target.filename().string();
}

// Moves what is left of the damaged file and its side files to `kept` (and `-wal` …
// after it), where nothing of the program opens them again and the user can still
// find them. The side files go first: the damaged log must never lie beside the new
// cache. Run again after an end between the moves, it moves what is left.
Status move_cache_aside(const std::filesystem::path& file, const std::string& kept) {
  const std::filesystem::path target = file.parent_path() / kept;
  std::error_code ec;
  for (const char* side : kSideFiles) {
    const std::filesystem::path from = file.string() + side;
    if (!std::filesystem::exists(std::filesystem::symlink_status(from, ec))) continue;
    std::filesystem::rename(from, target.string() + side, ec);
    if (ec) return fail(from.string() + ": " + ec.message());
    at_moment("set-aside");
  }
  if (std::filesystem::exists(std::filesystem::symlink_status(file, ec))) {
    std::filesystem::rename(file, target, ec);
    if (ec) return fail(file.string() + ": " + ec.message());
    at_moment("set-aside");
  }
  return {};
}

// The set-aside notice as it is kept in the recovered cache.
std::string notice_text(const std::string& kept, const RecoveredQueue& recovered) {
  return json::write(json::OrderedJson{{"file", kept},
                                       {"recovered", recovered.recovered},
                                       {"unreadable", recovered.unreadable},
                                       {"backup", recovered.backup_restored}});
}

// The notice kept in a cache, if any: the set-aside file's name and the counts.
std::optional<std::pair<std::string, RecoveredQueue>> stored_notice(sqlite::Database& db) {
  auto text = read_sync_meta(db, kMetaSetAsideNotice);
  if (!text || !*text) return std::nullopt;
  auto parsed = json::parse(**text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const std::string file = parsed->value("file", "");
  if (file.empty()) return std::nullopt;
  RecoveredQueue counts;
  counts.recovered = parsed->value("recovered", std::int64_t{0});
  counts.unreadable = parsed->value("unreadable", std::int64_t{0});
  counts.backup_restored = parsed->value("backup", false);
  return std::pair{file, counts};
}

// The columns two tables of the same name share (the kept file's may be older, newer or
// another program's), comma-separated; empty when they share none.
std::string shared_columns(sqlite::Database& db, const std::string& table, bool without_id) {
  auto stmt = db.prepare("SELECT m.name FROM pragma_table_info(?1, 'main') AS m WHERE EXISTS (SELECT 1 FROM "
                         "pragma_table_info(?1, 'kept') AS k WHERE k.name = m.name) ORDER BY m.cid");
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

// Whether the kept file's table has every column the schema batch gives it in an
// up-to-date file (a table the batch does not list: whether it exists).
bool has_required_columns(sqlite::Database& db, const std::string& table) {
  auto info = db.prepare("SELECT name FROM pragma_table_info(?1, 'kept')");
  if (!info || !info->bind(1, table)) return false;
  std::vector<std::string> present;
  while (info->step().value_or(false)) present.push_back(info->text(0).value_or(""));
  if (present.empty()) return false;
  for (const auto& [name, columns] : required_columns()) {
    if (name != table) continue;
    for (const auto& column : columns) {
      if (std::find(present.begin(), present.end(), column) == present.end()) return false;
    }
  }
  return true;
}

// The ids of the kept queue's unfinished rows, in order: one read of the index of
// unfinished rows (or of the table, in a file without it). A damaged page in the way
// ends a read; the rows after it are then asked for one id at a time, up to the
// highest id the file has used. `unreadable` counts the ids that could not be read.
std::vector<std::int64_t> unfinished_ids(sqlite::Database& db, std::int64_t& unreadable) {
  std::vector<std::int64_t> ids;
  for (const char* sql : {"SELECT id FROM kept.pending_queue WHERE sync_status <> 'completed' ORDER BY id",
                          "SELECT id FROM kept.pending_queue NOT INDEXED WHERE sync_status <> 'completed' ORDER BY id"}) {
    ids.clear();
    auto stmt = db.prepare(sql);
    if (!stmt) continue;
    bool whole = true;
    while (true) {
      auto row = stmt->step();
      if (!row) {
        whole = false;
        break;
      }
      if (!*row) break;
      ids.push_back(stmt->int64(0).value_or(0));
    }
    if (whole) return ids;
  }
  std::int64_t last = 0;
  for (const char* sql : {"SELECT seq FROM kept.sqlite_sequence WHERE name = 'pending_queue'",
                          "SELECT max(id) FROM kept.pending_queue"}) {
    auto stmt = db.prepare(sql);
    if (stmt && stmt->step().value_or(false)) last = std::max(last, stmt->optional_int64(0).value_or(0).value_or(0));
  }
  auto present = db.prepare("SELECT sync_status <> 'completed' FROM kept.pending_queue WHERE id = ?1");
  for (std::int64_t id = ids.empty() ? 1 : ids.back() + 1; present && id <= last; ++id) {
    present->reset();
    if (!present->bind(1, id)) break;
    auto row = present->step();
    // Rows are never deleted: an id that cannot be read, or is missing, is a lost row.
    if (!row || !*row) {
      ++unreadable;
    } else if (present->int64(0).value_or(1) != 0) {
      ids.push_back(id);
    }
  }
  return ids;
}

// Reads what can still be read of the kept file into the new cache `db`, in one
// transaction with the notice: the queue's unfinished rows, one by one (a damaged page
// loses only the rows on it), in the old order; the record of creates sent and the id
// map, which keep a create from being made twice; the cached lists and tasks and the
// record of tasks that left the cache, which the next pass and the look-up for a lost
// create read; the settings. Each recovered create gets an attempt record if it had
// none (the time it was queued: it may have been sent since, and the file not say
// so), so that a look-up precedes its first send. `alone`: read the main file without
// the log beside it (the log was another cache's).
RecoveredQueue recover_rows(sqlite::Database& db, const std::filesystem::path& kept, bool alone, bool backup,
                            const std::string& kept_name) {
  RecoveredQueue out;
  out.backup_restored = backup;
  const std::string uri = alone ? immutable_uri(kept) : file_uri(kept, "mode=ro");
  auto attach = db.prepare("ATTACH DATABASE ?1 AS kept");
  bool attached = attach && attach->bind(1, uri) && attach->run();
  if (!attached) {
    // Its log cannot be read beside it: the main file alone.
    auto again = db.prepare("ATTACH DATABASE ?1 AS kept");
    attached = again && again->bind(1, immutable_uri(kept)) && again->run();
  }
  std::vector<std::int64_t> readable;
  const std::string columns = attached ? shared_columns(db, "pending_queue", true) : std::string();
  if (!columns.empty()) {
    // Every row is read first on its own, outside a transaction (a damaged page read
    // within one fails the reads after it too); then the readable ones are copied at once.
    auto present = db.prepare("SELECT 1 FROM kept.pending_queue WHERE id = ?1");
    for (const std::int64_t id : unfinished_ids(db, out.unreadable)) {
      if (!present) break;
      present->reset();
      auto row = present->bind(1, id) ? present->step() : Result<bool>(fail("bind"));
      if (row && *row) readable.push_back(id);
      else ++out.unreadable;
    }
  }
  if (!db.exec("BEGIN IMMEDIATE")) {
    out.unreadable += static_cast<std::int64_t>(readable.size());
    return out;
  }
  std::int64_t copied = 0;
  if (!readable.empty()) {
    auto copy = db.prepare("INSERT INTO main.pending_queue (" + columns + ") SELECT " + columns +
                           " FROM kept.pending_queue WHERE id = ?1");
    for (const std::int64_t id : readable) {
      if (!copy) break;
      copy->reset();
      if (copy->bind(1, id) && copy->run()) ++copied;
      else ++out.unreadable;
    }
  }
  if (attached) {
    // A local task is copied with its queued create only: without it, it would never be sent.
    const std::pair<const char*, const char*> tables[] = {
        {"task_lists", ""},
        {"tasks",
         " WHERE id NOT GLOB 'local-*' OR id IN (SELECT COALESCE(task_id, local_id) FROM main.pending_queue)"},
        {"local_id_map", ""},
        {"create_attempts", ""},
        {"departed_tasks", ""},
        {"app_settings", ""}};
    for (const auto& [table, which] : tables) {
      // Only a table of this program's (another program's may hold other values under
      // the same names); the queue's bookkeeping by its columns alone, as before.
      if (!has_required_columns(db, table)) continue;
      const std::string shared = shared_columns(db, table, false);
      if (shared.empty()) continue;
      // A table that cannot be read whole is left: the next pass downloads what it held.
      (void)db.exec("SAVEPOINT copy_table");
      if (db.exec("INSERT OR IGNORE INTO main." + std::string(table) + " (" + shared + ") SELECT " + shared +
                  " FROM kept." + table + which)) {
        (void)db.exec("RELEASE copy_table");
      } else {
        (void)db.exec("ROLLBACK TO copy_table");
        (void)db.exec("RELEASE copy_table");
      }
    }
  }
  auto creates = db.prepare("SELECT local_id, created_at FROM main.pending_queue WHERE operation = 'create_task' AND "
                            "sync_status <> 'completed' AND local_id IS NOT NULL AND NOT EXISTS (SELECT 1 FROM "
                            "main.local_id_map m WHERE m.local_id = pending_queue.local_id)");
  std::vector<std::pair<std::string, std::int64_t>> unsettled;
  while (creates && creates->step().value_or(false)) {
    const auto queued_at = parse_unsigned_decimal(creates->text(1).value_or("0"));
    unsettled.emplace_back(creates->text(0).value_or(""), static_cast<std::int64_t>(queued_at.value_or(0)));
  }
  creates = fail("done");
  bool written = true;
  for (const auto& [local_id, queued_at] : unsettled) written = written && record_create_attempt(db, local_id, queued_at);
  RecoveredQueue told = out;
  told.recovered = copied;
  written = written && write_sync_meta(db, kMetaSetAsideNotice, notice_text(kept_name, told));
  at_moment("commit");
  if (written && db.exec("COMMIT")) {
    out.recovered = copied;
  } else {
    (void)db.exec("ROLLBACK");
    out.unreadable += copied;
    (void)write_sync_meta(db, kMetaSetAsideNotice, notice_text(kept_name, out));
  }
  (void)db.exec("DETACH DATABASE kept");
  return out;
}

// Puts a complete recovered cache in the cache's place: the damaged file (what is left
// of it) is moved to the name its notice gives, then the new one renamed over the
// cache's name. Gives the notice.
Result<std::pair<std::string, RecoveredQueue>> place_recovered_cache(const std::filesystem::path& file) {
  std::optional<std::pair<std::string, RecoveredQueue>> notice;
  {
    auto db = sqlite::Database::open(recovered_file(file), 0, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
    if (db) notice = stored_notice(*db);
  }
  std::error_code ec;
  if (!notice) {
    // Not a cache this program completed: the damaged one is recovered again.
    std::filesystem::remove(recovered_file(file), ec);
    return fail("incomplete recovered cache");
  }
  std::filesystem::remove(damaged_mark(file), ec);
  if (auto moved = move_cache_aside(file, notice->first); !moved) return fail(moved.error());
  std::filesystem::rename(recovered_file(file), file, ec);
  if (ec) return fail(file.string() + ": " + ec.message());
  flush_folder(file.parent_path());
  return std::move(*notice);
}

// Makes the recovered cache beside the damaged one, complete before anything is moved:
// an end at any moment leaves either the damaged file in the cache's place, to be
// recovered again, or a complete ".recovered" file that the next start puts there.
Result<std::pair<std::string, RecoveredQueue>> recover_cache(const AppHandle& app, const std::filesystem::path& file,
                                                             Verdict verdict) {
  const std::filesystem::path making = recovering_file(file);
  std::error_code ec;
  std::filesystem::remove(making, ec);
  std::filesystem::remove(making.string() + "-journal", ec);
  const std::string kept = set_aside_name(app, file);
  {
    (void)platform::ensure_private_file(making);
    // Without a log while it is made, so that the file alone is the whole new cache
    // when it is renamed; unsynced and journaled in memory, since a file left unfinished
    // is made again: it is synced once, complete, before the rename.
    auto db = sqlite::Database::open(making, kCacheBusyTimeoutMs,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
    if (!db) return fail(db.error());
    if (auto s = db->exec("PRAGMA journal_mode = MEMORY; PRAGMA synchronous = OFF"); !s) return fail(s.error());
    if (auto s = prepare_schema(*db); !s) return fail(s.error());
    if (auto s = db->exec("INSERT INTO sync_meta (key, value) VALUES ('" + std::string(kMetaCacheId) +
                          "', lower(hex(randomblob(16)))), ('" + std::string(kMetaCacheLogs) + "', '0')");
        !s) {
      return fail(s.error());
    }
    at_moment("made");
    (void)recover_rows(*db, file, verdict == Verdict::kForeignLog, verdict == Verdict::kRestoredBackup, kept);
  }
  if (auto fd = ::open(making.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    (void)::fsync(fd);
    ::close(fd);
  }
  std::filesystem::rename(making, recovered_file(file), ec);
  if (ec) return fail(making.string() + ": " + ec.message());
  flush_folder(file.parent_path());
  return place_recovered_cache(file);
}

// Each run's first open of a sound cache: the cache gets its id if it has none and
// loses the mark of a clean exit, in one commit to the log this run writes, which
// counts the log's next generation when the log held nothing the main file lacked; a
// set-aside notice it keeps is read.
void stamp_start(DataFolderState& state, const std::filesystem::path& file) {
  auto db = open_writable(file);
  if (!db) return;
  if (!prepare_schema(*db)) return;
  const bool next_log = copy_whole_log(db->handle(), "main");
  const std::string batch =
      "BEGIN IMMEDIATE; INSERT OR IGNORE INTO sync_meta (key, value) VALUES ('" + std::string(kMetaCacheId) +
      "', lower(hex(randomblob(16)))), ('" + std::string(kMetaCacheLogs) + "', '0'); " +
      (next_log ? std::string(kCountLogSql) + "; " : std::string()) + "DELETE FROM sync_meta WHERE key = '" +
      std::string(kMetaClosedCleanly) + "'; COMMIT";
  if (db->exec(batch)) {
    fold_log_into_database(db->handle(), "main");
  } else {
    (void)db->exec("ROLLBACK");
  }
  if (auto notice = stored_notice(*db)) {
    state.cache_set_aside = notice->first;
    state.cache_recovered = notice->second;
  }
}

// The first open of a run checks the file and sets a damaged one aside, so that a new
// cache starts (the next pass downloads Google's state again) rather than every command
// failing, or a file cut short passing for an empty cache; what can be read of the old
// one is copied into the new cache. A file another cache's log lies beside is set aside
// with it, its queue read from the main file alone; a file older than its own log (a
// backup restored) is set aside with its log, read through it.
Status check_cache_once(const AppHandle& app, const std::filesystem::path& file) {
  if (!app.data_folder) return {};
  DataFolderState& state = *app.data_folder;
  std::lock_guard lock(state.mutex);
  if (state.cache_checked) return {};
  std::error_code ec;
  // An earlier run ended with a recovered cache complete but not yet in place.
  if (std::filesystem::exists(recovered_file(file), ec)) (void)place_recovered_cache(file);
  std::filesystem::remove(recovering_file(file), ec);
  std::filesystem::remove(recovering_file(file).string() + "-journal", ec);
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
  if (verdict == Verdict::kSound) {
    stamp_start(state, judged);
  } else {
    auto recovered = recover_cache(app, file, verdict);
    if (!recovered) return fail(recovered.error());
    state.cache_set_aside = recovered->first;
    state.cache_recovered = recovered->second;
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
  const int folded = sqlite3_wal_checkpoint_v2(db->handle(), "main", SQLITE_CHECKPOINT_TRUNCATE, &in_log, &copied);
  if (folded != SQLITE_OK) return fail(db->error_message());
  count_next_log(db->handle());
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
  // A notice the page has shown is not shown again.
  if (owner && app.data_folder && app.data_folder->cache_notice_shown) (void)delete_sync_meta(*db, kMetaSetAsideNotice);
  if (owner && write_sync_meta(*db, kMetaClosedCleanly, "1")) {
    at_moment("exit");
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

void set_cache_recovery_hook(std::function<void(std::string_view)> hook) { recovery_hook() = std::move(hook); }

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
