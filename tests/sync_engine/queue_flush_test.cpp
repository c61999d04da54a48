/*
 * Flushes a queue of pending task changes from a SQLite database to a fake Google port and checks
 * what happens to every kind of row: sent, retried, refused, completed or left alone. The fixture
 * tests queue rows, arm failures in the port or in SQL triggers, flush, then compare row columns,
 * recorded calls, pauses and events. Row ids count up from 1 in queueing order, so the literal ids
 * in the checks stand for that order. Several tests flush twice, because the row states, id
 * mappings and remembered creates left in the database by one flush decide what the next one
 * sends.
 */
#include "sync_engine/queue_flush.h"

#include <gtest/gtest.h>

#include <limits>

#include "engine_test_app.h"
#include "sync_engine/local_id_map.h"
#include "sync_engine/pending_queue.h"
#include "sync_engine/task_cache.h"

namespace vornu::sync_engine {
namespace {

using testing::EngineTestApp;
using testing::FakeGooglePort;

using testing::kLocalA;
using testing::kLocalB;

// The port, the database and the counters are shared by the flushes of one test. flush() resets
// neither processed nor pauses, so a test that counts a second pass by itself must zero processed
// first.
class FlushTest : public ::testing::Test {
 protected:
  void SetUp() override {
    t.google->add_list("L1", "Inbox");
    db.emplace(t.open());
  }

  // Flushes every row queued so far, recording the pauses instead of sleeping. The
  // failure that ended the flush, else the first row refused for good, is the failure.
  GoogleStatus flush() {
    // The ceiling covers failed and syncing rows as well as waiting ones, so a second flush picks
    // up what the first left behind. With row 1 completed, row 2 failed and row 4 waiting it is 4.
    auto ceiling = t.cell(*db, "SELECT MAX(id) FROM pending_queue WHERE sync_status <> 'completed'");
    std::optional<std::int64_t> limit;
    // MAX over no rows still yields one NULL, which arrives here as the text "NULL". It must not
    // reach stoll, which would throw; the limit then stays empty.
    if (ceiling != "NULL") limit = std::stoll(ceiling);
    auto outcome = flush_pending_queue(t.app, *db, *t.google, limit, processed, sleeper);
    // A call that failed itself has no outcome to look into, so its error is taken before stopped
    // and refused are read.
    if (!outcome) return fail(std::move(outcome.error()));
    if (outcome->stopped) return fail(*outcome->stopped);
    if (outcome->refused) return fail(*outcome->refused);
    return {};
  }

  // Every value comes back as text, so the tests compare counts with strings such as "4" and a
  // missing value with "NULL". The columns are pasted into the SQL as they are, which also allows
  // expressions.
  std::string row(std::int64_t id, const std::string& columns) {
    return t.cell(*db, "SELECT " + columns + " FROM pending_queue WHERE id = " + std::to_string(id));
  }

  // Takes no row id, so the tests call it directly after queueing the row whose context they mean
  // to set.
  void store_context(const std::string& epoch) {
    save_queue_analytics_context(*db, MutationAnalytics{epoch, "main_button", "task", "main"});
  }

  std::vector<json::Json> events_named(const std::string& name) {
    std::vector<json::Json> out;
    for (const auto& record : t.diagnostic_events()) {
      if (record["event"] == name) out.push_back(record["details"]);
    }
    return out;
  }

