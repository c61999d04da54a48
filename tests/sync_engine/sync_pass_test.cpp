/*
 * Runs sync passes end to end against a fake Google port, a SQLite cache, a clock moved by hand
 * and recorded analytics. A pass takes the application's lock, opens the cache, sends the queued
 * changes, downloads lists and tasks, merges them and answers with a snapshot read back from the
 * cache. The tests queue work or script failures first, run the pass through run_sync_pass or the
 * sync_google_now command, then check the answer, table cells, diagnostic events and logged Google
 * calls. Failures that depend on timing are armed in the fake's before-call hook, which runs
 * before the fake settles that call's outcome. Tests that break the lock or need their own
 * settings build a separate EngineTestApp.
 */
#include "sync_engine/sync_pass.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "engine_test_app.h"
#include "sync_engine/app_settings.h"
#include "sync_engine/mutation_commands.h"
#include "sync_engine/local_mutations.h"
#include "sync_engine/sync_commands.h"
#include "sync_engine/sync_commands_basic.h"

namespace vornu::sync_engine {
namespace {

using testing::EngineTestApp;
using testing::FakeGooglePort;

using testing::snapshot_of;

// Gives each test one Google list, L1, and a second connection to the cache through which it seeds
// and inspects rows while the pass works through the app handle.
class PassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    t.google->add_list("L1", "Inbox");
    db.emplace(t.open());
  }
  // The statement hook is set without naming a connection, so it outlives the test that set it. A
  // hook that captures the fixture would dangle in the next test if it stayed.
  void TearDown() override { sqlite::set_statement_hook(nullptr); }

  // Tests that read the finished event hand in an epoch; the others leave it empty. The outer
  // Result fails when the pass could not start its work, while a failed sync is a value whose
  // status tells the failure.
  Result<SyncResult> pass(const std::optional<std::string>& epoch = std::nullopt) {
    return run_sync_pass(t.app, "manual", epoch, sleeper);
  }

  // Takes the newest event, so a loop that runs several passes on one fixture sees the pass it has
  // just made.
  std::optional<json::Json> last_finished_event() {
    auto events = t.analytics->events_named("vrn_sync_finished");
    if (events.empty()) return std::nullopt;
    return events.back().params;
  }

  // Declared before db, so that db is destroyed first and its connection closes while the app
  // still exists.
  EngineTestApp t;
  // Optional because it can be opened only after the app is built, and because a test may have to
  // close it before replacing the file.
  std::optional<sqlite::Database> db;
  std::vector<int> pauses;
  // Notes the requested pause and returns at once, so waits between attempts cost the tests no
  // real time.
  Sleeper sleeper = [this](std::chrono::seconds pause) { pauses.push_back(static_cast<int>(pause.count())); };
};

// Follows one change through both halves: the create is stored and queued locally, then the pass
// sends it and the merge leaves the task under Google's id, gtask1.
TEST_F(PassTest, AnOfflineCreateReachesGoogleAndTheCacheHoldsGooglesTask) {
  CreateTaskInput input{"L1", "Buy milk", std::nullopt, std::string("2026-12-20"), std::nullopt, std::nullopt};
  auto local = create_task_locally(t.app, input, MutationAnalytics{std::nullopt, "main_button", "task", "main"});
  ASSERT_TRUE(local.has_value()) << local.error();

  auto answer = sync_google_now(std::string("mutation"), sleeper, t.app);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // Compared as text, so key order and nulls count too. The plain date given at creation comes
  // back as a midnight UTC timestamp, and last_synced_at is the test clock's second.
  EXPECT_EQ(answer->text,
            R"({"status":"ok","message":"同步完成","cause":"","snapshot":{"task_lists":[{"id":"L1","title":"Inbox"}],)"
            R"("tasks":[{"id":"gtask1","task_list_id":"L1","title":"Buy milk","notes":null,)"
            R"("due":"2026-12-20T00:00:00.000Z","status":"needsAction","parent":null,)"
            R"("position":"00000000000000000001","completed":false,"completed_at":null}],)"
            R"("last_synced_at":"1700000000","pending_count":0,"offline":false},)"
            R"("summary":{"result":"success","processed_count":1,"pending_count":0,"rejected":[]}})");
  // A sent queue row is marked, not deleted, which is why pending counts have to leave out
  // completed rows.
  EXPECT_EQ(t.cell(*db, "SELECT sync_status FROM pending_queue WHERE id = 1"), "completed");
  // One row means that Google's task took the place of the locally created one; two would show the
  // user a duplicate.
  EXPECT_EQ(t.cell(*db, "SELECT COUNT(*) FROM tasks"), "1");
  EXPECT_EQ(t.cell(*db, "SELECT COUNT(*) FROM sync_meta WHERE key = 'activeSyncBatchMaxId'"), "0");

  // The list is exact and ordered: an extra event, or a completion logged before its item was
  // syncing, fails here.
  EXPECT_EQ(t.diagnostic_event_names(),
            (std::vector<std::string>{"task_mutation_received", "task_enqueued", "sync_started", "sync_batch_started",
                                      "queue_item_syncing", "queue_item_completed", "sync_completed"}));
  auto events = t.diagnostic_events();
  EXPECT_EQ(events.back()["event"], "sync_completed");
  // The batch mark is the highest queue id taken into the pass, here the single row with id 1.
  EXPECT_EQ(events.back()["details"], (json::Json{{"task_list_count", 1}, {"task_count", 1}, {"batch_max_sequence", 1}}));
}

