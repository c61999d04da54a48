// The cache file under what users and their machines do to it: a damaged page or index
// found after the start, a log of another cache beside it, a file moved and linked
// back, a later release's file, a process ended while a damaged file is set aside.
// Whatever happens, no queued change is lost or sent from another cache, and the page
// is told where the user must know.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine_test_app.h"
#include "sync_engine/app_settings.h"
#include "sync_engine/cache_database.h"
#include "sync_engine/create_attempts.h"
#include "sync_engine/mutation_commands.h"
#include "sync_engine/sync_commands.h"
#include "sync_engine/sync_commands_basic.h"
#include "sync_engine/sync_pass.h"

namespace vornu::sync_engine {
namespace {

namespace fs = std::filesystem;
using testing::EngineTestApp;

// The same application in a later run: its handle knows nothing yet of this run's
// data folder.
AppHandle next_run(const AppHandle& app) {
  AppHandle run = app;
  run.data_folder = std::make_shared<DataFolderState>();
  return run;
}

fs::path cache_file(EngineTestApp& t) { return t.dir.path() / "google_tasks_cache.sqlite3"; }

// Titles of the queued changes not yet sent, in queue order.
std::vector<std::string> queued_titles(const AppHandle& app) {
  std::vector<std::string> out;
  auto db = open_cache_database(app);
  if (!db) return {"open: " + db.error()};
  auto stmt = db->prepare("SELECT task_title FROM pending_queue WHERE sync_status <> 'completed' ORDER BY id");
  if (!stmt) return {"read: " + stmt.error()};
  while (stmt->step().value_or(false)) out.push_back(stmt->text(0).value_or("?"));
  return out;
}

json::Json notices_of(const AppHandle& app) {
  auto text = sync_cached_snapshot(std::nullopt, app);
  if (!text) return json::Json("error: " + text.error());
  auto parsed = json::parse(text->text);
  if (!parsed) return json::Json("unparsed");
  return parsed->value("storage_notices", json::Json::array());
}

std::vector<std::string> titles_on_google(EngineTestApp& t, const std::string& list) {
  std::vector<std::string> out;
  for (const auto& task : t.google->tasks_of(list)) out.push_back(task.title);
  return out;
}

Result<SyncResult> pass(const AppHandle& app) {
  return run_sync_pass(app, "manual", std::nullopt, [](std::chrono::seconds) {});
}

void write_bytes(const fs::path& file, std::uintmax_t at, const std::string& bytes) {
  std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
  out.seekp(static_cast<std::streamoff>(at));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A cache of 300 tasks and `queued` waiting changes, left by a clean exit: folded into
// the main file with no log beside it. The handle is the next run's.
void fill(EngineTestApp& t, int queued) {
  t.google->add_list("L1", "Inbox");
  {
  auto db = t.open();
  t.exec(db, "INSERT INTO task_lists (id, title, raw_json, updated_at) VALUES ('L1', 'Inbox', '{}', '1')");
  t.exec(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
             "INSERT INTO tasks (id, task_list_id, title, notes, status, completed, raw_json, updated_at) "
             "SELECT 'g' || i, 'L1', 'task ' || i, printf('%.200c', 'n'), 'needsAction', 0, '{}', '1' FROM n");
  for (int i = 0; i < queued; ++i) {
    t.queue_create(db, "local-" + std::string(16 - std::to_string(i).size(), 'Q') + std::to_string(i), "L1",
                   "queued " + std::to_string(i) + " " + std::string(300, 'p'));
  }
  }
  ASSERT_TRUE(close_cache_at_exit(t.app).has_value());
  ASSERT_FALSE(fs::exists(cache_file(t).string() + "-wal"));
  t.app = next_run(t.app);
}

std::string cell(const fs::path& file, const std::string& sql) {
  auto db = sqlite::Database::open(file, 0, 0x00000001 /* SQLITE_OPEN_READONLY */);
  if (!db) return "open: " + db.error();
  auto stmt = db->prepare(sql);
  if (!stmt) return "prepare: " + stmt.error();
  auto row = stmt->step();
  if (!row) return "step: " + row.error();
  if (!*row) return "<no row>";
  return stmt->column_type(0) == sqlite::ValueType::Integer ? std::to_string(*stmt->int64(0))
                                                            : stmt->text(0).value_or("NULL");
}

// Damage inside a sound-looking file. What the start's first look does not see is
// found by the full check that runs after the start: an index out of step with its
// table is rebuilt and nothing else happens; damage a rebuild cannot mend marks the
// file, the page is told, and the next start sets it aside. A damaged page of the
// queue, which every open reads, sets the file aside at once. Either way every change
// that can still be read is queued again, and the page is told how many could not be.
TEST(CacheDamage, TheFullCheckMendsAnIndexOrTheFileIsSetAsideWithWhatItsQueueGivesBack) {
  enum class Found { kMended, kAtTheNextStart, kAtTheFirstOpen };
  struct Case {
    const char* name;
    std::function<void(EngineTestApp&)> damage;
    Found found;
    bool some_rows_lost;
  };
  const Case cases[] = {
      {"an index out of step with its table",
       [](EngineTestApp& t) {
         auto db = t.open();
         t.exec(db, "PRAGMA writable_schema = ON");
         t.exec(db, "UPDATE sqlite_master SET sql = 'CREATE INDEX tasks_by_list ON tasks (title, completed)' "
                    "WHERE name = 'tasks_by_list'");
       },
       Found::kMended, false},
      {"a broken free-page list",
       [](EngineTestApp& t) {
         {
           auto db = t.open();
           t.exec(db, "DELETE FROM tasks WHERE id LIKE 'g%' AND rowid % 2 = 0");
         }
         ASSERT_TRUE(fold_cache_log(t.app).has_value());
         ASSERT_NE(cell(cache_file(t), "PRAGMA freelist_count"), "0");
         write_bytes(cache_file(t), 32, std::string("\x00\x0f\xff\xff", 4));  // first trunk page: far past the end
       },
       Found::kAtTheNextStart, false},
      {"a garbled page of the queue",
       [](EngineTestApp& t) {
         const std::string page = cell(cache_file(t), "SELECT pageno FROM dbstat WHERE name = 'pending_queue' AND "
                                                      "pagetype = 'leaf' ORDER BY pageno LIMIT 1 OFFSET 3");
         const std::string size = cell(cache_file(t), "PRAGMA page_size");
         ASSERT_GT(std::stoll(page), 1) << page;
         write_bytes(cache_file(t), (std::stoull(page) - 1) * std::stoull(size), std::string(std::stoull(size), '\x5a'));
       },
       Found::kAtTheFirstOpen, true},
  };
  constexpr int kQueued = 60;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineTestApp t;
    fill(t, kQueued);
    c.damage(t);

    // The start does not wait for the full check.
    const AppHandle run = next_run(t.app);
    ASSERT_TRUE(open_cache_database(run).has_value());
    AppHandle later = run;
    if (c.found != Found::kAtTheFirstOpen) {
      EXPECT_EQ(run.data_folder->cache_set_aside, "");
      const bool mended = c.found == Found::kMended;
      EXPECT_EQ(check_cache_integrity(run), mended);
      const json::Json told = notices_of(run);
      ASSERT_EQ(told.size(), mended ? 0u : 1u) << told.dump();
      if (mended) {
        EXPECT_EQ(cell(cache_file(t), "PRAGMA integrity_check"), "ok");
        EXPECT_EQ(queued_titles(run).size(), static_cast<std::size_t>(kQueued));
        EXPECT_EQ(notices_of(next_run(t.app)), json::Json::array());
        continue;
      }
      EXPECT_EQ(told[0].value("kind", ""), "cache_damaged");
      later = next_run(t.app);
    }
    const json::Json notices = notices_of(later);
    ASSERT_EQ(notices.size(), 1u) << notices.dump();
    EXPECT_EQ(notices[0].value("kind", ""), "cache_set_aside");
    EXPECT_EQ(notices[0].value("file", ""), later.data_folder->cache_set_aside);
    const auto recovered = notices[0].value("recovered", -1);
    const auto unreadable = notices[0].value("unreadable", -1);
    EXPECT_EQ(recovered + unreadable, kQueued);
    if (c.some_rows_lost) {
      EXPECT_GT(unreadable, 0);
      EXPECT_GT(recovered, 0);
    } else {
      EXPECT_EQ(recovered, kQueued);
    }
    // The changes read back keep their order, and the page shows their tasks.
    const auto titles = queued_titles(later);
    EXPECT_EQ(titles.size(), static_cast<std::size_t>(recovered));
    for (std::size_t i = 1; i < titles.size(); ++i) {
      EXPECT_LT(std::stoi(titles[i - 1].substr(7)), std::stoi(titles[i].substr(7))) << titles[i];
    }
    EXPECT_EQ(cell(cache_file(t), "SELECT count(*) FROM tasks WHERE id LIKE 'local-%'"), std::to_string(recovered));
    EXPECT_EQ(cell(cache_file(t), "PRAGMA integrity_check"), "ok");
    // The next pass sends each of them once.
    auto sent = pass(later);
    ASSERT_TRUE(sent.has_value()) << sent.error();
    EXPECT_EQ(sent->status, "ok") << sent->message;
    EXPECT_EQ(titles_on_google(t, "L1").size(), static_cast<std::size_t>(recovered));
  }
}

// A merge that meets an index out of step with its table fails the pass with SQLite's
// "malformed"; the index is rebuilt at once, and the next pass brings Google's
// changes down instead of failing for good.
TEST(CacheDamage, APassThatMeetsADamagedIndexRebuildsItAndTheNextPassSucceeds) {
  EngineTestApp t;
  t.google->add_list("L1", "Inbox");
  for (int i = 1; i <= 50; ++i) {
    t.google->add_task(EngineTestApp::google_task("g" + std::to_string(i), "L1", "task " + std::to_string(i)));
  }
  ASSERT_EQ(pass(t.app)->status, "ok");
  {
    auto db = t.open();
    t.exec(db, "PRAGMA writable_schema = ON");
    t.exec(db, "UPDATE sqlite_master SET sql = 'CREATE INDEX tasks_by_list ON tasks (title, completed)' "
               "WHERE name = 'tasks_by_list'");
  }
  const AppHandle run = next_run(t.app);
  t.google->remove_task("g7");
  t.google->add_task(EngineTestApp::google_task("g7", "L1", "changed on the phone"));

  auto failed = sync_google_now(std::string("manual"), [](std::chrono::seconds) {}, run);
  ASSERT_TRUE(failed.has_value()) << failed.error();
  auto again = sync_google_now(std::string("manual"), [](std::chrono::seconds) {}, run);
  ASSERT_TRUE(again.has_value()) << again.error();
  const auto answer = json::parse(again->text);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["status"], "ok") << again->text.substr(0, 300);
  auto db = t.open();
  EXPECT_EQ(t.cell(db, "SELECT title FROM tasks WHERE id = 'g7'"), "changed on the phone");
  EXPECT_EQ(t.cell(db, "PRAGMA integrity_check"), "ok");
}

// Cache A exits cleanly with a change queued; the log of cache B (the same file, copied
// elsewhere and used there) lies beside it, as a backup restored over the main file or
// a copy between machines leaves it. The pair is set aside; A's change is queued again
// from A's own file and sent, B's is never sent.
TEST(CacheDamage, AnotherCachesLogBesideACleanlyClosedFileIsSetAsideAndNoChangeOfItIsSent) {
  EngineTestApp a;
  fill(a, 0);
  EngineTestApp b;
  fs::copy_file(cache_file(a), cache_file(b));
  {
    auto db = a.open();
    a.queue_create(db, testing::kLocalA, "L1", "made in A");
  }
  ASSERT_TRUE(close_cache_at_exit(a.app).has_value());
  {
    auto db = b.open();
    b.queue_create(db, testing::kLocalB, "L1", "made in B");
  }
  ASSERT_GT(fs::file_size(cache_file(b).string() + "-wal"), 0u);
  fs::copy_file(cache_file(b).string() + "-wal", cache_file(a).string() + "-wal");

  const AppHandle run = next_run(a.app);
  EXPECT_EQ(queued_titles(run), std::vector<std::string>{"made in A"});
  const json::Json notices = notices_of(run);
  ASSERT_EQ(notices.size(), 1u) << notices.dump();
  EXPECT_EQ(notices[0].value("kind", ""), "cache_set_aside");
  EXPECT_EQ(notices[0].value("recovered", -1), 1);
  EXPECT_TRUE(fs::exists(a.dir.path() / (run.data_folder->cache_set_aside + "-wal")));
  auto sent = pass(run);
  ASSERT_TRUE(sent.has_value()) << sent.error();
  EXPECT_EQ(titles_on_google(a, "L1"), std::vector<std::string>{"made in A"});
}

// A clean exit leaves the main file alone, marked; the next run's first open takes
// the mark away, so that the log it writes is its own, and a sound cache with its own
// log beside it (a run that crashed) is kept whole.
TEST(CacheDamage, ACleanExitLeavesNoLogAndACrashedRunsLogIsKept) {
  EngineTestApp t;
  fill(t, 2);
  EXPECT_FALSE(fs::exists(cache_file(t).string() + "-shm"));
  EXPECT_EQ(cell(cache_file(t), "SELECT value FROM sync_meta WHERE key = 'closedCleanly'"), "1");
  const AppHandle crashed = next_run(t.app);
  {
    auto db = open_cache_database(crashed);
    ASSERT_TRUE(db.has_value());
    t.queue_create(*db, testing::kLocalC, "L1", "written before the crash");
  }
  ASSERT_GT(fs::file_size(cache_file(t).string() + "-wal"), 32u);
  const AppHandle after = next_run(t.app);
  EXPECT_EQ(queued_titles(after).size(), 3u);
  EXPECT_EQ(after.data_folder->cache_set_aside, "");
  EXPECT_EQ(notices_of(after), json::Json::array());
}

// A cache moved to another disk and linked back is the cache: kept, its queued change
// sent once. A link that leads nowhere is set aside like a damaged file.
TEST(CacheDamage, ASymbolicLinkIsJudgedByTheFileItNames) {
  EngineTestApp t;
  fill(t, 1);
  testing::TempDir elsewhere;
  const fs::path moved = elsewhere / "cache.sqlite3";
  fs::copy_file(cache_file(t), moved);
  fs::remove(cache_file(t));
  fs::create_symlink(moved, cache_file(t));

  const AppHandle run = next_run(t.app);
  EXPECT_EQ(queued_titles(run).size(), 1u);
  EXPECT_EQ(run.data_folder->cache_set_aside, "");
  EXPECT_EQ(notices_of(run), json::Json::array());
  EXPECT_TRUE(fs::is_symlink(cache_file(t)));
  auto sent = pass(run);
  ASSERT_TRUE(sent.has_value()) << sent.error();
  EXPECT_EQ(sent->status, "ok") << sent->message;
  EXPECT_EQ(titles_on_google(t, "L1").size(), 1u);
  EXPECT_EQ(cell(moved, "SELECT count(*) FROM pending_queue WHERE sync_status = 'completed'"), "1");

  fs::remove(moved);
  fs::remove(moved.string() + "-wal");
  fs::remove(moved.string() + "-shm");
  const AppHandle dangling = next_run(t.app);
  ASSERT_TRUE(open_cache_database(dangling).has_value());
  EXPECT_NE(dangling.data_folder->cache_set_aside, "");
  EXPECT_FALSE(fs::is_symlink(cache_file(t)));
}

// A cache a later release wrote (its schema version above this one's) is neither set
// aside nor changed: it is shown, a change and a pass are refused with the product's
// words, and the page is told.
TEST(CacheDamage, ALaterReleasesCacheIsReadAndNeverChanged) {
  EngineTestApp t;
  fill(t, 1);
  {
    auto db = t.open();
    t.exec(db, "PRAGMA user_version = 99");
  }
  ASSERT_TRUE(fold_cache_log(t.app).has_value());
  const AppHandle run = next_run(t.app);
  const json::Json notices = notices_of(run);
  ASSERT_EQ(notices.size(), 1u) << notices.dump();
  EXPECT_EQ(notices[0].value("kind", ""), "cache_newer");
  EXPECT_EQ(run.data_folder->cache_set_aside, "");
  auto made = sync_create_task({"L1", "new", std::nullopt, std::nullopt, std::nullopt, std::nullopt}, std::nullopt,
                               "main", run);
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error(), std::string(kCacheNewerText));
  auto refused = sync_google_now(std::string("manual"), [](std::chrono::seconds) {}, run);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(json::parse(refused->text)->value("message", ""), std::string(kCacheNewerText));
  EXPECT_TRUE(t.google->calls().empty());
  EXPECT_EQ(cell(cache_file(t), "PRAGMA user_version"), "99");
  EXPECT_EQ(cell(cache_file(t), "SELECT count(*) FROM pending_queue"), "1");
}

