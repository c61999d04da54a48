#include "sync_engine/snapshot_merge.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine_test_app.h"
#include "sync_engine/task_cache.h"

namespace vornu::sync_engine {
namespace {

using testing::EngineTestApp;

constexpr const char* kLocal = "local-AAAAAAAAAAAAAAAA";

class MergeTest : public ::testing::Test {
 protected:
  void SetUp() override { db.emplace(t.open()); }

  void cache(const TaskRecord& task) { ASSERT_TRUE(upsert_cached_task(*db, *t.clock, task).has_value()); }

  std::vector<std::string> cached_ids() {
    auto tasks = load_cached_tasks(*db);
    EXPECT_TRUE(tasks.has_value());
    std::vector<std::string> ids;
    if (tasks) {
      for (const auto& task : *tasks) ids.push_back(task.id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  // Read with SQL alone, so that an unreadable row does not hide the others.
  std::string cached_ids_unchecked() {
    return t.cell(*db, "SELECT group_concat(id, ',') FROM (SELECT id FROM tasks ORDER BY id)");
  }

  std::string lists_text() {
    return t.cell(*db, "SELECT group_concat(id || '=' || title, ',') FROM (SELECT id, title FROM task_lists ORDER BY id)");
  }

  EngineTestApp t;
  std::optional<sqlite::Database> db;
};

TEST_F(MergeTest, ReplacesListsWritesGooglesTasksAndKeepsLocalAndProtectedOnes) {
  ASSERT_TRUE(upsert_cached_task_list(*db, *t.clock, {"OLD", "Gone list"}));
  cache(EngineTestApp::google_task("stale", "L1", "Deleted on Google"));
  cache(EngineTestApp::google_task("edited", "L1", "Edited offline"));
  cache(EngineTestApp::google_task(kLocal, "L1", "Not sent yet"));
  cache(EngineTestApp::google_task("done-row", "L1", "Completed row protects nothing"));
  t.queue_update(*db, "L1", "edited", "Edited offline");
  t.queue_update(*db, "L1", "done-row", "x");
  t.exec(*db, "UPDATE pending_queue SET sync_status = 'completed' WHERE task_id = 'done-row'");
  t.queue_delete(*db, "L1", "deleted-offline");  // protects Google's copy from returning

  const std::vector<TaskListRecord> lists{{"L1", "First"}, {"L2", "Other"}, {"L1", "Second"}};
  const std::vector<TaskRecord> tasks{EngineTestApp::google_task("edited", "L1", "Google's older title"),
                                      EngineTestApp::google_task("deleted-offline", "L1", "Back?"),
                                      EngineTestApp::google_task("new", "L2", "From another device")};
  ASSERT_TRUE(apply_remote_snapshot(*db, *t.clock, lists, tasks));

  EXPECT_EQ(lists_text(), "L1=Second,L2=Other");
  EXPECT_EQ(t.cell(*db, "SELECT COUNT(*) FROM task_lists WHERE updated_at <> last_synced_at"), "0");
  EXPECT_EQ(cached_ids(), (std::vector<std::string>{"edited", kLocal, "new"}));
  EXPECT_EQ(t.cell(*db, "SELECT title FROM tasks WHERE id = 'edited'"), "Edited offline");
}

TEST_F(MergeTest, EmptyInputsEmptyTheListsAndRemoveEveryUnprotectedTask) {
  ASSERT_TRUE(upsert_cached_task_list(*db, *t.clock, {"L1", "Inbox"}));
  cache(EngineTestApp::google_task("g1", "L1", "a"));
  cache(EngineTestApp::google_task(kLocal, "L1", "b"));
  ASSERT_TRUE(apply_remote_snapshot(*db, *t.clock, {}, {}));
  EXPECT_EQ(lists_text(), "NULL");
  EXPECT_EQ(cached_ids(), (std::vector<std::string>{kLocal}));
}

// Far more stored rows than the download holds: all of them are read and judged.
TEST_F(MergeTest, ASmallDownloadOverALargeCacheRemovesEveryStaleRow) {
  for (int i = 0; i < 300; ++i) {
    TaskRecord row = EngineTestApp::google_task("g" + std::to_string(i), "L1", "Row " + std::to_string(i));
    row.position = std::to_string(100000 + i);  // each its own place in the order
    cache(row);
  }
  TaskRecord kept = EngineTestApp::google_task("g7", "L1", "Row 7");
  kept.position = "100007";
  const std::vector<TaskRecord> tasks{kept, EngineTestApp::google_task("new", "L1", "New")};
  ASSERT_TRUE(apply_remote_snapshot(*db, *t.clock, {{"L1", "Inbox"}}, tasks));
  EXPECT_EQ(cached_ids(), (std::vector<std::string>{"g7", "new"}));
}

TEST_F(MergeTest, AStaleTasksSubtasksAreJudgedOnTheirOwn) {
  cache(EngineTestApp::google_task("parent", "L1", "Deleted on Google"));
  cache(EngineTestApp::google_task(kLocal, "L1", "Local subtask", "parent"));
  cache(EngineTestApp::google_task("protected-child", "L1", "Edited offline", "parent"));
  cache(EngineTestApp::google_task("remote-child", "L1", "Still on Google", "parent"));
  cache(EngineTestApp::google_task("stale-child", "L1", "Gone too", "parent"));
  cache(EngineTestApp::google_task("stale-grandchild", "L1", "Gone too", "protected-child"));
  t.queue_update(*db, "L1", "protected-child", "Edited offline");

  ASSERT_TRUE(apply_remote_snapshot(*db, *t.clock, {{"L1", "Inbox"}},
                                    {EngineTestApp::google_task("remote-child", "L1", "Still on Google", "parent")}));
  EXPECT_EQ(cached_ids(), (std::vector<std::string>{kLocal, "protected-child", "remote-child"}));
}

TEST_F(MergeTest, AFailureLeavesTheCacheAsItWas) {
  ASSERT_TRUE(upsert_cached_task_list(*db, *t.clock, {"L1", "Inbox"}));
  cache(EngineTestApp::google_task("g1", "L1", "Cached"));
  const auto lists_before = lists_text();

  struct Case {
    const char* name;
    const char* setup;
    const char* teardown;
  };
  const Case cases[] = {
      {"unreadable cached row",
       "INSERT INTO tasks (id, task_list_id, title, status, completed, raw_json, updated_at) "
       "VALUES ('bad', 'L1', 'Bad', 'needsAction', 'yes', '{}', '1')",
       "DELETE FROM tasks WHERE id = 'bad'"},
      {"refused task write",
       "CREATE TEMP TRIGGER refuse BEFORE INSERT ON tasks BEGIN SELECT RAISE(ABORT, 'refused'); END",
       "DROP TRIGGER refuse"},
  };
  for (const Case& c : cases) {
    t.exec(*db, c.setup);
    const auto ids_before = cached_ids_unchecked();
    auto merged = apply_remote_snapshot(*db, *t.clock, {{"L9", "New"}}, {EngineTestApp::google_task("g9", "L9", "New")});
    EXPECT_FALSE(merged.has_value()) << c.name;
    EXPECT_EQ(lists_text(), lists_before) << c.name;
    EXPECT_EQ(cached_ids_unchecked(), ids_before) << c.name;
    EXPECT_EQ(t.cell(*db, "SELECT title FROM tasks WHERE id = 'g1'"), "Cached") << c.name;
    t.exec(*db, c.teardown);
  }
}

}  // namespace
}  // namespace vornu::sync_engine