TEST_F(PassTest, AnEmptyQueueAndNoListsStillMergeAndClearTheBatchMark) {
  // A new fake has no lists, unlike the one filled in SetUp. The app handle holds its own pointer,
  // so both must be changed or the pass would still talk to the old fake.
  t.google = std::make_shared<FakeGooglePort>();
  t.app.google = t.google;
  // Belongs to a list Google no longer names, so the merge has to drop it although there is no
  // list to download.
  ASSERT_TRUE(upsert_cached_task(*db, *t.clock, EngineTestApp::google_task("g-old", "L1", "Gone")));
  // Stands for a mark left by an earlier pass. With nothing queued, the pass must neither report
  // this 9 nor leave it behind.
  t.exec(*db, "INSERT INTO sync_meta (key, value) VALUES ('activeSyncBatchMaxId', '9')");
  auto result = pass();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->status, "ok");
  EXPECT_EQ(result->summary.processed_count, 0u);
  EXPECT_TRUE(snapshot_of(*result)["tasks"].empty());
  EXPECT_EQ(t.cell(*db, "SELECT COUNT(*) FROM sync_meta WHERE key = 'activeSyncBatchMaxId'"), "0");
  auto events = t.diagnostic_events();
  ASSERT_GE(events.size(), 3u);
  // With no items between them, the batch start is the event just before the completion. Its
  // sequence is null, which tells an empty queue apart from a real id.
  EXPECT_EQ(events[events.size() - 2]["details"], (json::Json{{"batch_max_sequence", nullptr}}));
  EXPECT_EQ(events.back()["details"],
            (json::Json{{"task_list_count", 0}, {"task_count", 0}, {"batch_max_sequence", nullptr}}));
}

TEST_F(PassTest, ACacheThatCannotBeOpenedAnswersItsErrorAfterSyncStarted) {
  // The fixture's connection must be closed before its file is removed, since an open file cannot
  // be deleted on some platforms.
  db.reset();
  std::filesystem::remove(t.dir.path() / "google_tasks_cache.sqlite3");
  // A directory under the database's name makes SQLite's open fail whatever rights the test runs
  // with.
  std::filesystem::create_directory(t.dir.path() / "google_tasks_cache.sqlite3");
  auto result = pass("e1");
  // Here the Result itself is the error, not a SyncResult with a failed status: without a cache
  // there is no snapshot to answer with.
  ASSERT_FALSE(result.has_value());
  EXPECT_FALSE(result.error().empty());
  EXPECT_EQ(t.diagnostic_event_names(), (std::vector<std::string>{"sync_started"}));
  EXPECT_TRUE(t.google->calls().empty());
  // No finished event is sent even though an epoch was given, because the pass ended before it had
  // a result to report.
  EXPECT_TRUE(t.analytics->events().empty());
}