// A recovery or a clean exit ended by the process's end at each of its moments: the
// recovery's new file just made and empty, its rows written but not committed, each
// move of the damaged files, a clean exit's mark written but not folded in, and the
// same after the fold copied the log in but before it emptied it. The next start ends
// with every change queued once, the settings and the record of departed tasks kept,
// and says that a file was set aside exactly when one was damaged.
TEST(CacheDamageDeathTest, AnEndAtAnyMomentOfARecoveryOrAnExitLosesNoChange) {
  struct Case {
    const char* moment;
    int nth;  // which time the moment comes
    bool damaged;
    bool folded;  // at "exit": the log already copied into the main file
  };
  const Case cases[] = {
      {"made", 1, true, false},      {"commit", 1, true, false},   {"set-aside", 1, true, false},
      {"set-aside", 2, true, false}, {"set-aside", 3, true, false}, {"exit", 1, false, false},
      {"exit", 1, false, true},
  };
  constexpr int kQueued = 30;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.moment) + " #" + std::to_string(c.nth) + (c.folded ? " folded" : ""));
    EngineTestApp t;
    fill(t, kQueued);
    {
      auto db = open_cache_database(t.app);
      ASSERT_TRUE(db.has_value());
      t.queue_create(*db, testing::kLocalC, "L1", "only in the log");
      t.exec(*db, "DELETE FROM tasks WHERE id = 'g1'");
      ASSERT_TRUE(store_app_setting(*db, app_clock(t.app), "language", std::string("en")).has_value());
    }
    ASSERT_TRUE(fs::exists(cache_file(t).string() + "-wal"));
    // An earlier run's full check found it damaged beyond repair.
    if (c.damaged) testing::write_file(cache_file(t).string() + ".set-aside-next", "");

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int seen = 0;
      const fs::path file = cache_file(t);
      set_cache_recovery_hook([&](std::string_view moment) {
        if (moment != c.moment || ++seen != c.nth) return;
        if (c.folded) {
          auto other = sqlite::Database::open(file, 0);
          if (other) (void)other->exec("PRAGMA wal_checkpoint(PASSIVE)");
        }
        ::_exit(3);
      });
      const AppHandle run = next_run(t.app);
      (void)open_cache_database(run);
      if (!c.damaged) (void)close_cache_at_exit(run);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 3) << "the child did not end at the moment";

    const AppHandle next = next_run(t.app);
    const auto titles = queued_titles(next);
    ASSERT_EQ(titles.size(), static_cast<std::size_t>(kQueued + 1));
    EXPECT_EQ(titles.back(), "only in the log");
    EXPECT_EQ(cell(cache_file(t), "SELECT value FROM app_settings WHERE key = 'language'"), "en");
    EXPECT_EQ(cell(cache_file(t), "SELECT count(*) FROM departed_tasks WHERE id = 'g1'"), "1");
    EXPECT_EQ(cell(cache_file(t), "SELECT count(*) FROM tasks WHERE id LIKE 'g%'"), "299");
    EXPECT_EQ(cell(cache_file(t), "PRAGMA integrity_check"), "ok");
    EXPECT_FALSE(fs::exists(cache_file(t).string() + ".recovering"));
    EXPECT_FALSE(fs::exists(cache_file(t).string() + ".recovered"));
    const json::Json notices = notices_of(next);
    if (c.damaged) {
      ASSERT_EQ(notices.size(), 1u) << notices.dump();
      EXPECT_EQ(notices[0].value("kind", ""), "cache_set_aside");
      EXPECT_EQ(notices[0].value("recovered", -1), kQueued + 1);
      EXPECT_EQ(notices[0].value("unreadable", -1), 0);
      EXPECT_TRUE(fs::exists(t.dir.path() / notices[0].value("file", "?")));
    } else {
      EXPECT_EQ(notices, json::Json::array());
    }
    auto sent = pass(next);
    ASSERT_TRUE(sent.has_value()) << sent.error();
    EXPECT_EQ(sent->status, "ok") << sent->message;
    auto on_google = titles_on_google(t, "L1");
    std::sort(on_google.begin(), on_google.end());
    EXPECT_EQ(std::adjacent_find(on_google.begin(), on_google.end()), on_google.end());
    EXPECT_EQ(on_google.size(), static_cast<std::size_t>(kQueued + 1));
  }
}

