/*
 * Applies queued changes one by one to a fake Google and a test cache database, then checks the
 * calls the fake recorded, the rows left in the cache, and the outcome or failure text. Items are
 * either built by hand or queued and read back; the second way is needed wherever applying a row
 * depends on other rows of the queue. Applying does not take the row out of the queue, so a test
 * can apply the same item again. The id map lasts for the whole test, so a create applied first
 * decides which ids later rows send.
 */
#include "sync_engine/apply_pending_operation.h"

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

// GoogleTest builds a new fixture for each test, so no id mapping carries over. Members are
// destroyed in reverse order, which closes the database before the app that opened it goes away.
class ApplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    t.google->add_list("L1", "Inbox");
    db.emplace(t.open());
  }

  // Rows come back in queue order without the completed ones. A failed read is recorded as a test
  // failure and gives an empty list, on which at() throws instead of reading past the end.
  std::vector<PendingOperation> queued() {
    auto rows = read_queue_batch(*db, std::numeric_limits<std::int64_t>::max());
    EXPECT_TRUE(rows.has_value());
    return rows ? *rows : std::vector<PendingOperation>{};
  }

  GoogleResult<ApplyOutcome> apply(const PendingOperation& item) {
    return apply_pending_operation(t.app, *db, *t.google, item, ids);
  }

  // A failed read and an absent task both return nullopt, but the failed read also fails the test,
  // so EXPECT_FALSE(cached(id)) cannot pass merely because the database returned an error.
  std::optional<TaskRecord> cached(const std::string& id) {
    auto task = load_cached_task(*db, id);
    EXPECT_TRUE(task.has_value());
    return task ? *task : std::nullopt;
  }

  EngineTestApp t;
  // Optional because the database is opened in SetUp, after the fixture has been constructed.
  std::optional<sqlite::Database> db;
  // Handed to each apply: a successful create of a local task adds its entry, and later rows have
  // their local ids translated through it.
  LocalIdMap ids;
};

TEST_F(ApplyTest, OperationTextsOtherThanTheFourFinishWithoutACall) {
  // Covers wrong case, one letter short, one letter long, empty and a leading space, so the match
  // has to be exact and cover the whole text.
  for (const char* operation : {"Create_task", "create_tas", "create_taskx", "", "DELETE_TASK", " move_task"}) {
    // The payload is deliberately not JSON: success shows that an unknown operation finishes
    // before its payload is decoded.
    PendingOperation item{1, operation, kLocalA, "L1", "g1", "{not json", "waiting"};
    auto outcome = apply(item);
    ASSERT_TRUE(outcome.has_value()) << operation;
    EXPECT_FALSE(outcome->reached_google) << operation;
  }
  EXPECT_TRUE(t.google->calls().empty());
}

TEST_F(ApplyTest, DeleteWithoutARemoteIdMakesNoCall) {
  struct Case {
    std::optional<std::string> task_id;
    bool sent;
  };
  // "localXYZ" lacks the hyphen: not a local id, so it goes to Google.
  t.google->add_task(EngineTestApp::google_task("localXYZ", "L1", "Odd id"));
  // With no id, or a local id that the empty map cannot translate, there is nothing on Google to
  // delete, so the item succeeds without a call.
  for (const Case& c : {Case{std::nullopt, false}, Case{kLocalA, false}, Case{"localXYZ", true}}) {
    PendingOperation item{1, "delete_task", std::nullopt, "L1", c.task_id, "null", "waiting"};
    auto outcome = apply(item);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->reached_google, c.sent);
  }
  auto deletes = t.google->calls_of("delete_task");
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0].task_id, "localXYZ");
}

TEST_F(ApplyTest, UndecodablePayloadFailsWithTheReadersTextAndSendsNothing) {
  // The JSON stops where a value should follow. The operation is a known one, so this payload does
  // get decoded.
  PendingOperation item{1, "update_task", std::nullopt, "L1", "g1", "{\"task_id\": ", "waiting"};
  auto outcome = apply(item);
  ASSERT_FALSE(outcome.has_value());
  // Only the position prefix is checked, not the exact column, so the reader may word the rest
  // differently.
  EXPECT_NE(outcome.error().text.find("line 1 column"), std::string::npos) << outcome.error();
  EXPECT_TRUE(t.google->calls().empty());
}