TEST_F(PassTest, EachFailureCategoryHasItsStatusMessageAndOfflineFlag) {
  // times is how many calls in a row fail. The other fields are what one such failure must turn
  // into for the user and for analytics.
  struct Case {
    GoogleFailure error;
    int times;
    const char* status;
    const char* prefix;
    const char* error_code;
  };
  // The 401 has to occur twice: the pass resets the token and tries again after the first, so a
  // single one would end in success. The 404 and 500 differ in status but share the error code
  // unknown.
  const Case cases[] = {
      {FakeGooglePort::offline_failure(testing::kListsLabel), 1, "offline", "当前网络不可用，已进入离线模式。详情：",
       "network"},
      {FakeGooglePort::http_failure(testing::kListsLabel, 403), 1, "forbidden",
       "Google Tasks 权限不足，请检查 OAuth scope 和授权账号。详情：", "permission"},
      {FakeGooglePort::http_failure(testing::kListsLabel, 404), 1, "not_found",
       "Google 上的任务或列表不存在，已保留本地缓存。详情：", "unknown"},
      {FakeGooglePort::http_failure(testing::kListsLabel, 401), 2, "auth_required", "登录已失效，请重新登录。详情：",
       "unauthorized"},
      {FakeGooglePort::http_failure(testing::kListsLabel, 500), 1, "error", "同步失败：", "unknown"},
  };
  // The cases share one fixture, so each pass also shows that the failure before it left the lock
  // and the cache usable.
  for (const Case& c : cases) {
    t.google->fail_next("task_lists", c.error, c.times);
    auto result = pass("epoch-1");
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->status, c.status);
    // The message is the category's text followed by the failure's own text, unchanged.
    EXPECT_EQ(result->message, c.prefix + c.error.text);
    EXPECT_EQ(snapshot_of(*result)["offline"], std::string(c.status) == "offline") << c.status;
    EXPECT_EQ(result->summary.result, "failure") << c.status;
    EXPECT_EQ(last_finished_event()->at("error_code"), c.error_code) << c.status;
    auto events = t.diagnostic_events();
    EXPECT_EQ(events.back()["event"], "sync_failed");
    EXPECT_EQ(events.back()["details"], (json::Json{{"status", c.status}, {"error", c.error.text}}));
    // A failed pass clears the batch mark as well, so the next one starts from its own queue.
    EXPECT_EQ(t.cell(*db, "SELECT COUNT(*) FROM sync_meta WHERE key = 'activeSyncBatchMaxId'"), "0");
  }
  // Totalled over the five cases: only the 401 case resets the token, and it does so once, not
  // again after the second refusal.
  EXPECT_EQ(t.google->clear_token_count(), 1) << "one reset for the twice-refused list fetch";
}

// Three passes each fail at a later stage: one queued item, then a list download, then the merge.
// Each has made some headway, so its result is partial and not failure.
TEST_F(PassTest, APassThatGotSomewhereBeforeFailingIsPartial) {
  t.google->add_list("L2", "Work");
  t.google->add_task(EngineTestApp::google_task("g1", "L1", "One"));
  t.google->add_task(EngineTestApp::google_task("g2", "L1", "Two"));

  // The flush completes two items and one fails for good: the download and merge
  // still run, and the pass reports the refused row.
  t.queue_update(*db, "L1", "g1", "One'");
  t.queue_update(*db, "L1", "g2", "Two'");
  t.queue_update(*db, "L1", "g-missing-perm", "Three'");
  // The failure is armed as the doomed item's own call arrives. Arming it beforehand would hit g1,
  // the first update sent.
  t.google->set_before_call([this](const FakeGooglePort::Call& call) {
    if (call.task_id == "g-missing-perm") t.google->fail_next("update_task", FakeGooglePort::http_failure(testing::kReadLabel, 403));
  });
  auto flushed = pass();
  ASSERT_TRUE(flushed.has_value());
  EXPECT_EQ(flushed->status, "error") << "one refused change says nothing of the sign-in";
  EXPECT_EQ(flushed->summary.result, "partial");
  EXPECT_EQ(flushed->summary.processed_count, 2u);
  // The refused row is not completed, so it still counts as pending: three queued, two processed,
  // one left.
  EXPECT_EQ(flushed->summary.pending_count, 1);
  EXPECT_EQ(snapshot_of(*flushed)["pending_count"], 1);
  EXPECT_EQ(t.google->calls_of("task_lists").size(), 2u) << "the account read for the refusal, and the download";
  EXPECT_EQ(t.cell(*db, "SELECT COUNT(*) FROM task_lists"), "2");
  // The time is stored even though the pass reports an error, because the download and merge did
  // finish.
  EXPECT_NE(t.cell(*db, "SELECT value FROM sync_meta WHERE key = 'lastSyncedAt'"), "<no row>");
  t.google->set_before_call(nullptr);
  // Row 3 is the refused change. Marking it completed leaves the next pass nothing to send, so its
  // partial result can come only from the download.
  t.exec(*db, "UPDATE pending_queue SET sync_status = 'completed' WHERE id = 3");
  // The cache is emptied so that whatever the next two passes write, or fail to write, can be
  // seen.
  t.exec(*db, "DELETE FROM tasks");
  t.exec(*db, "DELETE FROM task_lists");
  t.exec(*db, "DELETE FROM sync_meta WHERE key = 'lastSyncedAt'");

  // The second list's tasks fail after the first list's arrived.
  t.google->set_before_call([this](const FakeGooglePort::Call& call) {
    if (call.operation == "tasks" && call.task_list_id == "L2") {
      t.google->fail_next("tasks", FakeGooglePort::http_failure(testing::kTasksLabel, 500));
    }
  });
  auto second_list = pass();
  ASSERT_TRUE(second_list.has_value());
  EXPECT_EQ(second_list->status, "error");
  EXPECT_EQ(second_list->summary.result, "partial");
  // Zero processed items and still partial: having fetched the first list counts as progress.
  EXPECT_EQ(second_list->summary.processed_count, 0u);
  EXPECT_EQ(t.cell(*db, "SELECT COUNT(*) FROM task_lists"), "0") << "nothing fetched is written";
  t.google->set_before_call(nullptr);

  // The merge fails after every list arrived.
  t.exec(*db, "CREATE TRIGGER refuse BEFORE INSERT ON tasks BEGIN SELECT RAISE(ABORT, 'merge refused'); END");
  // The trigger aborts the first task insert, so the fault comes after the downloads. It needs g1
  // and g2 at Google to fire at all.
  auto merge = pass();
  ASSERT_TRUE(merge.has_value());
  EXPECT_EQ(merge->status, "error");
  EXPECT_EQ(merge->message, "同步失败：merge refused");
  EXPECT_EQ(merge->summary.result, "partial");
  // The stored time must not claim a sync whose merge was refused; the row was deleted above, so a
  // write would show.
  EXPECT_EQ(t.cell(*db, "SELECT value FROM sync_meta WHERE key = 'lastSyncedAt'"), "<no row>");
  t.exec(*db, "DROP TRIGGER refuse");
}