// A queue whose ids have passed 1,000,000 (a long history of changes sent): every
// unfinished row is read back, the newest ones included.
TEST(CacheDamage, ARecoveryReadsEveryUnfinishedRowWhateverItsId) {
  EngineTestApp t;
  fill(t, 0);
  {
    auto db = open_cache_database(t.app);
    ASSERT_TRUE(db.has_value());
    t.exec(*db, "INSERT OR REPLACE INTO sqlite_sequence (name, seq) VALUES ('pending_queue', 1200000)");
    t.queue_create(*db, testing::kLocalA, "L1", "first");
    t.queue_create(*db, testing::kLocalB, "L1", "second");
    EXPECT_EQ(t.cell(*db, "SELECT min(id) FROM pending_queue"), "1200001");
  }
  ASSERT_TRUE(close_cache_at_exit(t.app).has_value());
  testing::write_file(cache_file(t).string() + ".set-aside-next", "");
  const AppHandle run = next_run(t.app);
  EXPECT_EQ(queued_titles(run), (std::vector<std::string>{"first", "second"}));
  const json::Json notices = notices_of(run);
  ASSERT_EQ(notices.size(), 1u) << notices.dump();
  EXPECT_EQ(notices[0].value("recovered", -1), 2);
  EXPECT_EQ(notices[0].value("unreadable", -1), 0);
}

