// A create whose answer was lost may have made the task on Google: its retry adopts
// that task instead of making a second one, and only a retry looks.
#include <gtest/gtest.h>

#include <limits>

#include "engine_test_app.h"
#include "sync_engine/apply_pending_operation.h"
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