TEST_F(ApplyTest, CreateReplacesTheLocalRowAndItsChildrenAndRemembersGooglesId) {
  t.queue_create(*db, kLocalA, "L1", "Parent");
  t.queue_create(*db, kLocalB, "L1", "Child", std::string(kLocalA));
  auto rows = queued();
  ASSERT_EQ(rows.size(), 2u);

  auto parent = apply(rows[0]);
  ASSERT_TRUE(parent.has_value()) << parent.error();
  EXPECT_TRUE(parent->reached_google);
  // If this equalled the local id, no mapping would have been stored, and the cache checks below
  // would be looking at the old row.
  const std::string parent_id = ids.resolve(kLocalA);
  ASSERT_NE(parent_id, kLocalA);
  EXPECT_FALSE(cached(kLocalA));
  // The child stays visible, now under its parent's Google id, until its own create.
  ASSERT_TRUE(cached(kLocalB));
  EXPECT_EQ(cached(kLocalB)->parent, parent_id);
  ASSERT_TRUE(cached(parent_id));
  EXPECT_EQ(cached(parent_id)->title, "Parent");

  // This row was read before its parent was applied, so its payload still names kLocalA. The
  // translation therefore has to happen when the row is sent, not when it is queued.
  auto child = apply(rows[1]);
  ASSERT_TRUE(child.has_value()) << child.error();
  auto creates = t.google->calls_of("create_task");
  ASSERT_EQ(creates.size(), 2u);
  EXPECT_EQ(creates[1].parent, parent_id) << "the mapped parent is sent";
  const std::string child_id = ids.resolve(kLocalB);
  ASSERT_TRUE(cached(child_id));
  EXPECT_EQ(cached(child_id)->parent, parent_id);

  // Both creations are kept in the table for later flushes.
  auto reloaded = LocalIdMap::load(*db);
  // Loaded from the database instead of reusing ids, which would pass even if the mappings were
  // held in memory only.
  ASSERT_TRUE(reloaded.has_value());
  EXPECT_EQ(reloaded->resolve(kLocalA), parent_id);
  EXPECT_EQ(reloaded->resolve(kLocalB), child_id);
}

TEST_F(ApplyTest, UnmappedLocalParentAndLocalPreviousAreSentAsQueued) {
  // The last two fields are parent and previous. Neither id has a create in the queue or an entry
  // in the map, so there is no sign of what became of those tasks and both go out untouched.
  CreateTaskInput input{"L1", "Orphan", std::nullopt, std::nullopt, std::string(kLocalB), std::string(kLocalA)};
  ASSERT_TRUE(enqueue_pending_operation(*db, *t.clock, "create_task", std::nullopt, "L1", std::nullopt, "Orphan",
                                        create_task_input_payload(input)));
  auto outcome = apply(queued().at(0));
  // The fake refuses an unknown parent as Google does.
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), FakeGooglePort::http_failure(testing::kCreateLabel, 400, "invalid"));
  auto creates = t.google->calls_of("create_task");
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(creates[0].parent, kLocalB);
  EXPECT_EQ(creates[0].previous, kLocalA);
  // The create failed and its row carries no local id, so no mapping may appear.
  EXPECT_EQ(ids.size(), 0u);
}

// A task placed after, or moved under or after, a task created offline reaches
// Google with Google's id: sent with the local id it would be refused for good.
TEST_F(ApplyTest, PlacesNextToATaskCreatedOfflineUseGooglesId) {
  t.queue_create(*db, kLocalA, "L1", "First");
  CreateTaskInput second{"L1", "Second", std::nullopt, std::nullopt, std::nullopt, std::string(kLocalA)};
  ASSERT_TRUE(enqueue_pending_operation(*db, *t.clock, "create_task", std::string(kLocalB), "L1", std::nullopt, "Second",
                                        create_task_input_payload(second)));
  // All three ids are local here: the task being moved, its new parent and its new predecessor.
  // Each has to be translated before the call.
  MoveTaskInput move{"L1", kLocalB, std::string(kLocalA), std::string(kLocalA)};
  ASSERT_TRUE(enqueue_pending_operation(*db, *t.clock, "move_task", std::nullopt, "L1", std::string(kLocalB), "Second",
                                        move_task_input_payload(move)));
  // Order matters: the first create supplies the id the second row needs, and the two creates
  // together supply those the move needs.
  for (const auto& row : queued()) {
    auto outcome = apply(row);
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
  }
  const std::string first_id = ids.resolve(kLocalA);
  ASSERT_NE(first_id, kLocalA);
  auto creates = t.google->calls_of("create_task");
  ASSERT_EQ(creates.size(), 2u);
  EXPECT_EQ(creates[1].previous, first_id);
  auto moves = t.google->calls_of("move_task");
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].parent, first_id);
  EXPECT_EQ(moves[0].previous, first_id);
}