// Another program (a backup tool, a database browser) reads the cache while the app
// starts: the fold that would copy the start's first commit into the main file is held
// off, and the main file alone still says it was closed cleanly when the run crashes.
// The log is still the cache's own: kept, and every change it holds sent.
TEST(CacheDamage, AReaderHoldingOffTheStartsFoldLeavesTheLogTheCachesOwn) {
  EngineTestApp t;
  fill(t, 0);
  auto reader = sqlite::Database::open(cache_file(t), 0, 0x00000001 /* SQLITE_OPEN_READONLY */);
  ASSERT_TRUE(reader.has_value());
  ASSERT_TRUE(reader->exec("BEGIN").has_value());
  EXPECT_EQ(t.cell(*reader, "SELECT count(*) FROM tasks"), "300");
  const AppHandle crashed = t.app;
  {
    auto db = open_cache_database(crashed);
    ASSERT_TRUE(db.has_value());
    for (int i = 0; i < 5; ++i) {
      t.queue_create(*db, "local-READERREADER" + std::string(4 - std::to_string(i).size(), '0') + std::to_string(i),
                     "L1", "made while read " + std::to_string(i));
    }
  }
  EXPECT_EQ(t.cell(*reader, "SELECT count(*) FROM pending_queue"), "0");
  reader = fail("closed");
  ASSERT_GT(fs::file_size(cache_file(t).string() + "-wal"), 32u);

  const AppHandle run = next_run(t.app);
  EXPECT_EQ(queued_titles(run).size(), 5u);
  EXPECT_EQ(notices_of(run), json::Json::array());
  auto sent = pass(run);
  ASSERT_TRUE(sent.has_value()) << sent.error();
  EXPECT_EQ(titles_on_google(t, "L1").size(), 5u);
}

