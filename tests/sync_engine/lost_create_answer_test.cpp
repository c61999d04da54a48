// A create whose answer was lost may have made the task on Google: its retry adopts
// that task instead of making a second one, and only a retry looks.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <limits>

#include "engine_test_app.h"
#include "common/json.h"
#include "sync_engine/apply_pending_operation.h"
#include "sync_engine/cache_database.h"
#include "sync_engine/queue_flush.h"
#include "sync_engine/sync_pass.h"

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
    EXPECT_EQ(looked[0].task_id, "") << "the whole list: the local clock sets no bound";
    EXPECT_EQ(cell("SELECT google_id FROM local_id_map WHERE local_id = '" + std::string(kLocalA) + "'"), on_google.id);
    EXPECT_EQ(cell("SELECT title FROM tasks WHERE id = '" + on_google.id + "'"), "Buy oat milk");
    EXPECT_EQ(cell("SELECT count(*) FROM tasks"), "1");
    EXPECT_EQ(cell("SELECT count(*) FROM create_attempts"), "0");
    EXPECT_EQ(cell("SELECT group_concat(sync_status) FROM pending_queue"), "completed,completed");
  }
}

// The cache as the engine before the look-up's rule left it: the schema of that
// release, a create whose answer was lost (its attempt recorded, its row failed) and,
// beside its local row, Google's copy of it, which that engine's download cached as any
// other task. The look-up now takes every cached task for another device's, so the
// first pass after the upgrade sent the create again: two "Buy milk".
TEST(LostCreateAnswers, AnUpgradedCacheWithALostCreatesCachedCopyEndsWithOneTask) {
  EngineTestApp t;
  t.google->add_list("L1", "Inbox");
  const TaskRecord copy = EngineTestApp::google_task("gcopy", "L1", "Buy milk");
  t.google->add_task(copy);
  t.google->add_task(EngineTestApp::google_task("gother", "L1", "Buy milk", std::string("gcopy")));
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
  flush_all(t, db);
  EXPECT_TRUE(t.google->calls_of("create_task").empty()) << "sent again";
  EXPECT_EQ(t.google->tasks_of("L1").size(), 2u);
  EXPECT_EQ(t.cell(db, "SELECT group_concat(id) FROM tasks WHERE title = 'Buy milk'"), "gcopy");
  EXPECT_EQ(t.cell(db, "SELECT sync_status FROM pending_queue"), "completed");
  EXPECT_EQ(t.cell(db, "SELECT count(*) FROM create_attempts"), "0");
  // Claimed once: a second open leaves the mapping as the flush left it.
  auto again = t.open();
  EXPECT_EQ(t.cell(again, "SELECT google_id FROM local_id_map"), "gcopy");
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
                  std::nullopt, true, std::nullopt};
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