// A retry allowance shared by the whole pass would be spent on L1, and the 401 for L2 would then
// fail the pass.
TEST_F(PassTest, EachListFetchGetsItsOwnSignInRetry) {
  t.google->add_list("L2", "Work");
  t.google->add_task(EngineTestApp::google_task("g2", "L2", "Two"));
  t.google->set_before_call([this](const FakeGooglePort::Call& call) {
    // The log already holds the current call, so odd counts are first attempts: call 1 (L1) fails,
    // 2 succeeds, 3 (L2) fails, 4 succeeds.
    if (call.operation == "tasks" && t.google->calls_of("tasks").size() % 2 == 1) {
      t.google->fail_next("tasks", FakeGooglePort::http_failure(testing::kTasksLabel, 401));
    }
  });
  auto result = pass();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->status, "ok") << result->message;
  EXPECT_EQ(t.google->clear_token_count(), 2);
  std::vector<std::string> order;
  for (const auto& call : t.google->calls()) order.push_back(call.operation + ":" + call.task_list_id);
  // Each reset sits between the two attempts for its list, and L1 is finished before L2 begins.
  EXPECT_EQ(order, (std::vector<std::string>{"task_lists:", "tasks:L1", "clear_access_token:", "tasks:L1", "tasks:L2",
                                             "clear_access_token:", "tasks:L2"}));
  EXPECT_EQ(t.cell(*db, "SELECT title FROM tasks WHERE id = 'g2'"), "Two");
}

// The 401 alone would be retried, but the reset in between fails. The answer then carries the
// reset's message with the status error, not auth_required.
TEST_F(PassTest, AFailedTokenResetReplacesTheFetchError) {
  t.google->fail_next("task_lists", FakeGooglePort::http_failure(testing::kListsLabel, 401));
  t.google->set_clear_token_failure("Google token cache lock is unavailable");
  auto result = pass();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->status, "error");
  EXPECT_EQ(result->message, "同步失败：Google token cache lock is unavailable");
}

