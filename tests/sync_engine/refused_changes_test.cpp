// Changes Google refuses, tasks it no longer has, and what happens to the rest of
// the queue and the cache around them.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "engine_test_app.h"
#include "sync_engine/local_id_map.h"
#include "sync_engine/queue_flush.h"
#include "sync_engine/sync_pass.h"
#include "sync_engine/task_cache.h"

namespace vornu::sync_engine {
namespace {

using testing::EngineTestApp;
using testing::FakeGooglePort;

using testing::snapshot_of;

using testing::kLocalA;
using testing::kLocalB;
using testing::kLocalC;

class RefusedChanges : public ::testing::Test {
 protected:
  void SetUp() override {
    t.google->add_list("L1", "Inbox");
    db.emplace(t.open());
  }

  FlushOutcome flush() {
    auto outcome = flush_pending_queue(t.app, *db, *t.google, std::numeric_limits<std::int64_t>::max(), processed,
                                       sleeper);
    EXPECT_TRUE(outcome.has_value()) << (outcome ? "" : outcome.error().text);
    return outcome ? *outcome : FlushOutcome{};
  }

  std::string status(std::int64_t id) {
    return t.cell(*db, "SELECT sync_status || '/' || attempt_count FROM pending_queue WHERE id = " + std::to_string(id));
  }
  std::string cached_parent(const std::string& id) {
    return t.cell(*db, "SELECT COALESCE(parent, '-') FROM tasks WHERE id = '" + id + "'");
  }

  EngineTestApp t;
  std::optional<sqlite::Database> db;
  std::uint64_t processed = 0;
  std::vector<int> pauses;
  Sleeper sleeper = [this](std::chrono::seconds pause) { pauses.push_back(static_cast<int>(pause.count())); };
};

// Without the mend the 400 was tried four times and ended the flush: C never reached Google.
TEST_F(RefusedChanges, ARefusedCreateHoldsBackOnlyItsOwnTaskAndEndsWithItsDelete) {
  t.queue_create(*db, kLocalA, "L1", "Refused");
  t.queue_update(*db, "L1", kLocalA, "Refused, edited");
  t.queue_create(*db, kLocalB, "L1", "Child of the refused", std::string(kLocalA));
  t.queue_create(*db, kLocalC, "L1", "Independent");
  const GoogleFailure refused = FakeGooglePort::http_failure(testing::kCreateLabel, 400, "invalid");
  t.google->fail_next("create_task", refused);

  const FlushOutcome first = flush();
  ASSERT_TRUE(first.refused.has_value());
  EXPECT_EQ(*first.refused, refused);
  EXPECT_TRUE(pauses.empty()) << "a 400 is final at the first attempt";
  EXPECT_EQ(status(1), "failed/1");
  EXPECT_EQ(status(2), "waiting/0");
  EXPECT_EQ(status(3), "waiting/0");
  EXPECT_EQ(status(4), "completed/1");
  EXPECT_EQ(t.google->calls_of("create_task").size(), 2u);
  EXPECT_EQ(t.cell(*db, "SELECT last_error FROM pending_queue WHERE id = 1"), refused.text);
  EXPECT_EQ(t.cell(*db, "SELECT title FROM tasks WHERE id = '" + std::string(kLocalA) + "'"), "Refused");

  // The user gives up and deletes the task and its subtask: the refused create, its
  // rows and the subtask's create (its parent is deleted) complete without a call.
  t.queue_delete(*db, "L1", kLocalA);
  t.queue_delete(*db, "L1", kLocalB);
  const FlushOutcome second = flush();
  EXPECT_FALSE(second.refused.has_value());
  for (int id = 1; id <= 6; ++id) EXPECT_EQ(status(id).substr(0, 9), "completed") << id;
  EXPECT_EQ(t.google->calls_of("create_task").size(), 2u);
  EXPECT_TRUE(t.google->calls_of("update_task").empty());
  EXPECT_TRUE(t.google->calls_of("delete_task").empty());
}

// Without the mend the pass stopped before the download: nothing made elsewhere arrived.
TEST_F(RefusedChanges, APassWithARefusedRowStillDownloadsAndReportsPartial) {
  t.google->add_task(EngineTestApp::google_task("elsewhere", "L1", "Made on the phone"));
  t.queue_create(*db, kLocalA, "L1", "Refused");
  const GoogleFailure refused = FakeGooglePort::http_failure(testing::kCreateLabel, 400);
  t.google->fail_next("create_task", refused);

  auto result = run_sync_pass(t.app, "manual", std::nullopt, sleeper);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->status, "error");
  EXPECT_EQ(result->message, "同步失败：" + refused.text);
  EXPECT_EQ(result->summary.result, "partial");
  std::vector<std::string> ids;
  const json::Json snapshot = snapshot_of(*result);
  for (const auto& task : snapshot["tasks"]) ids.push_back(task["id"].get<std::string>());
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"elsewhere", kLocalA}));
  EXPECT_TRUE(snapshot["last_synced_at"].is_string());
}