// A place after a task whose create ended without Google taking it cannot be given
// Google's id: sent with the local id it would be refused until the task was dropped
// as refused. The task goes first instead, created and moved.
TEST_F(ApplyTest, APlaceAfterATaskGoogleNeverTookIsDropped) {
  t.queue_create(*db, kLocalA, "L1", "Refused");
  // Ends the create without a mapping while its row stays in the table. That row is the difference
  // from a local id nothing is known about, which is sent as queued.
  ASSERT_TRUE(sqlite::run_statement(*db,
                                    "UPDATE pending_queue SET sync_status = 'completed', failure = 'refused' "
                                    "WHERE local_id = ?1",
                                    std::string(kLocalA))
                  .has_value());
  CreateTaskInput second{"L1", "Second", std::nullopt, std::nullopt, std::nullopt, std::string(kLocalA)};
  ASSERT_TRUE(enqueue_pending_operation(*db, *t.clock, "create_task", std::string(kLocalB), "L1", std::nullopt, "Second",
                                        create_task_input_payload(second)));
  MoveTaskInput move{"L1", kLocalB, std::nullopt, std::string(kLocalA)};
  ASSERT_TRUE(enqueue_pending_operation(*db, *t.clock, "move_task", std::nullopt, "L1", std::string(kLocalB), "Second",
                                        move_task_input_payload(move)));
  const auto rows = queued();
  // Three rows were queued, but the completed create is not read back, leaving the second create
  // and the move.
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& row : rows) {
    auto outcome = apply(row);
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_TRUE(outcome->reached_google);
  }
  auto creates = t.google->calls_of("create_task");
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(creates[0].previous, std::nullopt);
  auto moves = t.google->calls_of("move_task");
  ASSERT_EQ(moves.size(), 1u);
  // With its only place dropped, the move names neither parent nor previous, yet it is still sent
  // and still counts as having reached Google.
  EXPECT_EQ(moves[0].previous, std::nullopt);
  EXPECT_TRUE(cached(ids.resolve(kLocalB)));
}

TEST_F(ApplyTest, CreateThenDeleteInOneFlushDeletesGooglesTaskAndNeverCachesIt) {
  t.queue_create(*db, kLocalA, "L1", "Short-lived");
  t.queue_delete(*db, "L1", kLocalA);
  auto rows = queued();
  ASSERT_TRUE(apply(rows[0]).has_value());
  const std::string google_id = ids.resolve(kLocalA);
  // The delete was queued under the local id. It can reach Google only because the create just
  // before it put the mapping into ids.
  auto deleted = apply(rows[1]);
  ASSERT_TRUE(deleted.has_value()) << deleted.error();
  EXPECT_TRUE(deleted->reached_google);
  ASSERT_EQ(t.google->calls_of("delete_task").size(), 1u);
  EXPECT_EQ(t.google->calls_of("delete_task")[0].task_id, google_id);
  EXPECT_EQ(t.google->task_count(), 0u);
  // The create's write-back saw the queued delete: the task never came back.
  EXPECT_FALSE(cached(google_id));
}