// Each value is a count for count_bucket and the milliseconds a pass takes on the
// manual monotonic clock for the duration bucket it reports.
TEST_F(PassTest, CountAndDurationBucketEdges) {
  struct Case {
    std::uint64_t value;
    const char* count;
    const char* duration;
  };
  // The values sit on both sides of each boundary: 5 is still 2_5 and 6 is 6_20; 999 ms is still
  // lt_1s and 1000 ms is s1_3. Counts above 100 share one bucket, so the larger values matter for
  // the duration alone.
  const Case cases[] = {{0, "0", "lt_1s"},          {1, "1", "lt_1s"},          {2, "2_5", "lt_1s"},
                        {5, "2_5", "lt_1s"},        {6, "6_20", "lt_1s"},       {20, "6_20", "lt_1s"},
                        {21, "21_100", "lt_1s"},    {100, "21_100", "lt_1s"},   {101, "gt_100", "lt_1s"},
                        {999, "gt_100", "lt_1s"},   {1000, "gt_100", "s1_3"},   {2999, "gt_100", "s1_3"},
                        {3000, "gt_100", "s3_10"},  {9999, "gt_100", "s3_10"},  {10000, "gt_100", "s10_30"},
                        {29999, "gt_100", "s10_30"}, {30000, "gt_100", "gt_30s"}};
  for (const Case& c : cases) {
    EXPECT_EQ(count_bucket(c.value), c.count) << c.value;
    EXPECT_EQ(duration_bucket(c.value), c.duration) << c.value;
    // The value is copied into the hook, which stays installed on the fake after this iteration's
    // case is gone. Moving the clock during the list fetch puts the time inside the measured part.
    t.google->set_before_call([this, millis = c.value](const FakeGooglePort::Call& call) {
      if (call.operation == "task_lists") t.clock->advance_monotonic(std::chrono::milliseconds(millis));
    });
    ASSERT_TRUE(pass("e1"));
    EXPECT_EQ(last_finished_event()->at("duration_bucket"), c.duration) << c.value;
  }
}

// Three delays are placed and one may count: five minutes waiting for the lock, 60 s during the
// opening's update, and 1.5 s at the snapshot's pending count. Counting either of the first two
// would give gt_30s; leaving out the last would give lt_1s.
TEST_F(PassTest, TheDurationExcludesTheLockWaitAndTheOpenAndIncludesTheSnapshotRead) {
  sqlite::set_statement_hook([this](std::string_view sql) {
    if (sql.starts_with("UPDATE pending_queue SET task_title")) t.clock->advance_monotonic(std::chrono::seconds(60));
    // Matched by the full statement, since each match adds 1.5 s: one gives s1_3, but two would
    // make 3000 ms and give s3_10.
    if (sql == "SELECT COUNT(*) FROM pending_queue WHERE sync_status <> 'completed'") {
      t.clock->advance_monotonic(std::chrono::milliseconds(1500));
    }
  });
  std::optional<Result<SyncResult>> result;
  {
    // Taken before the runner starts, so the pass is certain to find the lock held.
    auto held = t.app.locks->sync_pass.lock();
    ASSERT_TRUE(held.has_value());
    std::thread runner([&] { result = pass("e1"); });
    // It does not matter whether the runner has reached the lock yet: either way these minutes
    // pass before it can get in.
    t.clock->advance_monotonic(std::chrono::minutes(5));
    // Must come before the join, or the runner would wait for the lock while this thread waits for
    // the runner.
    held.reset();
    runner.join();
  }
  ASSERT_TRUE(result && *result);
  EXPECT_EQ(last_finished_event()->at("duration_bucket"), "s1_3");
}

TEST_F(PassTest, TheFinishedEventCarriesTheCommandsTriggerAndEpoch) {
  t.google->add_task(EngineTestApp::google_task("g1", "L1", "One"));
  t.queue_update(*db, "L1", "g1", "One'");
  t.queue_update(*db, "L1", "g1", "One''");
  // The fake was never given this task, yet the change counts as dealt with: the result is success
  // and nothing stays pending.
  t.queue_update(*db, "L1", "g-vanished", "x");
  // The command reads the epoch from analytics itself, whereas run_sync_pass is handed it by its
  // caller.
  t.analytics->set_epoch("epoch-7");
  auto answer = sync_google_now(std::string("network_return"), sleeper, t.app);
  ASSERT_TRUE(answer.has_value());
  auto events = t.analytics->events_named("vrn_sync_finished");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].epoch, "epoch-7");
  EXPECT_EQ(events[0].surface, "background");
  // Three rows were queued, two of them for the same task, which falls in bucket 2_5.
  EXPECT_EQ(events[0].params, (json::Json{{"trigger", "network_return"}, {"result", "success"}, {"error_code", "none"},
                                          {"processed_bucket", "2_5"}, {"pending_bucket", "0"},
                                          {"duration_bucket", "lt_1s"}}));

  // Triggers are matched by exact case, so "Manual" is unknown. Unknown, empty and absent ones are
  // all reported as manual, which keeps free text out of the event.
  for (const std::optional<std::string>& trigger :
       {std::optional<std::string>("Manual"), std::optional<std::string>(""), std::optional<std::string>()}) {
    ASSERT_TRUE(sync_google_now(trigger, sleeper, t.app));
    EXPECT_EQ(t.analytics->events_named("vrn_sync_finished").back().params["trigger"], "manual");
  }
}

