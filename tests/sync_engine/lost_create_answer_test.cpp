// A create whose answer was lost may have made the task on Google: its retry adopts
// that task instead of making a second one, and only a retry looks.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <limits>

#include "engine_test_app.h"
#include "common/json.h"
#include "sync_engine/apply_pending_operation.h"
#include "sync_engine/cache_database.h"
#include "sync_engine/queue_flush.h"
#include "sync_engine/sync_pass.h"
#include "sync_engine/task_cache.h"

namespace vornu::sync_engine {
namespace {

using testing::EngineTestApp;
using testing::FakeGooglePort;

using testing::kLocalA;
using testing::kLocalB;

GoogleFailure lost_answer(GoogleFailureKind kind) {
  GoogleFailure failure(kind, std::string(testing::kCreateLabel) + "：无法读取 Google 响应：lost");
  failure.after_head = true;
  return failure;
}

void flush_all(EngineTestApp& app, sqlite::Database& db) {
  std::uint64_t processed = 0;
  auto outcome = flush_pending_queue(app.app, db, *app.google, std::numeric_limits<std::int64_t>::max(), processed,
                                     [](std::chrono::seconds) {});
  ASSERT_TRUE(outcome.has_value()) << outcome.error().text;
}

class LostCreateAnswer : public ::testing::Test {
 protected:
  void SetUp() override {
    t.google->add_list("L1", "Inbox");
    db.emplace(t.open());
  }

  void flush() { flush_all(t, *db); }
  std::string cell(const std::string& sql) { return t.cell(*db, sql); }