// Without the mend the write-back of the parent deleted the waiting subtask.
TEST_F(RefusedChanges, ASubtaskMadeOfflineStaysUnderItsParentsGoogleId) {
  t.queue_create(*db, kLocalA, "L1", "Parent");
  t.queue_create(*db, kLocalB, "L1", "Child", std::string(kLocalA));
  t.google->set_before_call([this](const FakeGooglePort::Call& call) {
    if (call.operation == "create_task" && call.title == "Child") {
      t.google->fail_next("create_task", FakeGooglePort::http_failure(testing::kCreateLabel, 409));
    }
  });
  EXPECT_TRUE(flush().refused.has_value());
  const std::string parent_id = LocalIdMap::load(*db)->resolve(kLocalA);
  ASSERT_NE(parent_id, kLocalA);
  EXPECT_EQ(cached_parent(kLocalB), parent_id);
  EXPECT_EQ(cached_parent(parent_id), "-");
}

// Without the mend the create's write-back brought the deleted task back into the cache.
TEST_F(RefusedChanges, ATaskCreatedThenDeletedIsNotWrittenBackByItsCreate) {
  t.queue_create(*db, kLocalA, "L1", "Short-lived");
  t.queue_delete(*db, "L1", kLocalA);
  t.exec(*db, "DELETE FROM tasks");  // the local delete took it out of the cache
  // The process ended while the create was on the wire: it may have reached Google.
  t.exec(*db, "UPDATE pending_queue SET sync_status = 'syncing' WHERE id = 1");
  t.google->fail_next("delete_task", FakeGooglePort::offline_failure(testing::kDeleteLabel), 4);
  flush();
  EXPECT_EQ(status(1), "completed/1");
  EXPECT_EQ(status(2), "failed/4");
  EXPECT_EQ(t.cell(*db, "SELECT COUNT(*) FROM tasks"), "0");
}

// Without the mend the 403 counted as forbidden (final) and the 502 page quoting
// "HTTP 404" as a vanished task: the edit was dropped.
TEST_F(RefusedChanges, RateLimitsAndErrorPagesAreRetriedAfterGooglesPause) {
  t.google->add_task(EngineTestApp::google_task("g1", "L1", "Old"));
  t.queue_update(*db, "L1", "g1", "New");
  GoogleFailure limited = FakeGooglePort::http_failure(testing::kReadLabel, 403, "userRateLimitExceeded");
  limited.retry_after_seconds = 3;
  GoogleFailure too_long = FakeGooglePort::http_failure(testing::kReadLabel, 429, "rateLimitExceeded");
  too_long.retry_after_seconds = 3600;  // beyond the cap: the fixed pause
  t.google->fail_next("update_task", limited);
  t.google->fail_next("update_task", FakeGooglePort::http_failure(testing::kReadLabel, 502) + "<h1>HTTP 404</h1>");
  t.google->fail_next("update_task", too_long);
  EXPECT_FALSE(flush().refused.has_value());
  EXPECT_EQ(pauses, (std::vector<int>{3, 2, 4}));
  EXPECT_EQ(status(1), "completed/4");
  EXPECT_EQ(t.google->task("g1")->title, "New");
}

// Without the mend a change that Google could not take was reported as a success.
TEST_F(RefusedChanges, AChangeToAVanishedTaskCompletesWithoutACloudResult) {
  t.queue_update(*db, "L1", "gone", "Edited");
  save_queue_analytics_context(*db, MutationAnalytics{std::string("epoch-1"), "main_button", "task", "main"});
  t.queue_delete(*db, "L1", "gone-too");
  save_queue_analytics_context(*db, MutationAnalytics{std::string("epoch-1"), "main_button", "task", "main"});
  EXPECT_FALSE(flush().refused.has_value());
  EXPECT_EQ(status(1), "completed/1");
  EXPECT_EQ(status(2), "completed/1");
  EXPECT_TRUE(t.analytics->events_named("vrn_task_cloud_result").empty());
}

}  // namespace
}  // namespace vornu::sync_engine