// Both answers name their tasks array's bytes, and an unchanged cache answers the same
// bytes in each (the rest of the snapshot may differ: a failed pass says offline): the
// shell hands the second over without them only when the bytes are equal.
TEST_F(PassTest, TheAnswersNameTheTasksTheyRepeat) {
  // The title imitates the end of one array and the start of another, so a span found by searching
  // the text would be wrong. The non-ASCII characters make byte and character offsets differ.
  t.google->add_task(EngineTestApp::google_task("g1", "L1", "One \"quoted\" ],\"tasks\":[ 任务"));
  t.google->add_task(EngineTestApp::google_task("g2", "L1", "Two"));
  // The successful pass goes first because it fills the cache that the failed one must answer
  // from.
  for (bool google_down : {false, true}) {
    SCOPED_TRACE(google_down ? "a failed pass" : "a pass that succeeds");
    if (google_down) t.google->fail_next("task_lists", FakeGooglePort::offline_failure("lists"));
    auto pass = sync_google_now(std::string("startup"), sleeper, t.app);
    ASSERT_TRUE(pass.has_value()) << pass.error();
    auto cached = sync_cached_snapshot(std::nullopt, t.app);
    ASSERT_TRUE(cached.has_value()) << cached.error();

    std::vector<std::string> tasks;
    for (const json::Text* answer : {&*pass, &*cached}) {
      ASSERT_TRUE(answer->reusable.has_value());
      const json::ReusableSpan& span = *answer->reusable;
      // Checked before the substr below, which would silently shorten a span reaching past the
      // end.
      ASSERT_LE(span.offset + span.length, answer->text.size());
      // The ordered parser keeps the keys in their written order; otherwise writing the array
      // again could not give the same bytes.
      auto whole = json::parse_ordered(answer->text);
      ASSERT_TRUE(whole.has_value());
      const json::OrderedJson* at = &*whole;
      for (const std::string& key : span.path) at = &at->at(key);
      ASSERT_EQ(at->size(), 2u);
      tasks.push_back(answer->text.substr(span.offset, span.length));
      // Ties the two descriptions together: the value found by following the path is the one the
      // offset and length cut out.
      EXPECT_EQ(json::write(*at), tasks.back());
    }
    // The paths differ because the pass nests its snapshot inside the answer, while the cached
    // answer is the snapshot itself.
    EXPECT_EQ(pass->reusable->path, (std::vector<std::string>{"snapshot", "tasks"}));
    EXPECT_EQ(cached->reusable->path, (std::vector<std::string>{"tasks"}));
    EXPECT_EQ(tasks[0], tasks[1]);
    EXPECT_NE(pass->text.find(google_down ? R"("offline":true)" : R"("offline":false)"), std::string::npos);
  }
}