TEST_F(ApplyTest, AuthFailureClearsTheTokenOnceAndRetriesImmediately) {
  t.google->add_task(EngineTestApp::google_task("g1", "L1", "Old"));
  t.queue_update(*db, "L1", "g1", "New");
  // One copy serves all three rounds below, since applying it neither changes it nor finishes its
  // row.
  const PendingOperation item = queued().at(0);

  t.google->fail_next("update_task", FakeGooglePort::http_failure(testing::kUpdateLabel, 401));
  auto retried = apply(item);
  ASSERT_TRUE(retried.has_value()) << retried.error();
  EXPECT_TRUE(retried->reached_google);
  auto calls = t.google->calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].operation, "update_task");
  EXPECT_EQ(calls[1].operation, "clear_access_token");
  EXPECT_EQ(calls[2].operation, "update_task");
  EXPECT_EQ(cached("g1")->title, "New");

  // Twice refused: one clearing, the second text is the outcome.
  const GoogleFailure second = FakeGooglePort::http_failure(testing::kReadLabel, 401) + " second";
  t.google->fail_next("update_task", FakeGooglePort::http_failure(testing::kReadLabel, 401));
  t.google->fail_next("update_task", second);
  auto refused = apply(item);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), second);
  // The count runs over the whole test: one clearing from the first round and one from this one. A
  // second clearing after the retry's refusal would make it 3.
  EXPECT_EQ(t.google->clear_token_count(), 2);

  // A failing clearing replaces the call's text and stops the retry.
  t.google->set_clear_token_failure("token lock poisoned");
  t.google->fail_next("update_task", FakeGooglePort::http_failure(testing::kReadLabel, 401));
  // Four updates have been sent by now, two in each earlier round. The failed clearing allows just
  // one more, making five.
  const auto before = t.google->calls_of("update_task").size();
  auto unclearable = apply(item);
  ASSERT_FALSE(unclearable.has_value());
  EXPECT_EQ(unclearable.error().text, "token lock poisoned");
  EXPECT_EQ(t.google->calls_of("update_task").size(), before + 1);
}

TEST_F(ApplyTest, ANewerQueuedChangeLeavesTheCacheAlone) {
  t.google->add_task(EngineTestApp::google_task("g1", "L1", "Old"));
  ASSERT_TRUE(upsert_cached_task(*db, *t.clock, EngineTestApp::google_task("g1", "L1", "Typed later")));
  t.queue_update(*db, "L1", "g1", "Sent now");
  // This second change to g1 is the newer one; it is never applied here, and only its status
  // varies in the loop.
  t.queue_move(*db, "L1", "g1", std::nullopt);
  auto rows = queued();

  struct Case {
    const char* later_status;
    bool cache_written;
  };
  // Waiting, syncing and failed changes are all unfinished, so writing Google's answer would
  // overwrite what the user did later. Once the later change is completed, the answer may be
  // cached.
  for (const Case& c : {Case{"waiting", false}, Case{"syncing", false}, Case{"failed", false},
                        Case{"completed", true}}) {
    // Restores the title before each round, so the check sees only what this round's apply wrote.
    ASSERT_TRUE(upsert_cached_task(*db, *t.clock, EngineTestApp::google_task("g1", "L1", "Typed later")));
    t.exec(*db, std::string("UPDATE pending_queue SET sync_status = '") + c.later_status + "' WHERE id = " +
                    std::to_string(rows[1].id));
    auto outcome = apply(rows[0]);
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_TRUE(outcome->reached_google);
    EXPECT_EQ(cached("g1")->title, c.cache_written ? "Sent now" : "Typed later") << c.later_status;
  }
  EXPECT_EQ(t.google->task("g1")->title, "Sent now");
}

TEST_F(ApplyTest, AChangeOfATaskGoogleNoLongerHasCompletesWithGooglesAnswer) {
  // Put into the cache but not into the fake, so each call for this task is answered with 404.
  ASSERT_TRUE(upsert_cached_task(*db, *t.clock, EngineTestApp::google_task("gone", "L1", "Cached")));
  t.queue_update(*db, "L1", "gone", "Edit");
  t.queue_move(*db, "L1", "gone", std::nullopt);
  t.queue_delete(*db, "L1", "gone");
  for (const PendingOperation& item : queued()) {
    auto outcome = apply(item);
    ASSERT_TRUE(outcome.has_value()) << item.operation << ": " << outcome.error();
    EXPECT_FALSE(outcome->reached_google) << "the change did not take effect: no cloud success";
    ASSERT_TRUE(outcome->note.has_value());
    EXPECT_NE(outcome->note->find("HTTP 404 Not Found"), std::string::npos);
  }
  EXPECT_EQ(cached("gone")->title, "Cached") << "no cache write; the merge drops the task";

  // Also when the 404 comes after the sign-in retry.
  t.google->fail_next("delete_task", FakeGooglePort::http_failure(testing::kDeleteLabel, 401));
  // The delete is the third row queued, and it is still there because applying it above did not
  // complete it.
  PendingOperation again = queued().at(2);
  auto outcome = apply(again);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->note, FakeGooglePort::http_failure(testing::kDeleteLabel, 404).text);
}