  EngineTestApp t;
  std::optional<sqlite::Database> db;
  std::uint64_t processed = 0;
  std::vector<int> pauses;
  // Runs inside a pause, between two attempts at a row, so a test can repair the database before
  // the next attempt. It is looked up at each pause and may be set after the fixture is built.
  std::function<void()> on_pause;
  Sleeper sleeper = [this](std::chrono::seconds pause) {
    pauses.push_back(static_cast<int>(pause.count()));
    if (on_pause) on_pause();
  };
};

// Calls the flush directly, because the helper would work out a ceiling of 1 from the waiting row.
// An empty limit means success with nothing done, not a flush without limit.
TEST_F(FlushTest, WithoutACeilingNothingIsReadOrSent) {
  t.queue_update(*db, "L1", "g1", "x");
  ASSERT_TRUE(flush_pending_queue(t.app, *db, *t.google, std::nullopt, processed, sleeper));
  EXPECT_TRUE(t.google->calls().empty());
  EXPECT_EQ(processed, 0u);
  EXPECT_EQ(row(1, "sync_status"), "waiting");
  EXPECT_TRUE(t.diagnostic_events().empty());
}

TEST_F(FlushTest, AnOfflineItemIsTriedFourTimesWithPausesOf1And2And4) {
  t.queue_create(*db, kLocalA, "L1", "Offline");
  // The numbered suffix tells the four failures apart, so the checks below can prove that the last
  // one is both returned and stored.
  for (int i = 1; i <= 4; ++i) {
    t.google->fail_next("create_task", FakeGooglePort::offline_failure(testing::kCreateLabel) + " #" + std::to_string(i));
  }
  auto flushed = flush();
  ASSERT_FALSE(flushed.has_value());
  EXPECT_EQ(flushed.error(), FakeGooglePort::offline_failure(testing::kCreateLabel) + " #4");
  EXPECT_EQ(pauses, (std::vector<int>{1, 2, 4}));
  EXPECT_EQ(row(1, "sync_status"), "failed");
  EXPECT_EQ(row(1, "attempt_count"), "4");
  EXPECT_EQ(row(1, "last_error"), flushed.error().text);
  EXPECT_EQ(processed, 0u);

  auto syncing = events_named("queue_item_syncing");
  ASSERT_EQ(syncing.size(), 4u);
  // Attempts are counted from 1, so index 3 is the fourth. A create reports a null task_id
  // although its row was queued under a local id.
  EXPECT_EQ(syncing[3], (json::Json{{"queue_id", 1}, {"operation", "create_task"}, {"task_list_id", "L1"},
                                     {"task_id", nullptr}, {"attempt", 4}}));
  auto retries = events_named("queue_item_retry_scheduled");
  // Four attempts have only three gaps; no retry is announced after the last one, which is why the
  // longest pause is 4 seconds.
  ASSERT_EQ(retries.size(), 3u);
  EXPECT_EQ(retries[2]["retry_in_seconds"], 4);
  EXPECT_EQ(retries[2]["status"], "offline");
  auto failed = events_named("queue_item_failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0], (json::Json{{"queue_id", 1}, {"operation", "create_task"}, {"task_id", nullptr},
                                    {"attempts", 4}, {"status", "offline"}, {"error", flushed.error().text}}));
}