  EngineTestApp t;
  std::optional<sqlite::Database> db;
};

// Without the mend every row made a second "Buy milk" on Google.
TEST(LostCreateAnswers, TheRetryAdoptsTheTaskTheLostAttemptMade) {
  struct Case {
    const char* name;
    GoogleFailureKind kind;
  };
  for (const Case& c : {Case{"timed out after the head", GoogleFailureKind::kTimeout},
                        Case{"body cut short", GoogleFailureKind::kRead},
                        Case{"a 2xx that is not JSON", GoogleFailureKind::kParse}}) {
    SCOPED_TRACE(c.name);
    EngineTestApp t;
    t.google->add_list("L1", "Inbox");
    auto db = t.open();
    auto cell = [&](const std::string& sql) { return t.cell(db, sql); };
    t.queue_create(db, kLocalA, "L1", "Buy milk");
    t.queue_update(db, "L1", kLocalA, "Buy oat milk");
    t.google->lose_next_create_answer(lost_answer(c.kind));

    flush_all(t, db);
    ASSERT_EQ(t.google->tasks_of("L1").size(), 1u);
    const TaskRecord on_google = t.google->tasks_of("L1").at(0);
    EXPECT_EQ(on_google.title, "Buy oat milk");
    EXPECT_EQ(t.google->calls_of("create_task").size(), 1u);
    const auto looked = t.google->calls_of("tasks_updated_since");
    ASSERT_EQ(looked.size(), 1u);
    EXPECT_FALSE(looked[0].task_id.empty()) << "only what changed since the attempt left, by Google's clock";
    EXPECT_LE(looked[0].task_id, *on_google.updated);
    EXPECT_EQ(cell("SELECT google_id FROM local_id_map WHERE local_id = '" + std::string(kLocalA) + "'"), on_google.id);
    EXPECT_EQ(cell("SELECT title FROM tasks WHERE id = '" + on_google.id + "'"), "Buy oat milk");
    EXPECT_EQ(cell("SELECT count(*) FROM tasks"), "1");
    EXPECT_EQ(cell("SELECT count(*) FROM create_attempts"), "0");
    EXPECT_EQ(cell("SELECT group_concat(sync_status) FROM pending_queue"), "completed,completed");
  }
}

// The cache as an engine before the record of departed tasks left it: the schema of
// that release, a create whose answer was lost (its attempt recorded, its row failed)
// and, beside its local row, the user's older task of the same title, typed a second
// time on purpose. That engine kept neither Google's time of a task nor of an attempt,
// so nothing tells the older task from a copy of the create. Without the mend the first
// open took the older task for the create's copy: no send, one task where two were
// typed, and the later edit went to the older one.
TEST(LostCreateAnswers, AnUpgradedCacheNeverTakesTheUsersOlderTwinForALostCreatesCopy) {
  EngineTestApp t;
  t.google->add_list("L1", "Inbox");
  TaskRecord older = EngineTestApp::google_task("gcopy", "L1", "Buy milk");
  older.updated = "2026-01-01T00:00:00.000Z";
  t.google->add_task(older);
  {
    auto dir = t.app.paths->app_data_dir();
    ASSERT_TRUE(dir.has_value());
    std::filesystem::create_directories(*dir);
    auto old = sqlite::Database::open(*dir / std::string(kCacheDatabaseFileName), 5000,
                                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(old.has_value()) << old.error();
    CreateTaskInput input;
    input.task_list_id = "L1";
    input.title = "Buy milk";
    const std::string payload = json::write(create_task_input_payload(input));
    const std::string schema = R"sql(
CREATE TABLE task_lists (id TEXT PRIMARY KEY, title TEXT NOT NULL, raw_json TEXT NOT NULL, updated_at TEXT NOT NULL,
  last_synced_at TEXT);
CREATE TABLE tasks (id TEXT PRIMARY KEY, task_list_id TEXT NOT NULL, title TEXT NOT NULL, notes TEXT, due TEXT,
  status TEXT NOT NULL, parent TEXT, position TEXT, completed INTEGER NOT NULL, completed_at TEXT,
  raw_json TEXT NOT NULL, updated_at TEXT NOT NULL, last_synced_at TEXT);
CREATE INDEX tasks_by_list ON tasks (task_list_id, completed);
CREATE TABLE sync_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE app_settings (key TEXT PRIMARY KEY, value TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE pending_queue (id INTEGER PRIMARY KEY AUTOINCREMENT, operation TEXT NOT NULL, local_id TEXT,
  task_list_id TEXT NOT NULL, task_id TEXT, task_title TEXT, payload_json TEXT NOT NULL, created_at TEXT NOT NULL,
  attempt_count INTEGER NOT NULL DEFAULT 0, last_error TEXT, sync_status TEXT NOT NULL DEFAULT 'waiting',
  synced_at TEXT, analytics_context TEXT, analytics_sent INTEGER NOT NULL DEFAULT 0);
CREATE TABLE local_id_map (local_id TEXT PRIMARY KEY, google_id TEXT NOT NULL, task_json TEXT NOT NULL);
CREATE TABLE create_attempts (local_id TEXT PRIMARY KEY, sent_at INTEGER NOT NULL);
INSERT INTO task_lists VALUES ('L1', 'Inbox', '{}', '1', '1');
INSERT INTO tasks VALUES ('local-aaaaaaaaaaaaaaaa', 'L1', 'Buy milk', NULL, NULL, 'needsAction', NULL, NULL, 0, NULL,
  '{}', '1', NULL);
INSERT INTO tasks VALUES ('gcopy', 'L1', 'Buy milk', NULL, NULL, 'needsAction', NULL, '00000000000000000001', 0, NULL,
  '{}', '1', '1');
INSERT INTO create_attempts VALUES ('local-aaaaaaaaaaaaaaaa', 1700000000);
)sql";
    ASSERT_TRUE(old->exec(schema).has_value());
    auto queued = old->prepare(
        "INSERT INTO pending_queue (operation, local_id, task_list_id, task_title, payload_json, created_at, "
        "attempt_count, last_error, sync_status) VALUES ('create_task', 'local-aaaaaaaaaaaaaaaa', 'L1', 'Buy milk', ?1, "
        "'1', 4, '新增 Google 任务失败：无法读取 Google 响应：lost', 'failed')");
    ASSERT_TRUE(queued.has_value());
    ASSERT_TRUE(queued->bind_all(payload).has_value());
    ASSERT_TRUE(queued->run().has_value());
  }
  auto db = t.open();
  EXPECT_EQ(t.cell(db, "SELECT count(*) FROM local_id_map"), "0") << "nothing claimed at the open";
  t.queue_update(db, "L1", "local-aaaaaaaaaaaaaaaa", "Buy oat milk");
  flush_all(t, db);
  EXPECT_EQ(t.google->calls_of("create_task").size(), 1u);
  ASSERT_EQ(t.google->tasks_of("L1").size(), 2u);
  EXPECT_EQ(t.google->task("gcopy")->title, "Buy milk") << "the older task is left alone";
  const std::string made = t.cell(db, "SELECT google_id FROM local_id_map");
  EXPECT_NE(made, "gcopy");
  EXPECT_EQ(t.google->task(made)->title, "Buy oat milk");
  EXPECT_EQ(t.cell(db, "SELECT group_concat(sync_status) FROM pending_queue"), "completed,completed");
  EXPECT_EQ(t.cell(db, "SELECT count(*) FROM create_attempts"), "0");
}

// The look-up's evidence, one case a row: "Call mom" (notes "about Sunday") is added,
// and its first POST ends without an answer, before or after Google made it. Google's
// list meanwhile holds look-alikes that resemble what was sent. A task is the attempt's
// copy only when it matches what the attempt sent and Google changed it no earlier than
// the attempt left. Without the mend the look-up went by resemblance: it dropped the
// new task for an old deleted one, adopted twins made before the attempt, made a
// second task for a copy ticked off meanwhile or one sent without its parent, and took
// a copy deleted elsewhere as reason to remove the local task without a word.
TEST(LostCreateAnswers, TheLookUpGoesByWhatWasSentAndByGooglesClock) {
  const std::string old_time = "2026-01-01T00:00:00.000Z";
  struct Case {
    const char* name;
    bool made;                     // the lost POST made the task on Google
    bool under_a_deleted_parent;   // queued under a parent Google no longer has: sent without it
    std::function<void(FakeGooglePort&)> before;      // Google's list before the create
    std::function<void(FakeGooglePort&)> meanwhile;   // on another device, before the look-up
    std::size_t creates;                              // POSTs in all
    std::size_t live;                                 // live "Call mom" on Google at the end
    const char* failure;                              // how the row ended ("" sent or adopted)
  };
  const auto mom = [&](std::string id, std::optional<std::string> parent = std::nullopt) {
    TaskRecord task = EngineTestApp::google_task(std::move(id), "L1", "Call mom", std::move(parent));
    task.notes = "about Sunday";
    return task;
  };
  // The stand-in's id of the first task it makes.
  const auto copy_id = [](FakeGooglePort&) { return std::string("gtask1"); };
  const Case cases[] = {
      {"an old deleted look-alike", false, false,
       [&](FakeGooglePort& g) {
         TaskRecord task = mom("gold");
         task.updated = old_time;
         g.add_deleted_task(task);
       },
       nullptr, 2, 1, ""},
      {"its copy deleted on another device since", true, false, nullptr,
       [&](FakeGooglePort& g) { g.remove_task(copy_id(g)); }, 1, 0, "refused"},
      {"the user's own older twin, not cached here", false, false,
       [&](FakeGooglePort& g) {
         TaskRecord task = mom("gtwin");
         task.updated = old_time;
         g.add_task(task);
       },
       nullptr, 2, 2, ""},
      {"another device's twin made before the attempt", false, false,
       [&](FakeGooglePort& g) {
         g.add_task(mom("gphone"));
         g.advance_google_clock(std::chrono::minutes(1));
       },
       nullptr, 2, 2, ""},
      {"its copy ticked off on another device", true, false, nullptr,
       [&](FakeGooglePort& g) {
         g.advance_google_clock(std::chrono::minutes(1));
         g.edit_task(copy_id(g), [](TaskRecord& task) {
           task.status = "completed";
           task.completed = true;
         });
       },
       1, 1, ""},
      {"its copy made without the parent Google refused", true, true, nullptr, nullptr, 2, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineTestApp t;
    t.google->add_list("L1", "Inbox");
    if (c.before) c.before(*t.google);
    auto db = t.open();
    std::optional<std::string> parent;
    if (c.under_a_deleted_parent) {
      TaskRecord errands = EngineTestApp::google_task("gparent", "L1", "Errands");
      t.google->add_task(errands);
      ASSERT_TRUE(upsert_cached_task(db, *t.clock, errands).has_value());
      t.google->remove_task("gparent");  // on another device
      parent = "gparent";
    }
    t.queue_create(db, kLocalA, "L1", "Call mom", parent);
    {
      auto payload = db.prepare("SELECT payload_json FROM pending_queue");
      ASSERT_TRUE(payload.has_value());
      CreateTaskInput input;
      input.task_list_id = "L1";
      input.title = "Call mom";
      input.notes = "about Sunday";
      input.parent = parent;
      t.exec(db, "UPDATE pending_queue SET payload_json = '" + json::write(create_task_input_payload(input)) + "'");
      t.exec(db, "UPDATE tasks SET notes = 'about Sunday' WHERE id = '" + std::string(kLocalA) + "'");
    }
    if (c.made) {
      t.google->lose_next_create_answer(lost_answer(GoogleFailureKind::kTimeout));
    } else {
      t.google->fail_next("create_task", FakeGooglePort::connection_lost_failure(testing::kCreateLabel));
    }
    if (c.meanwhile) {
      t.google->set_before_call([&, done = false](const FakeGooglePort::Call& call) mutable {
        if (call.operation != "tasks_updated_since" || done) return;
        done = true;
        c.meanwhile(*t.google);
      });
    }
    flush_all(t, db);
    t.google->set_before_call(nullptr);
    EXPECT_EQ(t.google->calls_of("create_task").size(), c.creates);
    std::size_t live = 0;
    for (const TaskRecord& task : t.google->tasks_of("L1")) live += task.title == "Call mom" ? 1 : 0;
    EXPECT_EQ(live, c.live);
    EXPECT_EQ(t.cell(db, "SELECT sync_status FROM pending_queue"), "completed");
    EXPECT_EQ(t.cell(db, "SELECT coalesce(failure, '') FROM pending_queue"), c.failure);
    EXPECT_EQ(t.cell(db, "SELECT count(*) FROM create_attempts"), "0");
    if (std::string_view(c.failure) == "refused") {
      // Ended where the user sees it, the typed text kept with the row.
      EXPECT_EQ(t.cell(db, "SELECT refusal || '|' || last_error FROM pending_queue"),
                "not_found|" + std::string(kMadeThenDeletedText));
      EXPECT_NE(t.cell(db, "SELECT payload_json FROM pending_queue").find("about Sunday"), std::string::npos);
      EXPECT_EQ(t.cell(db, "SELECT count(*) FROM tasks WHERE title = 'Call mom'"), "0");
    } else {
      // The user's task is on Google and the cache holds it under Google's id.
      const std::string mapped = t.cell(db, "SELECT google_id FROM local_id_map");
      EXPECT_TRUE(t.google->task(mapped).has_value()) << mapped;
      EXPECT_EQ(t.cell(db, "SELECT count(*) FROM tasks WHERE id = '" + mapped + "'"), "1");
    }
  }
}

// A filter that reads answers, or a gateway that maps Google's answer to a page of its
// own, answers a create Google made with its 4xx. Without the mend that page counted as
// proof that nothing was made: the attempt was forgotten and every pass made one more.
TEST_F(LostCreateAnswer, AProxysPageAfterGoogleMadeTheTaskProvesNothing) {
  t.queue_create(*db, kLocalA, "L1", "Buy milk");
  t.google->lose_next_create_answer(FakeGooglePort::page_failure(testing::kCreateLabel, 403));
  std::uint64_t processed = 0;
  for (int pass = 0; pass < 5; ++pass) {
    (void)flush_pending_queue(t.app, *db, *t.google, std::numeric_limits<std::int64_t>::max(), processed,
                              [](std::chrono::seconds) {});
  }
  EXPECT_EQ(t.google->calls_of("create_task").size(), 1u);
  ASSERT_EQ(t.google->tasks_of("L1").size(), 1u);
  EXPECT_EQ(cell("SELECT google_id FROM local_id_map"), t.google->tasks_of("L1").at(0).id);
  EXPECT_EQ(cell("SELECT sync_status FROM pending_queue"), "completed");
}

// The look-up takes a task this device knows by its id (cached once: departed_tasks)
// for another task, whatever the evidence.
TEST_F(LostCreateAnswer, TheLookUpSkipsATaskThatLeftTheCache) {
  TaskRecord seen = EngineTestApp::google_task("gseen", "L1", "Buy milk");
  ASSERT_TRUE(upsert_cached_task(*db, *t.clock, seen).has_value());
  t.exec(*db, "DELETE FROM tasks WHERE id = 'gseen'");
  ASSERT_EQ(cell("SELECT group_concat(id) FROM departed_tasks"), "gseen");
  t.queue_create(*db, kLocalA, "L1", "Buy milk");
  t.google->fail_next("create_task", FakeGooglePort::connection_lost_failure(testing::kCreateLabel));
  t.google->set_before_call([&](const FakeGooglePort::Call& call) {
    // Looks like the attempt's copy by every other sign: made while it was under way.
    if (call.operation == "tasks_updated_since" && !t.google->task("gseen")) t.google->add_task(seen);
  });
  flush();
  EXPECT_EQ(t.google->calls_of("create_task").size(), 2u);
  EXPECT_NE(cell("SELECT google_id FROM local_id_map"), "gseen");
}

TEST_F(LostCreateAnswer, AnAttemptThatCannotHaveMadeTheTaskIsSentAgainWithoutLooking) {
  t.queue_create(*db, kLocalA, "L1", "Buy milk");
  t.google->fail_next("create_task", FakeGooglePort::offline_failure(testing::kCreateLabel));
  flush();
  EXPECT_EQ(t.google->calls_of("create_task").size(), 2u);
  EXPECT_TRUE(t.google->calls_of("tasks_updated_since").empty());
  EXPECT_EQ(t.google->tasks_of("L1").size(), 1u);
}

// Two tasks typed with the same title are two tasks: the second's lost answer must
// not adopt the first's, nor one that is done or has other notes.
TEST_F(LostCreateAnswer, OnlyAnUnclaimedMatchingOpenTaskIsAdopted) {
  TaskRecord done{"done-elsewhere", "L1", "Buy milk", std::nullopt, std::nullopt, "completed", std::nullopt,
                  std::nullopt, true, std::nullopt, std::string("2026-01-01T00:00:00.000Z")};
  TaskRecord other_notes{"notes-elsewhere", "L1", "Buy milk", std::string("2 litres"), std::nullopt, "needsAction",
                         std::nullopt, std::nullopt, false, std::nullopt};
  t.google->add_task(done);
  t.google->add_task(other_notes);
  t.queue_create(*db, kLocalA, "L1", "Buy milk");
  t.queue_create(*db, kLocalB, "L1", "Buy milk");
  // The second create's first attempt is refused after a lost answer that made nothing.
  t.google->set_before_call([&](const FakeGooglePort::Call& call) {
    if (call.operation == "create_task" && t.google->calls_of("create_task").size() == 2) {
      t.google->fail_next("create_task", lost_answer(GoogleFailureKind::kTimeout));
    }
  });
  flush();
  EXPECT_EQ(t.google->calls_of("tasks_updated_since").size(), 1u);
  EXPECT_EQ(t.google->calls_of("create_task").size(), 3u) << "no match: the retry sends";
  EXPECT_EQ(t.google->tasks_of("L1").size(), 4u);
  const std::string a = cell("SELECT google_id FROM local_id_map WHERE local_id = '" + std::string(kLocalA) + "'");
  const std::string b = cell("SELECT google_id FROM local_id_map WHERE local_id = '" + std::string(kLocalB) + "'");
  EXPECT_NE(a, b);
  for (const std::string& id : {a, b}) EXPECT_NE(id.rfind("gtask", 0), std::string::npos) << id;
}

TEST_F(LostCreateAnswer, AFailedLookIsTheAttemptsFailureAndNothingIsSent) {
  t.queue_create(*db, kLocalA, "L1", "Buy milk");
  t.google->lose_next_create_answer(lost_answer(GoogleFailureKind::kTimeout));
  t.google->fail_next("tasks_updated_since", FakeGooglePort::offline_failure(testing::kTasksLabel), 10);
  flush();
  EXPECT_EQ(t.google->calls_of("create_task").size(), 1u);
  EXPECT_EQ(t.google->tasks_of("L1").size(), 1u);
  EXPECT_EQ(cell("SELECT sync_status FROM pending_queue"), "failed");
  EXPECT_EQ(cell("SELECT count(*) FROM create_attempts"), "1");
}

// Found by the kill matrix: the create's write-back put Google's copy (the old title)
// in place of the user's edit, which then vanished from view until its own row was
// sent, and for good when that row was refused; the download did the same.
TEST_F(LostCreateAnswer, AnEditQueuedAfterTheCreateStaysInViewUntilItIsSent) {
  t.queue_create(*db, kLocalA, "L1", "Buy milk");
  t.queue_update(*db, "L1", kLocalA, "Buy oat milk");
  t.exec(*db, "UPDATE tasks SET title = 'Buy oat milk'");  // the edit as the command makes it
  t.google->fail_next("update_task", FakeGooglePort::offline_failure(testing::kUpdateLabel), kMaxAttempts);
  flush();
  const std::string google_id = cell("SELECT google_id FROM local_id_map");
  EXPECT_EQ(cell("SELECT sync_status FROM pending_queue WHERE id = 2"), "failed");
  EXPECT_EQ(cell("SELECT title FROM tasks WHERE id = '" + google_id + "'"), "Buy oat milk");
  EXPECT_EQ(cell("SELECT count(*) FROM tasks"), "1");

  // Refused once in the pass, the edit may still go: the download leaves it in view.
  t.google->fail_next("update_task", FakeGooglePort::http_failure(testing::kUpdateLabel, 400, "invalid"));
  auto merged = run_sync_pass(t.app, "manual", std::nullopt, [](std::chrono::seconds) {});
  ASSERT_TRUE(merged.has_value());
  EXPECT_EQ(cell("SELECT title FROM tasks WHERE id = '" + google_id + "'"), "Buy oat milk") << "the download kept it";
}

// Found by the kill matrix: a move queued under the local id, applied after the
// create was written back, wrote Google's copy over a rename queued under Google's id.
TEST_F(LostCreateAnswer, AChangeUnderTheLocalIdKeepsALaterEditQueuedUnderGooglesId) {
  t.queue_create(*db, kLocalA, "L1", "Buy milk");
  t.queue_move(*db, "L1", kLocalA, std::nullopt);
  t.google->fail_next("move_task", FakeGooglePort::offline_failure(testing::kMoveLabel), kMaxAttempts);
  flush();
  const std::string google_id = cell("SELECT google_id FROM local_id_map");
  t.queue_update(*db, "L1", google_id, "Buy oat milk");
  t.exec(*db, "UPDATE tasks SET title = 'Buy oat milk'");  // the edit as the command makes it
  t.google->fail_next("update_task", FakeGooglePort::offline_failure(testing::kUpdateLabel), kMaxAttempts);
  flush();
  EXPECT_EQ(cell("SELECT group_concat(sync_status) FROM pending_queue"), "completed,completed,failed");
  EXPECT_EQ(cell("SELECT title FROM tasks WHERE id = '" + google_id + "'"), "Buy oat milk");
}

}  // namespace
}  // namespace vornu::sync_engine