// A page that shows one list asks for that list alone: the pass's answer then holds
// the same tasks as the cached snapshot of that list, and every list's counts.
TEST_F(PassTest, AnAnswerOfOneListHoldsItsTasksAndEveryListsCounts) {
  t.google->add_list("L2", "Work");
  t.google->add_task(EngineTestApp::google_task("a", "L1", "One"));
  auto open = EngineTestApp::google_task("b", "L2", "Two");
  // Explicit positions fix the order in which b and c must come back.
  open.position = "00000000000000000001";
  t.google->add_task(open);
  auto done = EngineTestApp::google_task("c", "L2", "Three");
  done.position = "00000000000000000002";
  done.status = "completed";
  done.completed = true;
  done.completed_at = "2026-01-02T03:04:05.000Z";
  t.google->add_task(done);
  auto pass = sync_google_now(std::string("manual"), sleeper, t.app, std::string("L2"));
  ASSERT_TRUE(pass.has_value()) << pass.error();
  auto cached = sync_cached_snapshot(std::string("L2"), t.app);
  ASSERT_TRUE(cached.has_value()) << cached.error();
  auto answer = json::parse(pass->text);
  ASSERT_TRUE(answer.has_value());
  const json::Json& snapshot = (*answer)["snapshot"];
  ASSERT_EQ((*answer)["status"], "ok");
  std::vector<std::string> ids;
  for (const auto& task : snapshot["tasks"]) ids.push_back(task["id"].get<std::string>());
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(snapshot["task_lists"].size(), 2u);
  // L1 is counted although its task is left out of the answer, so a page showing L2 can still give
  // totals for both.
  EXPECT_EQ(snapshot["task_counts"], *json::parse(R"({"L1":{"open":1,"completed":0},"L2":{"open":1,"completed":1}})"));
  EXPECT_EQ(*json::parse(cached->text), snapshot);
  EXPECT_EQ(pass->text.substr(pass->reusable->offset, pass->reusable->length),
            cached->text.substr(cached->reusable->offset, cached->reusable->length));
}

// The epoch is read as the command arrives. Analytics comes on at the pass's first Google call,
// too late for this pass to report itself.
TEST_F(PassTest, NoFinishedEventWhenAnalyticsWasOffAsTheCommandArrived) {
  t.google->set_before_call([this](const FakeGooglePort::Call&) { t.analytics->set_epoch("switched-on-meanwhile"); });
  auto answer = sync_google_now(std::nullopt, sleeper, t.app);
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(t.analytics->events_named("vrn_sync_finished").empty());
}

// Parks the first pass inside its list fetch, starts a second and checks that it reaches Google
// only after the first has finished.
TEST_F(PassTest, TwoPassesRunOneAfterTheOther) {
  std::mutex mutex;
  std::condition_variable changed;
  bool first_inside = false;
  bool release_first = false;
  std::atomic<int> inside{0};
  std::atomic<int> most_inside{0};
  t.google->set_before_call([&](const FakeGooglePort::Call& call) {
    if (call.operation == "task_lists") {
      // A pass counts as inside from its list fetch to its task fetch. With the one list L1 there
      // is one of each, so the count returns to zero between passes.
      const int now = ++inside;
      most_inside = std::max(most_inside.load(), now);
      std::unique_lock lock(mutex);
      if (!first_inside) {
        first_inside = true;
        changed.notify_all();
        // The wait gives up the mutex, so the test can set the flag. The second pass finds
        // first_inside already true and goes straight through.
        changed.wait(lock, [&] { return release_first; });
      }
    }
    if (call.operation == "tasks") --inside;
  });

  std::optional<Result<SyncResult>> first, second;
  std::thread a([&] { first = pass(); });
  {
    std::unique_lock lock(mutex);
    // The second thread must not start before the first is inside, or it might become the one that
    // is parked.
    changed.wait(lock, [&] { return first_inside; });
  }
  std::thread b([&] { second = pass(); });
  // Give the second pass every chance to overlap; it must wait for the lock instead.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(t.google->calls_of("task_lists").size(), 1u);
  {
    std::lock_guard lock(mutex);
    // Set under the mutex, so the change cannot slip between the waiter's check and its sleep and
    // lose the wake-up.
    release_first = true;
  }
  changed.notify_all();
  a.join();
  b.join();
  ASSERT_TRUE(first && *first && second && *second);
  // The waiting pass does its own fetch afterwards; it is not answered with the first one's
  // result.
  EXPECT_EQ(t.google->calls_of("task_lists").size(), 2u);
  EXPECT_EQ(most_inside.load(), 1);
}