// A 404 finishes an update, move or delete, but must not finish a create: the task exists only in
// the local cache, and completing the row would give up sending it.
TEST_F(ApplyTest, ACreateRefusedAsNotFoundStillFails) {
  t.queue_create(*db, kLocalA, "L1", "Into a vanished list");
  t.google->fail_next("create_task", FakeGooglePort::http_failure(testing::kCreateLabel, 404));
  auto outcome = apply(queued().at(0));
  ASSERT_FALSE(outcome.has_value());
  EXPECT_TRUE(cached(kLocalA)) << "the user's task stays";
}

TEST_F(ApplyTest, ARememberedCreationIsWrittenBackWithoutCallingGoogle) {
  t.queue_create(*db, kLocalA, "L1", "Sent once");
  const PendingOperation item = queued().at(0);
  // Google created it, then the task write failed.
  t.exec(*db, "CREATE TEMP TRIGGER refuse BEFORE INSERT ON tasks BEGIN SELECT RAISE(ABORT, 'disk refused'); END");
  auto failed = apply(item);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text, "disk refused");
  EXPECT_EQ(t.google->task_count(), 1u);
  t.exec(*db, "DROP TRIGGER refuse");

  // The mapping stored by the failed attempt shows that Google already has the task. Only the
  // cache write is repeated; a second call would create a duplicate.
  auto again = apply(item);
  ASSERT_TRUE(again.has_value()) << again.error();
  // True although this attempt made no call, because the creation itself did take effect on
  // Google.
  EXPECT_TRUE(again->reached_google);
  EXPECT_EQ(t.google->calls_of("create_task").size(), 1u);
  EXPECT_EQ(t.google->task_count(), 1u);
  const std::string google_id = ids.resolve(kLocalA);
  ASSERT_TRUE(cached(google_id));
  TaskRecord on_google = *t.google->task(google_id);
  on_google.updated.reset();  // Google's change time is not cached
  EXPECT_EQ(*cached(google_id), on_google);
  EXPECT_FALSE(cached(kLocalA));
}

// The mapping has to be stored before the local row is replaced. In the other order, a failure
// here would leave the cache on Google's id with nothing linking the local id to it.
TEST_F(ApplyTest, AFailedMapWriteFailsTheCreationBeforeTheCacheChanges) {
  t.queue_create(*db, kLocalA, "L1", "Unrecorded");
  t.exec(*db,
         "CREATE TEMP TRIGGER refuse BEFORE INSERT ON local_id_map BEGIN SELECT RAISE(ABORT, 'map refused'); END");
  auto outcome = apply(queued().at(0));
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().text, "map refused");
  EXPECT_TRUE(cached(kLocalA));
  // The map in memory must not run ahead of the table: a refused insert leaves both without the
  // entry.
  EXPECT_EQ(ids.size(), 0u);
}

TEST_F(ApplyTest, HasNewerPendingOperationMatchesTaskIdOrLocalIdAboveTheItem) {
  t.queue_update(*db, "L1", "g1", "a");                 // id 1
  t.queue_create(*db, kLocalA, "L1", "b");              // id 2, local_id
  t.queue_update(*db, "L1", "g2", "c");                 // id 3
  t.queue_delete(*db, "L1", "g2");                      // id 4
  struct Case {
    std::int64_t id;
    const char* task;
    std::optional<std::string_view> operation;
    bool expected;
  };
  // An empty filter accepts every operation.
  const std::optional<std::string_view> any;
  // The id bound is exclusive. Row 1 is not newer than itself, so {1, g1} is false, while {1,
  // kLocalA} is true through the local id of row 2. With a filter, {2, g2, delete} finds row 4,
  // but {3, g2, update} finds nothing, since the only row above 3 is that delete.
  for (const Case& c : {Case{0, "g1", any, true}, Case{1, "g1", any, false}, Case{1, kLocalA, any, true},
                        Case{2, kLocalA, any, false}, Case{2, "g2", any, true}, Case{4, "g2", any, false},
                        Case{0, "g1", kOpDeleteTask, false}, Case{2, "g2", kOpDeleteTask, true},
                        Case{3, "g2", kOpUpdateTask, false}}) {
    auto newer = has_newer_pending_operation(*db, c.id, c.task, c.operation);
    ASSERT_TRUE(newer.has_value());
    EXPECT_EQ(*newer, c.expected) << c.id << " " << c.task << " " << c.operation.value_or("any");
  }
}

}  // namespace
}  // namespace vornu::sync_engine