TEST_F(FlushTest, AFinalFailureIsTriedOnceAndLeavesLaterItemsOfItsTaskUntouched) {
  t.google->add_task(EngineTestApp::google_task("g1", "L1", "One"));
  t.google->add_task(EngineTestApp::google_task("g2", "L1", "Two"));
  t.queue_update(*db, "L1", "g1", "One edited");
  t.queue_update(*db, "L1", "g2", "Two edited");
  t.queue_update(*db, "L1", "g2", "Two again");
  // Row 3 starts out failed with 7 attempts, a count the flush could not reach by itself. Finding
  // 7 again afterwards shows the row was skipped, not tried and failed anew.
  t.exec(*db, "UPDATE pending_queue SET sync_status = 'failed', attempt_count = 7 WHERE id = 3");
  t.queue_update(*db, "L1", "g1", "One again");
  const GoogleFailure forbidden = FakeGooglePort::http_failure(testing::kUpdateLabel, 403);
  // fail_next picks its victim by operation, not by task, so arming it up front would hit row 1's
  // update of g1. Arming it just before a call for g2 confines the refusal to that task.
  t.google->set_before_call([this, forbidden](const FakeGooglePort::Call& call) {
    if (call.task_id == "g2") t.google->fail_next("update_task", forbidden);
  });

  auto flushed = flush();
  ASSERT_FALSE(flushed.has_value());
  EXPECT_EQ(flushed.error(), forbidden);
  EXPECT_TRUE(pauses.empty());
  EXPECT_EQ(processed, 2u);
  EXPECT_EQ(row(1, "sync_status"), "completed");
  EXPECT_EQ(row(2, "sync_status"), "failed");
  EXPECT_EQ(row(2, "attempt_count"), "1");
  EXPECT_EQ(row(3, "sync_status"), "failed");
  EXPECT_EQ(row(3, "attempt_count"), "7");
  EXPECT_EQ(row(4, "sync_status"), "completed");
  // Rows 1, 2 and 4 make one call each. Row 3 makes none, as it waits behind row 2 of the same
  // task, while row 4 belongs to g1 and goes on.
  EXPECT_EQ(t.google->calls_of("update_task").size(), 3u);
  EXPECT_EQ(t.google->task("g1")->title, "One again");
  EXPECT_EQ(events_named("queue_item_failed").at(0)["status"], "forbidden");

  // The failed row goes first in the next pass, in id order, and blocks nothing once through.
  processed = 0;
  t.google->set_before_call(nullptr);
  ASSERT_TRUE(flush());
  EXPECT_EQ(processed, 2u);
  // attempt_count carries on over passes instead of starting again: 1 becomes 2 here, and 7
  // becomes 8 for row 3.
  EXPECT_EQ(row(2, "attempt_count"), "2");
  EXPECT_EQ(row(3, "attempt_count"), "8");
  EXPECT_EQ(t.google->task("g2")->title, "Two again");
}

// The bucket counts retries, which is attempts less the first one: 3 attempts are 2 retries and
// open "2_5", 6 are 5 and close it, 7 are 6 and give "gt_5". Zero attempts must give "0" and not
// wrap round as an unsigned subtraction would.
TEST(RetryBucketTest, CountsRetriesOverTheRowsLife) {
  struct Case {
    std::uint64_t attempts;
    const char* bucket;
  };
  for (const Case& c : {Case{0, "0"}, Case{1, "0"}, Case{2, "1"}, Case{3, "2_5"}, Case{6, "2_5"}, Case{7, "gt_5"},
                        Case{100, "gt_5"}}) {
    EXPECT_EQ(retry_bucket(c.attempts), c.bucket) << c.attempts;
  }
  EXPECT_EQ(cloud_result_operation("create_task"), "create");
  EXPECT_EQ(cloud_result_operation("delete_task"), "delete");
  EXPECT_EQ(cloud_result_operation("move_task"), "move");
  EXPECT_EQ(cloud_result_operation("update_task"), "update");
  // The match is case sensitive, and a name that does not match is counted as an update.
  EXPECT_EQ(cloud_result_operation("Create_task"), "update");
}

TEST_F(FlushTest, TheCloudResultIsSentOnceAndOnlyWhenGoogleWasReached) {
  t.queue_create(*db, kLocalA, "L1", "Reaches Google");
  store_context("epoch-1");
  t.queue_delete(*db, "L1", "local-NEVERSENT00000000");  // finished without a call
  store_context("epoch-1");
  t.queue_update(*db, "L1", "missing-context", "x");
  // Row 3 does reach Google, but its context cannot be parsed, so it must complete without an
  // event and without failing the flush.
  t.exec(*db, "UPDATE pending_queue SET analytics_context = '{not json' WHERE id = 3");
  t.google->add_task(EngineTestApp::google_task("missing-context", "L1", "y"));
  // Two failures stay below the limit of four tries, so row 1 succeeds on its third attempt. That
  // is 2 retries, hence the bucket "2_5" below.
  for (int i = 0; i < 2; ++i) t.google->fail_next("create_task", FakeGooglePort::http_failure(testing::kCreateLabel, 503));

  ASSERT_TRUE(flush());
  EXPECT_EQ(processed, 3u);
  auto events = t.analytics->events_named("vrn_task_cloud_result");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].epoch, "epoch-1");
  EXPECT_EQ(events[0].surface, "background");
  EXPECT_EQ(events[0].params, (json::Json{{"operation", "create"}, {"result", "success"}, {"error_code", "none"},
                                          {"retry_bucket", "2_5"}}));
  // The mark is also set on the rows that produced no event, so a later pass does not take them up
  // for reporting.
  for (int id : {1, 2, 3}) EXPECT_EQ(row(id, "analytics_sent"), "1") << id;
  EXPECT_EQ(events_named("queue_item_completed").at(0),
            (json::Json{{"queue_id", 1}, {"operation", "create_task"}, {"task_id", nullptr}, {"attempts", 3}}));

  // A row is never reported twice, even when its completion is written again.
  t.exec(*db, "UPDATE pending_queue SET sync_status = 'syncing' WHERE id = 1");
  // Only sync_status was put back, so analytics_sent is still 1 and the second completion stays
  // silent.
  ASSERT_TRUE(flush());
  EXPECT_EQ(t.analytics->events_named("vrn_task_cloud_result").size(), 1u);
}

