#include "sync_engine/cache_database.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine_testbed.h"
#include "support/scoped_mount.h"
#include "sync_engine/mutation_commands.h"
#include "sync_engine/sync_commands.h"
#include "sync_engine/sync_commands_basic.h"
#include "sync_engine/task_cache.h"

namespace vornu::engine_tests {
namespace {

using sync_engine::open_cache_database;

// name|type|notnull|default|pk of every column, table by table.
std::vector<std::string> schema_of(Testbed& bed) {
  std::vector<std::string> out;
  for (const char* table : {"task_lists", "tasks", "sync_meta", "app_settings", "pending_queue", "local_id_map",
                            "create_attempts"}) {
    for (auto& row : bed.rows(std::string("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('") +
                              table + "')")) {
      out.push_back(std::string(table) + "." + row);
    }
  }
  return out;
}

TEST(CacheDatabase, FirstOpenCreatesFolderFileAndExactColumns) {
  Testbed bed;
  ASSERT_FALSE(std::filesystem::exists(bed.data_dir()));
  { auto db = bed.open(); }
  ASSERT_TRUE(std::filesystem::exists(bed.db_path()));
  const std::vector<std::string> expected = {
      "task_lists.id|TEXT|0|NULL|1",
      "task_lists.title|TEXT|1|NULL|0",
      "task_lists.raw_json|TEXT|1|NULL|0",
      "task_lists.updated_at|TEXT|1|NULL|0",
      "task_lists.last_synced_at|TEXT|0|NULL|0",
      "tasks.id|TEXT|0|NULL|1",
      "tasks.task_list_id|TEXT|1|NULL|0",
      "tasks.title|TEXT|1|NULL|0",
      "tasks.notes|TEXT|0|NULL|0",
      "tasks.due|TEXT|0|NULL|0",
      "tasks.status|TEXT|1|NULL|0",
      "tasks.parent|TEXT|0|NULL|0",
      "tasks.position|TEXT|0|NULL|0",
      "tasks.completed|INTEGER|1|NULL|0",
      "tasks.completed_at|TEXT|0|NULL|0",
      "tasks.raw_json|TEXT|1|NULL|0",
      "tasks.updated_at|TEXT|1|NULL|0",
      "tasks.last_synced_at|TEXT|0|NULL|0",
      "tasks.chosen_due|TEXT|0|NULL|0",
      "sync_meta.key|TEXT|0|NULL|1",
      "sync_meta.value|TEXT|1|NULL|0",
      "app_settings.key|TEXT|0|NULL|1",
      "app_settings.value|TEXT|1|NULL|0",
      "app_settings.updated_at|TEXT|1|NULL|0",
      "pending_queue.id|INTEGER|0|NULL|1",
      "pending_queue.operation|TEXT|1|NULL|0",
      "pending_queue.local_id|TEXT|0|NULL|0",
      "pending_queue.task_list_id|TEXT|1|NULL|0",
      "pending_queue.task_id|TEXT|0|NULL|0",
      "pending_queue.task_title|TEXT|0|NULL|0",
      "pending_queue.payload_json|TEXT|1|NULL|0",
      "pending_queue.created_at|TEXT|1|NULL|0",
      "pending_queue.attempt_count|INTEGER|1|0|0",
      "pending_queue.last_error|TEXT|0|NULL|0",
      "pending_queue.sync_status|TEXT|1|'waiting'|0",
      "pending_queue.synced_at|TEXT|0|NULL|0",
      "pending_queue.analytics_context|TEXT|0|NULL|0",
      "pending_queue.analytics_sent|INTEGER|1|0|0",
      "pending_queue.failure|TEXT|0|NULL|0",
      "pending_queue.refused_passes|INTEGER|1|0|0",
      "pending_queue.refusal|TEXT|0|NULL|0",
      "pending_queue.held_passes|INTEGER|1|0|0",
      "pending_queue.next_try_at|INTEGER|0|NULL|0",
      "pending_queue.sync_owner|TEXT|0|NULL|0",
      "local_id_map.local_id|TEXT|0|NULL|1",
      "local_id_map.google_id|TEXT|1|NULL|0",
      "local_id_map.task_json|TEXT|1|NULL|0",
      "create_attempts.local_id|TEXT|0|NULL|1",
      "create_attempts.sent_at|INTEGER|1|NULL|0",
      "create_attempts.google_at|INTEGER|0|NULL|0",
      "create_attempts.sent_json|TEXT|0|NULL|0",
      "create_attempts.ended_at|INTEGER|0|NULL|0",
  };
  EXPECT_EQ(schema_of(bed), expected);
  // No views, two indexes beside the tables (and AUTOINCREMENT's own table), and the
  // record of Google tasks that left the cache with the two triggers that keep it.
  EXPECT_EQ(bed.rows("SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_autoindex%' ORDER BY rowid"),
            (std::vector<std::string>{"table|task_lists", "table|tasks", "index|tasks_by_list", "table|sync_meta", "table|app_settings",
                                      "table|pending_queue", "table|sqlite_sequence", "table|local_id_map",
                                      "table|create_attempts", "index|pending_queue_unfinished",
                                      "table|departed_tasks", "trigger|tasks_departed",
                                      "trigger|mapping_departed"}));
  EXPECT_EQ(bed.cell("PRAGMA user_version"), std::to_string(sync_engine::kCacheSchemaVersion));

  // A second open leaves the same schema.
  const auto first = schema_of(bed);
  { auto db = bed.open(); }
  EXPECT_EQ(schema_of(bed), first);
}

TEST(CacheDatabase, LegacyDatabaseIsMigratedAndBackfilledInOneOpen) {
  Testbed bed;
  std::filesystem::create_directories(bed.data_dir());
  bed.exec(R"sql(
    CREATE TABLE tasks (id TEXT PRIMARY KEY, task_list_id TEXT NOT NULL, title TEXT NOT NULL, notes TEXT, due TEXT,
      status TEXT NOT NULL, parent TEXT, position TEXT, completed INTEGER NOT NULL, raw_json TEXT NOT NULL,
      updated_at TEXT NOT NULL, last_synced_at TEXT);
    CREATE TABLE pending_queue (id INTEGER PRIMARY KEY AUTOINCREMENT, operation TEXT NOT NULL, local_id TEXT,
      task_list_id TEXT NOT NULL, task_id TEXT, payload_json TEXT NOT NULL, created_at TEXT NOT NULL,
      attempt_count INTEGER NOT NULL DEFAULT 0, last_error TEXT);
    INSERT INTO tasks VALUES ('g1','L','Google title',NULL,NULL,'needsAction',NULL,NULL,0,'{}','1',NULL);
    INSERT INTO tasks VALUES ('local-abc','L','Local title',NULL,NULL,'needsAction',NULL,NULL,0,'{}','1',NULL);
    INSERT INTO pending_queue (operation, local_id, task_list_id, task_id, payload_json, created_at)
      VALUES ('update_task', NULL, 'L', 'g1', '{}', '1');
    INSERT INTO pending_queue (operation, local_id, task_list_id, task_id, payload_json, created_at)
      VALUES ('create_task', 'local-abc', 'L', NULL, '{}', '2');
    INSERT INTO pending_queue (operation, local_id, task_list_id, task_id, payload_json, created_at)
      VALUES ('delete_task', NULL, 'L', 'gone', 'null', '3');
  )sql");
  { auto db = bed.open(); }
  EXPECT_EQ(bed.rows("SELECT id, task_title, sync_status, synced_at, analytics_context, analytics_sent "
                     "FROM pending_queue ORDER BY id"),
            (std::vector<std::string>{"1|Google title|waiting|NULL|NULL|0", "2|Local title|waiting|NULL|NULL|0",
                                      "3|NULL|waiting|NULL|NULL|0"}));
  EXPECT_EQ(bed.cell("SELECT COUNT(*) FROM pragma_table_info('tasks') WHERE name = 'completed_at'"), "1");
  EXPECT_EQ(bed.cell("SELECT COUNT(*) FROM pragma_table_info('pending_queue')"), "20");
  // The missing tables were created too.
  EXPECT_EQ(bed.cell("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('task_lists','sync_meta','app_settings')"),
            "3");
}

// A cache as the engine wrote it before (made by that engine's own open, merge and
// local mutations; one queue row added afterwards without a title, as an older
// version stored them): opened twice, it keeps its data and ends with today's schema.
TEST(CacheDatabase, EarlierEnginesFileIsOpenedWithItsDataAndTodaysSchema) {
  Testbed fresh;
  { auto db = fresh.open(); }
  Testbed bed;
  std::filesystem::create_directories(bed.data_dir());
  std::filesystem::copy_file(std::string(VORNU_SOURCE_DIR) + "/tests/sync_engine/data/cache-of-an-earlier-engine.sqlite3",
                             bed.db_path());
  const auto tasks_before = bed.rows("SELECT * FROM tasks ORDER BY id");
  ASSERT_EQ(tasks_before.size(), 3u);

  for (int open = 0; open < 2; ++open) {
    { auto db = bed.open(); }
    EXPECT_EQ(schema_of(bed), schema_of(fresh));
    EXPECT_EQ(bed.rows("SELECT type, name FROM sqlite_master ORDER BY type, name"),
              fresh.rows("SELECT type, name FROM sqlite_master ORDER BY type, name"));
    // Its rows are as they were, with no due chosen on this device.
    std::vector<std::string> with_no_chosen_due;
    for (const auto& row : tasks_before) with_no_chosen_due.push_back(row + "|NULL");
    EXPECT_EQ(bed.rows("SELECT * FROM tasks ORDER BY id"), with_no_chosen_due);
    EXPECT_EQ(bed.rows("SELECT id, operation, task_id, task_title, sync_status FROM pending_queue ORDER BY id"),
              (std::vector<std::string>{"1|create_task|NULL|Local one|waiting", "2|delete_task|g-uncached|NULL|waiting",
                                        "3|update_task|g2|Call the plumber|completed"}));
    EXPECT_EQ(bed.cell("PRAGMA integrity_check"), "ok");
  }
}

TEST(CacheDatabase, BackfillGivesALaterCachedTaskItsTitleAtTheNextOpen) {
  Testbed bed;
  { auto db = bed.open(); }
  bed.exec("INSERT INTO pending_queue (operation, task_list_id, task_id, payload_json, created_at) "
           "VALUES ('delete_task', 'L', 'g9', 'null', '1')");
  { auto db = bed.open(); }
  EXPECT_EQ(bed.cell("SELECT task_title FROM pending_queue"), "NULL");
  bed.exec("INSERT INTO tasks (id, task_list_id, title, status, completed, raw_json, updated_at) "
           "VALUES ('g9', 'L', 'Cached later', 'needsAction', 0, '{}', '1')");
  { auto db = bed.open(); }
  EXPECT_EQ(bed.cell("SELECT task_title FROM pending_queue"), "Cached later");
}

TEST(CacheDatabase, OpenFailuresCarryTheLowerLayersText) {
  Testbed bed;
  // The data folder's place is taken by a file: the folder cannot be created.
  testing::write_file(bed.data_dir(), "x");
  auto db = open_cache_database(bed.app);
  ASSERT_FALSE(db.has_value());
  EXPECT_FALSE(db.error().empty());
}

// An open writes only when a queued row wants its task's title: otherwise it reads
// beside a writer (a merge) at once, and only a backfill waits for the write lock.
TEST(CacheDatabase, OpenWaitsForAWriterOnlyWhenItHasATitleToBackfill) {
  for (const bool untitled : {false, true}) {
    SCOPED_TRACE(untitled ? "a row to backfill" : "nothing to backfill");
    Testbed bed;
    {
      auto db = bed.open();
      bed.exec("INSERT INTO tasks (id, task_list_id, title, status, completed, raw_json, updated_at) VALUES "
               "('t', 'L', 'Title', 'needsAction', 0, '{}', '1')");
      bed.exec(std::string("INSERT INTO pending_queue (operation, task_list_id, task_id, task_title, payload_json, "
                           "created_at) VALUES ('update_task', 'L', 't', ") +
               (untitled ? "NULL" : "'Title'") + ", 'null', '1')");
    }
    auto other = sqlite::Database::open(bed.db_path(), 0);
    ASSERT_TRUE(other.has_value());
    ASSERT_TRUE(other->exec("BEGIN IMMEDIATE").has_value());
    auto db = open_cache_database(bed.app);
    if (untitled) {
      ASSERT_FALSE(db.has_value());
      EXPECT_EQ(db.error(), "database is locked");
    } else {
      EXPECT_TRUE(db.has_value()) << db.error();
    }
    ASSERT_TRUE(other->exec("ROLLBACK").has_value());
  }
}

TEST(CacheDatabase, NowTextAndSyncMeta) {
  ManualClock before_1970(-5000);
  EXPECT_EQ(sync_engine::now_unix_secs_text(before_1970), "0");
  ManualClock later(1'700'000'000'999);
  EXPECT_EQ(sync_engine::now_unix_secs_text(later), "1700000000");

  Testbed bed;
  auto db = bed.open();
  EXPECT_EQ(*sync_engine::read_sync_meta(db, "never"), std::nullopt);
  ASSERT_TRUE(sync_engine::write_sync_meta(db, "activeSyncBatchMaxId", "4").has_value());
  ASSERT_TRUE(sync_engine::write_sync_meta(db, "activeSyncBatchMaxId", "7").has_value());
  EXPECT_EQ(*sync_engine::read_sync_meta(db, "activeSyncBatchMaxId"), "7");
  EXPECT_EQ(bed.cell("SELECT COUNT(*) FROM sync_meta WHERE key = 'activeSyncBatchMaxId'"), "1");
  ASSERT_TRUE(sync_engine::clear_active_sync_batch(db).has_value());
  EXPECT_EQ(*sync_engine::read_sync_meta(db, "activeSyncBatchMaxId"), std::nullopt);
  ASSERT_TRUE(sync_engine::write_last_synced_at(db, "123").has_value());
  EXPECT_EQ(*sync_engine::read_sync_meta(db, "lastSyncedAt"), "123");
}

namespace fs = std::filesystem;

// The same application in a later run: its handle knows nothing yet of this run's
// data folder.
AppHandle next_run(const AppHandle& app) {
  AppHandle run = app;
  run.data_folder = std::make_shared<DataFolderState>();
  return run;
}

// A cache of a few hundred tasks and one queued change.
void fill_cache(Testbed& bed) {
  { auto db = bed.open(); }
  bed.exec("INSERT INTO task_lists (id, title, raw_json, updated_at) VALUES ('L', 'Inbox', '{}', '1')");
  bed.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
           "INSERT INTO tasks (id, task_list_id, title, notes, status, completed, raw_json, updated_at) "
           "SELECT 't' || i, 'L', 'task ' || i, printf('%.300c', 'n'), 'needsAction', 0, '{}', '1' FROM n");
  bed.exec("INSERT INTO pending_queue (operation, task_list_id, task_id, task_title, payload_json, created_at) "
           "VALUES ('update_task', 'L', 't1', 'task 1', '{}', '1')");
  ASSERT_TRUE(sync_engine::fold_cache_log(bed.app).has_value());
}

std::string snapshot_of(const AppHandle& app) {
  auto text = sync_engine::sync_cached_snapshot(std::nullopt, app);
  return text ? text->text : "error: " + text.error();
}

// At a run's first open, a file that is no cache (cut short, not a database, not even
// a file, the cache's tables with another program's columns, a link that leads
// nowhere) is set aside under a dated name, with its side files, and a new cache
// starts; the snapshot tells the page which file keeps the old one and how many of its
// queued changes were queued again. A sound file is kept.
TEST(CacheDatabase, DamagedFileIsSetAsideAtTheRunsFirstOpenAndANewCacheStarts) {
  struct Case {
    const char* name;
    std::function<void(Testbed&)> damage;
    int recovered;  // of the one queued change
  };
  const Case cases[] = {
      {"cut to a third",
       [](Testbed& bed) {
         fs::remove(bed.db_path().string() + "-wal");
         fs::remove(bed.db_path().string() + "-shm");
         fs::resize_file(bed.db_path(), fs::file_size(bed.db_path()) / 3);
       },
       0},
      {"not a database",
       [](Testbed& bed) {
         std::string garbage;
         for (int i = 0; i < 5000; ++i) garbage.push_back(static_cast<char>((i * 7919 + 13) % 251));
         testing::write_file(bed.db_path(), garbage);
       },
       0},
      {"a folder in its place",
       [](Testbed& bed) {
         fs::remove(bed.db_path());
         fs::remove(bed.db_path().string() + "-wal");
         fs::remove(bed.db_path().string() + "-shm");
         testing::write_file(bed.db_path() / "inside", "x");
       },
       0},
      {"the cache's tables with other columns",
       [](Testbed& bed) {
         fs::remove(bed.db_path());
         fs::remove(bed.db_path().string() + "-wal");
         fs::remove(bed.db_path().string() + "-shm");
         auto other = sqlite::Database::open(bed.db_path(), 0);
         ASSERT_TRUE(other.has_value());
         ASSERT_TRUE(other->exec("CREATE TABLE tasks (id TEXT PRIMARY KEY, list TEXT, name TEXT);"
                                 "CREATE TABLE task_lists (id TEXT PRIMARY KEY, name TEXT);"
                                 "INSERT INTO tasks VALUES ('x', 'y', 'z')")
                         .has_value());
       },
       0},
      {"a symbolic link that leads nowhere",
       [](Testbed& bed) {
         fs::remove(bed.db_path());
         fs::remove(bed.db_path().string() + "-wal");
         fs::remove(bed.db_path().string() + "-shm");
         fs::create_symlink(bed.data_dir() / "moved-away.sqlite3", bed.db_path());
       },
       0},
      {"marked by an earlier run's full check",
       [](Testbed& bed) { testing::write_file(bed.db_path().string() + ".set-aside-next", ""); }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Testbed bed;
    fill_cache(bed);
    c.damage(bed);
    std::error_code ec;
    const auto damaged_size = fs::is_regular_file(fs::symlink_status(bed.db_path(), ec)) ? fs::file_size(bed.db_path()) : 0;

    const AppHandle run = next_run(bed.app);
    auto db = open_cache_database(run);
    ASSERT_TRUE(db.has_value()) << db.error();
    db = fail("closed");
    const std::string kept = run.data_folder->cache_set_aside;
    EXPECT_TRUE(kept.starts_with("google_tasks_cache.sqlite3.damaged-")) << kept;
    ASSERT_TRUE(fs::exists(fs::symlink_status(bed.data_dir() / kept)));
    if (damaged_size > 0) {
      EXPECT_EQ(fs::file_size(bed.data_dir() / kept), damaged_size);
    }
    // What could be read of the old file is copied: its cached tasks too.
    EXPECT_EQ(bed.cell("SELECT count(*) FROM tasks WHERE id NOT LIKE 't1'"), c.recovered ? "399" : "0");
    EXPECT_EQ(bed.cell("SELECT count(*) FROM pending_queue"), std::to_string(c.recovered));
    const std::string snapshot = snapshot_of(run);
    EXPECT_NE(snapshot.find(R"("storage_notices":[{"kind":"cache_set_aside","file":")" + kept + R"(","recovered":)" +
                            std::to_string(c.recovered) + R"(,"unreadable":)"),
              std::string::npos)
        << snapshot;

    // The new cache is sound: the next run keeps it, and has nothing to tell once a
    // run that showed the notice has ended cleanly.
    ASSERT_TRUE(sync_engine::close_cache_at_exit(run).has_value());
    const AppHandle later = next_run(bed.app);
    ASSERT_TRUE(open_cache_database(later).has_value());
    EXPECT_EQ(later.data_folder->cache_set_aside, "");
    EXPECT_EQ(snapshot_of(later).find("storage_notices"), std::string::npos);
  }
}

TEST(CacheDatabase, SoundFileIsKeptWithItsRows) {
  Testbed bed;
  fill_cache(bed);
  const AppHandle run = next_run(bed.app);
  ASSERT_TRUE(open_cache_database(run).has_value());
  EXPECT_EQ(run.data_folder->cache_set_aside, "");
  EXPECT_EQ(bed.cell("SELECT count(*) FROM tasks"), "400");
  EXPECT_EQ(bed.cell("SELECT count(*) FROM pending_queue"), "1");
}

// A folder that cannot be written (here a read-only mount of a folder already 0700):
// the cached tasks are still shown, the snapshot says the folder is read-only, a change
// is refused with the product's read-only text, and a pass sends nothing and says why.
TEST(CacheDatabase, ReadOnlyFolderStillShowsTheCachedTasks) {
  struct Case {
    const char* name;
    bool folded;  // left by a clean exit: the log folded in and its side files gone
  };
  for (const Case c : {Case{"with the log beside it", false}, Case{"after a clean exit", true}}) {
    SCOPED_TRACE(c.name);
    Testbed bed;
    fill_cache(bed);
    {
      // Through the cache's own connection, which leaves its commit in the log.
      auto db = bed.open();
      ASSERT_TRUE(db.exec("INSERT INTO tasks (id, task_list_id, title, status, completed, raw_json, updated_at) "
                          "VALUES ('late', 'L', 'written last', 'needsAction', 0, '{}', '1')")
                      .has_value());
    }
    ASSERT_GT(fs::file_size(bed.db_path().string() + "-wal"), 0u);
    if (c.folded) {
      ASSERT_TRUE(sync_engine::fold_cache_log(bed.app).has_value());
      fs::remove(bed.db_path().string() + "-wal");
      fs::remove(bed.db_path().string() + "-shm");
    }
    ASSERT_EQ(fs::status(bed.data_dir()).permissions() & fs::perms::all, fs::perms::owner_all);
    auto read_only = testing::ScopedMount::read_only(bed.data_dir());
    ASSERT_TRUE(read_only.mounted()) << read_only.error();

    const AppHandle run = next_run(bed.app);
    const std::string snapshot = snapshot_of(run);
    EXPECT_NE(snapshot.find("\"written last\""), std::string::npos) << snapshot.substr(0, 300);
    EXPECT_NE(snapshot.find("\"task 400\""), std::string::npos);
    EXPECT_NE(snapshot.find(R"("storage_notices":[{"kind":"read_only","file":null}])"), std::string::npos);
    EXPECT_TRUE(run.data_folder->read_only);

    // A change is refused with the product's words, not SQLite's.
    auto made = sync_engine::sync_create_task({"L", "new", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                                              std::nullopt, "main", run);
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error(), std::string(sync_engine::kDataFolderReadOnlyText));
    auto deleted = sync_engine::sync_delete_task("L", "t1", std::nullopt, "main", run);
    ASSERT_FALSE(deleted.has_value());
    EXPECT_EQ(deleted.error(), std::string(sync_engine::kDataFolderReadOnlyText));
    auto stored = sync_engine::sync_set_app_setting("pelmarinthTheme", std::string("dark"), run);
    ASSERT_FALSE(stored.has_value());
    EXPECT_EQ(stored.error(), std::string(sync_engine::kDataFolderReadOnlyText));
    auto pass = sync_engine::sync_google_now(std::string("manual"), [](std::chrono::seconds) {}, run);
    ASSERT_TRUE(pass.has_value()) << pass.error();
    const auto answer = json::parse(pass->text);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ((*answer)["status"], "error");
    EXPECT_EQ((*answer)["message"], std::string(sync_engine::kDataFolderReadOnlyText));
    EXPECT_EQ((*answer)["snapshot"]["tasks"].size(), 401u);
  }
}

}  // namespace
}  // namespace vornu::engine_tests