// A backup of the main file, taken after a clean exit with a create queued, restored
// beside the cache's own later log (the create was sent since, and a new one queued
// only in the log). The pair is set aside and read through the log; the old create is
// looked for before it could be sent again, the new one is sent, and the page is told
// that changes made after the backup may be missing.
TEST(CacheDamage, ABackupRestoredBesideTheCachesLaterLogSendsEachChangeOnceAndSaysSo) {
  EngineTestApp t;
  fill(t, 0);
  {
    auto db = open_cache_database(t.app);
    ASSERT_TRUE(db.has_value());
    t.queue_create(*db, testing::kLocalA, "L1", "before the backup");
  }
  ASSERT_TRUE(close_cache_at_exit(t.app).has_value());
  testing::TempDir backup;
  fs::copy_file(cache_file(t), backup / "copy.sqlite3");
  t.app = next_run(t.app);
  auto sent = pass(t.app);
  ASSERT_TRUE(sent.has_value()) << sent.error();
  ASSERT_EQ(titles_on_google(t, "L1"), std::vector<std::string>{"before the backup"});
  ASSERT_TRUE(close_cache_at_exit(t.app).has_value());
  t.app = next_run(t.app);
  {
    auto db = open_cache_database(t.app);
    ASSERT_TRUE(db.has_value());
    t.queue_create(*db, testing::kLocalB, "L1", "after the backup");
  }
  ASSERT_GT(fs::file_size(cache_file(t).string() + "-wal"), 32u);
  fs::copy_file(backup / "copy.sqlite3", cache_file(t), fs::copy_options::overwrite_existing);

  const AppHandle run = next_run(t.app);
  const json::Json notices = notices_of(run);
  ASSERT_EQ(notices.size(), 1u) << notices.dump();
  EXPECT_EQ(notices[0].value("kind", ""), "cache_set_aside");
  EXPECT_EQ(notices[0].value("backup", false), true);
  const auto queued = queued_titles(run);
  EXPECT_NE(std::find(queued.begin(), queued.end(), "after the backup"), queued.end());
  sent = pass(run);
  ASSERT_TRUE(sent.has_value()) << sent.error();
  EXPECT_EQ(sent->status, "ok") << sent->message;
  auto on_google = titles_on_google(t, "L1");
  std::sort(on_google.begin(), on_google.end());
  EXPECT_EQ(on_google, (std::vector<std::string>{"after the backup", "before the backup"}));
}