TEST_F(FlushTest, ARowWithAnUnknownOperationCompletesAndCountsWithoutAnEvent) {
  ASSERT_TRUE(enqueue_pending_operation(*db, *t.clock, "rename_task", std::nullopt, "L1", std::string("g1"), std::nullopt,
                                        json::Json(nullptr)));
  // With a context stored, the missing event can only come from the unknown operation, not from a
  // missing context.
  store_context("epoch-1");
  ASSERT_TRUE(flush());
  EXPECT_EQ(processed, 1u);
  EXPECT_EQ(row(1, "sync_status"), "completed");
  EXPECT_TRUE(t.analytics->events().empty());
}

// The mended faults: ids and creations carried over from one flush to the next.

TEST_F(FlushTest, ChangesQueuedUnderALocalIdReachGoogleInALaterFlush) {
  t.queue_create(*db, kLocalA, "L1", "Created");
  t.queue_create(*db, kLocalB, "L1", "Deleted later");
  t.queue_update(*db, "L1", kLocalA, "Renamed");
  t.queue_move(*db, "L1", kLocalA, std::nullopt);
  t.queue_delete(*db, "L1", kLocalB);
  // The first flush holds back A's move after its refused update; B's delete goes on.
  t.google->fail_next("update_task", FakeGooglePort::http_failure(testing::kUpdateLabel, 403));
  ASSERT_FALSE(flush());
  // The three are both creates and B's delete, rows 1, 2 and 5. Row 3 was refused and row 4 waits
  // behind it.
  EXPECT_EQ(processed, 3u);
  // B's mapping goes at the next flush a day later, as nothing names B any more.
  const std::string b = LocalIdMap::load(*db)->resolve(kLocalB);
  t.clock->advance(std::chrono::hours(25));

  ASSERT_TRUE(flush());
  auto ids = LocalIdMap::load(*db);
  ASSERT_TRUE(ids.has_value());
  const std::string a = ids->resolve(kLocalA);
  // resolve hands back an id it has no mapping for, so getting the local id again shows that B's
  // mapping is gone.
  EXPECT_EQ(ids->resolve(kLocalB), kLocalB);
  // The refused update of the first flush is also on record, so the last call is the one to look
  // at.
  ASSERT_EQ(t.google->calls_of("update_task").back().task_id, a);
  EXPECT_EQ(t.google->calls_of("move_task").at(0).task_id, a);
  ASSERT_EQ(t.google->calls_of("delete_task").size(), 1u);
  EXPECT_EQ(t.google->calls_of("delete_task")[0].task_id, b);
  EXPECT_EQ(t.google->task(a)->title, "Renamed");
  EXPECT_FALSE(t.google->task(b)) << "the delete reached Google";
  for (int id = 1; id <= 5; ++id) EXPECT_EQ(row(id, "sync_status"), "completed") << id;
}