// The lock is the application's: once broken it stays broken for that handle and
// its copies, and another handle in the same process passes as before.
TEST(SyncPassLock, ABrokenLockAnswersWithoutRunningOnlyForItsApplication) {
  EngineTestApp t;
  t.google->add_list("L1", "Inbox");
  // The copy shares its locks with t.app, so breaking the lock through one shows in the other.
  const AppHandle copy = t.app;
  try {
    auto held = copy.locks->sync_pass.lock();
    // The holder is destroyed while the exception unwinds, and that is what marks the lock as
    // broken.
    throw std::runtime_error("holder failed mid-pass");
  } catch (const std::runtime_error&) {
  }
  // Two attempts, because a refused pass must not repair the lock for the next.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto result = run_sync_pass(t.app, "manual", std::string("e1"), [](std::chrono::seconds) {});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Synchronization lock is unavailable");
  }
  // The lock is taken before anything is logged, so not even sync_started is written. A cache that
  // fails to open does get that far.
  EXPECT_FALSE(std::filesystem::exists(t.dir.path() / "pelmarinth-diagnostic.jsonl"));
  EXPECT_TRUE(t.google->calls().empty());
  EXPECT_TRUE(t.analytics->events().empty());

  EngineTestApp other;
  other.google->add_list("L1", "Inbox");
  auto passed = run_sync_pass(other.app, "manual", std::string("e1"), [](std::chrono::seconds) {});
  ASSERT_TRUE(passed.has_value()) << passed.error();
  EXPECT_FALSE(other.google->calls().empty());
  EXPECT_FALSE(other.app.locks->sync_pass.is_broken());
}

// A list fetch that throws (a fault in the client, an allocation that fails) fails its
// list and the pass, whether it ran on the pass's own thread or beside it; the lock is
// released and the next pass runs.
TEST(SyncPassLock, AListFetchThatThrowsFailsThePassAndReleasesTheLock) {
  // One worker keeps the fetches on the pass's own thread; six let them run on others, where an
  // uncaught exception would end the process.
  for (const std::size_t workers : {std::size_t{1}, std::size_t{6}}) {
    SCOPED_TRACE(workers);
    EngineTestApp t;
    for (int i = 1; i <= 6; ++i) t.google->add_list("L" + std::to_string(i), "List " + std::to_string(i));
    t.google->set_list_concurrency(workers);
    // Atomic because the hook may read it from several fetch threads at once.
    std::atomic<bool> throwing{true};
    t.google->set_before_call([&](const FakeGooglePort::Call& call) {
      if (throwing && call.operation == "tasks" && call.task_list_id == "L4") throw std::runtime_error("client fault");
    });
    auto failed = run_sync_pass(t.app, "manual", std::nullopt, [](std::chrono::seconds) {});
    ASSERT_TRUE(failed.has_value()) << failed.error();
    EXPECT_EQ(failed->status, "error");
    EXPECT_NE(failed->message.find("client fault"), std::string::npos) << failed->message;
    // The exception is turned into a result before it can unwind past the lock's holder, which
    // would break the lock for good.
    EXPECT_FALSE(t.app.locks->sync_pass.is_broken());

    throwing = false;
    auto passed = run_sync_pass(t.app, "manual", std::nullopt, [](std::chrono::seconds) {});
    ASSERT_TRUE(passed.has_value()) << passed.error();
    EXPECT_EQ(passed->status, "ok") << passed->message;
  }
}

// Every time the cache stores is read from the handle's clock, not the system's.
TEST(HandleClock, EveryStoredTimeIsTheHandlesClock) {
  EngineTestApp t;
  // The 999 ms show that stored seconds are cut off, not rounded: the cells hold 1234567890, where
  // rounding would give 1234567891.
  t.clock->set_unix_millis(1'234'567'890'999);
  t.google->add_list("L1", "Inbox");
  t.google->add_task(EngineTestApp::google_task("g1", "L1", "From Google"));
  ASSERT_TRUE(sync_set_app_setting_blocking(t.app, "k", std::string("v")));
  auto created = sync_create_task(CreateTaskInput{"L1", "Local", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                                  std::nullopt, "main", t.app);
  ASSERT_TRUE(created.has_value()) << created.error();
  auto passed = run_sync_pass(t.app, "manual", std::nullopt, [](std::chrono::seconds) {});
  ASSERT_TRUE(passed.has_value()) << passed.error();
  auto db = t.open();
  // The writes cover a setting, a queued create and a merge. group_concat joins the values of all
  // rows, so a second row or another time would change the text.
  const std::pair<const char*, const char*> cells[] = {
      {"SELECT updated_at FROM app_settings WHERE key = 'k'", "1234567890"},
      {"SELECT group_concat(created_at) FROM pending_queue", "1234567890"},
      {"SELECT COUNT(*) FROM tasks", "2"},
      {"SELECT COUNT(*) FROM tasks WHERE updated_at <> '1234567890'", "0"},
      {"SELECT group_concat(updated_at) FROM task_lists", "1234567890"},
  };
  for (const auto& [sql, expected] : cells) EXPECT_EQ(t.cell(db, sql), expected) << sql;
}

}  // namespace
}  // namespace vornu::sync_engine