// The user's older task on Google and a new one of the same title whose create was
// sent and its answer lost, in a cache then set aside: the recovered cache still knows
// the older task, so the look-up before the resend cannot take it for the new one's copy.
// Without a recovery the same pass leaves two tasks; so must it after one.
TEST(CacheDamage, ARecoveredLostCreateDoesNotAdoptTheUsersOlderTwin) {
  for (const bool recovered : {false, true}) {
    SCOPED_TRACE(recovered ? "after a recovery" : "without one");
    EngineTestApp t;
    t.google->add_list("L1", "Inbox");
    t.google->add_task(EngineTestApp::google_task("g-older", "L1", "Call mom"));
    auto first = pass(t.app);
    ASSERT_TRUE(first.has_value()) << first.error();
    {
      auto db = open_cache_database(t.app);
      ASSERT_TRUE(db.has_value());
      t.queue_create(*db, testing::kLocalA, "L1", "Call mom");
      ASSERT_TRUE(record_create_attempt(*db, testing::kLocalA, app_clock(t.app).unix_seconds()).has_value());
    }
    ASSERT_TRUE(close_cache_at_exit(t.app).has_value());
    if (recovered) testing::write_file(cache_file(t).string() + ".set-aside-next", "");
    const AppHandle run = next_run(t.app);
    ASSERT_EQ(queued_titles(run), std::vector<std::string>{"Call mom"});
    EXPECT_EQ(run.data_folder->cache_set_aside.empty(), !recovered);
    auto sent = pass(run);
    ASSERT_TRUE(sent.has_value()) << sent.error();
    EXPECT_EQ(sent->status, "ok") << sent->message;
    EXPECT_EQ(titles_on_google(t, "L1"), (std::vector<std::string>{"Call mom", "Call mom"}));
  }
}