TEST_F(FlushTest, ASubtaskOfAParentCreatedInAnEarlierPassIsSentWithTheParentsGoogleId) {
  t.queue_create(*db, kLocalA, "L1", "Parent");
  ASSERT_TRUE(flush());
  const std::string parent_id = LocalIdMap::load(*db)->resolve(kLocalA);
  // Queued while the front end still showed the local parent.
  t.queue_create(*db, kLocalB, "L1", "Child", std::string(kLocalA));
  ASSERT_TRUE(flush());
  ASSERT_EQ(t.google->calls_of("create_task").size(), 2u);
  EXPECT_EQ(t.google->calls_of("create_task")[1].parent, parent_id);
  EXPECT_EQ(row(2, "sync_status"), "completed");
}

TEST_F(FlushTest, AFailedWriteBackIsRetriedWithoutASecondTaskOnGoogle) {
  t.queue_create(*db, kLocalA, "L1", "Once");
  // Set up after queueing, so that it blocks only the flush's write to the cache, which comes
  // after Google has made the task. A TEMP trigger acts only on its own connection, which is the
  // one the flush is given.
  t.exec(*db, "CREATE TEMP TRIGGER refuse BEFORE INSERT ON tasks BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
  on_pause = [this] { t.exec(*db, "DROP TRIGGER IF EXISTS refuse"); };
  ASSERT_TRUE(flush());
  EXPECT_EQ(pauses, (std::vector<int>{1}));
  // Two attempts but one call: the second attempt finishes from the remembered answer instead of
  // creating the task again.
  EXPECT_EQ(t.google->calls_of("create_task").size(), 1u);
  EXPECT_EQ(t.google->task_count(), 1u);
  const std::string id = LocalIdMap::load(*db)->resolve(kLocalA);
  EXPECT_EQ(t.cell(*db, "SELECT title FROM tasks WHERE id = '" + id + "'"), "Once");
  EXPECT_EQ(row(1, "attempt_count"), "2");
}

TEST_F(FlushTest, AFailedCompletionIsNotSentAgainByTheNextPass) {
  t.queue_create(*db, kLocalA, "L1", "Once");
  // The WHEN clause lets the step to 'syncing' pass and refuses only the completion, so the
  // failure comes after Google has answered.
  t.exec(*db,
         "CREATE TEMP TRIGGER refuse BEFORE UPDATE OF sync_status ON pending_queue WHEN NEW.sync_status = 'completed' "
         "BEGIN SELECT RAISE(ABORT, 'database is locked'); END");
  auto flushed = flush();
  ASSERT_FALSE(flushed.has_value());
  EXPECT_EQ(flushed.error().text, "database is locked");
  EXPECT_EQ(row(1, "sync_status"), "syncing");
  EXPECT_EQ(processed, 0u);
  // The write-back went with the row's end: the cache still shows the local task, and
  // only the remembered answer says Google has it.
  const std::string google_id = LocalIdMap::load(*db)->resolve(kLocalA);
  // resolve would return the local id if nothing had been remembered, so a different id proves the
  // mapping outlived the failed completion.
  ASSERT_NE(google_id, kLocalA);
  EXPECT_EQ(t.cell(*db, "SELECT group_concat(id) FROM tasks"), kLocalA);
  EXPECT_EQ(t.cell(*db, "SELECT COUNT(*) FROM create_attempts"), "1");
  t.exec(*db, "DROP TRIGGER refuse");

  ASSERT_TRUE(flush());
  EXPECT_EQ(row(1, "sync_status"), "completed");
  EXPECT_EQ(processed, 1u);
  EXPECT_EQ(t.google->calls_of("create_task").size(), 1u);
  EXPECT_EQ(t.google->task_count(), 1u);
  EXPECT_EQ(t.cell(*db, "SELECT group_concat(id) FROM tasks"), google_id);
  // The remembered create is needed only until its row completes, and is cleared by then.
  EXPECT_EQ(t.cell(*db, "SELECT COUNT(*) FROM create_attempts"), "0");
}

TEST_F(FlushTest, AnUpdateWhoseCompletionFailsLeavesTheCachedTaskAsItWas) {
  auto stored = EngineTestApp::google_task("g1", "L1", "Before");
  t.google->add_task(stored);
  // Puts the old title in the cache, so that a write undone with the failed completion can be told
  // from one that stayed.
  ASSERT_TRUE(upsert_cached_task(*db, *t.clock, stored));
  t.queue_update(*db, "L1", "g1", "After");
  t.exec(*db,
         "CREATE TEMP TRIGGER refuse BEFORE UPDATE OF sync_status ON pending_queue WHEN NEW.sync_status = 'completed' "
         "BEGIN SELECT RAISE(ABORT, 'database is locked'); END");
  ASSERT_FALSE(flush().has_value());
  // Google already has the new title while the cache keeps the old one: the cached task and the
  // row's completion change together or not at all.
  EXPECT_EQ(t.google->task("g1")->title, "After");
  EXPECT_EQ(row(1, "sync_status"), "syncing");
  EXPECT_EQ(t.cell(*db, "SELECT title FROM tasks WHERE id = 'g1'"), "Before");
  t.exec(*db, "DROP TRIGGER refuse");

  ASSERT_TRUE(flush());
  EXPECT_EQ(row(1, "sync_status"), "completed");
  EXPECT_EQ(t.cell(*db, "SELECT title FROM tasks WHERE id = 'g1'"), "After");
}

TEST_F(FlushTest, AProcessEndedBetweenTheCallAndTheWriteBackSendsNothingAgain) {
  t.queue_create(*db, kLocalA, "L1", "Once");
  // What the ended process left: Google's task, its remembered answer, the local row,
  // and the row in 'syncing'.
  CreateTaskInput input{"L1", "Once", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  // This direct call is recorded by the port too, so a count of 1 after the flush means the flush
  // itself sent no create.
  auto created = t.google->google_create_task(t.app, input);
  ASSERT_TRUE(created.has_value());
  LocalIdMap before;
  // The map object is only a means to write the answer to the database; the flush is not given it
  // and must find the mapping there.
  ASSERT_TRUE(before.remember(*db, kLocalA, *created));
  t.exec(*db, "UPDATE pending_queue SET sync_status = 'syncing', attempt_count = 1 WHERE id = 1");

  ASSERT_TRUE(flush());
  EXPECT_EQ(t.google->calls_of("create_task").size(), 1u);
  EXPECT_EQ(t.google->task_count(), 1u);
  EXPECT_EQ(t.cell(*db, "SELECT COUNT(*) FROM tasks WHERE id = '" + std::string(kLocalA) + "'"), "0");
  EXPECT_EQ(t.cell(*db, "SELECT title FROM tasks WHERE id = '" + created->id + "'"), "Once");
  EXPECT_EQ(row(1, "sync_status"), "completed");
}

TEST_F(FlushTest, ChangesOfAVanishedTaskCompleteAndTheNextRowsAreSent) {
  t.google->add_task(EngineTestApp::google_task("g2", "L1", "Still there"));
  // "gone" was never added to the port, so both of its rows meet a 404. That counts as done, not
  // as a refusal: the flush succeeds, the second row is not held behind the first, and the answer
  // is kept in last_error.
  t.queue_delete(*db, "L1", "gone");
  t.queue_update(*db, "L1", "gone", "Edited elsewhere");
  t.queue_update(*db, "L1", "g2", "Edited");
  ASSERT_TRUE(flush());
  EXPECT_EQ(processed, 3u);
  for (int id : {1, 2}) {
    EXPECT_EQ(row(id, "sync_status"), "completed");
    EXPECT_NE(row(id, "last_error").find("HTTP 404 Not Found"), std::string::npos) << id;
  }
  EXPECT_EQ(row(3, "last_error"), "NULL");
  EXPECT_EQ(t.google->task("g2")->title, "Edited");
}

}  // namespace
}  // namespace vornu::sync_engine