// A cache moved elsewhere and linked back, with another cache's log beside the file the
// link names (where SQLite looks for the log): judged by that file, the log is found
// another cache's, and no change of it is taken in or sent.
TEST(CacheDamage, ALinkedCacheIsJudgedByTheFileItNamesAndTheLogBesideIt) {
  EngineTestApp a;
  fill(a, 1);
  EngineTestApp b;
  fill(b, 0);
  {
    auto db = b.open();
    b.queue_create(db, testing::kLocalB, "L1", "made in B");
  }
  ASSERT_GT(fs::file_size(cache_file(b).string() + "-wal"), 32u);
  testing::TempDir elsewhere;
  const fs::path moved = elsewhere / "cache.sqlite3";
  fs::copy_file(cache_file(a), moved);
  fs::remove(cache_file(a));
  fs::create_symlink(moved, cache_file(a));
  fs::copy_file(cache_file(b).string() + "-wal", moved.string() + "-wal");

  const AppHandle run = next_run(a.app);
  const auto queued = queued_titles(run);
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_TRUE(queued[0].starts_with("queued 0")) << queued[0];
  const json::Json notices = notices_of(run);
  ASSERT_EQ(notices.size(), 1u) << notices.dump();
  EXPECT_EQ(notices[0].value("kind", ""), "cache_set_aside");
  EXPECT_EQ(notices[0].value("recovered", -1), 1);
  auto sent = pass(run);
  ASSERT_TRUE(sent.has_value()) << sent.error();
  const auto on_google = titles_on_google(a, "L1");
  ASSERT_EQ(on_google.size(), 1u);
  EXPECT_TRUE(on_google[0].starts_with("queued 0"));
}

}  // namespace
}  // namespace vornu::sync_engine
