/*
 * Checks how single records enter, leave and come back from the task cache, and the exact JSON of
 * the snapshot built from it. Records are written with the upsert functions and read back through
 * the loaders or plain SQL on the same database. Completed tasks pass a guard on the way in: one
 * finished at or before the archivePurgedBefore cutoff is not stored, and its cached row goes.
 * Each case or test has its own Testbed, so no cutoff or row carries over.
 */
#include "sync_engine/task_cache.h"

#include <gtest/gtest.h>

#include "common/text.h"
#include "engine_testbed.h"
#include "sync_engine/cache_database.h"
#include "sync_engine/records.h"

namespace vornu::engine_tests {
namespace {

using sync_engine::TaskListRecord;
using sync_engine::TaskRecord;

// Builds the smallest open task. The optional fields stay unset, so a test shows just the values
// it depends on.
TaskRecord task(std::string id, std::string list = "L") {
  TaskRecord t;
  t.id = std::move(id);
  t.task_list_id = std::move(list);
  t.title = "T";
  t.status = "needsAction";
  return t;
}

// Sets the status text and the flag together, as a finished task has both; the time may still be
// absent.
TaskRecord completed_task(std::string id, std::optional<std::string> completed_at) {
  TaskRecord t = task(std::move(id));
  t.status = "completed";
  t.completed = true;
  t.completed_at = std::move(completed_at);
  return t;
}

// cutoff is the raw text stored in the database, and nullopt means that no such row exists.
// written tells whether the task is cached afterwards.
struct GuardCase {
  const char* name;
  std::optional<std::string> cutoff;
  bool completed;
  std::optional<std::string> completed_at;
  bool written;
};

TEST(ArchiveGuard, WritesOrRefusesByTheStoredCutoff) {
  // A write is refused when the task is completed, both times can be read and completion <=
  // cutoff: 100 against 100 is refused, 100 against 99 is written. 2023-11-14T22:13:20Z is second
  // 1700000000. A time before 1970 counts as 0, so it falls under cutoff 17. A number too big for
  // a signed 64-bit integer becomes 9223372036854775807, which is below the unsigned maximum but
  // above 9223372036854775806. A cutoff that cannot be read turns the guard off.
  const GuardCase cases[] = {
      {"equal to the cutoff", "100", true, "100", false},
      {"one second after the cutoff", "99", true, "100", true},
      {"RFC 3339 at the cutoff", "1700000000", true, "2023-11-14T22:13:20.000Z", false},
      {"RFC 3339 one second after", "1699999999", true, "2023-11-14T22:13:20.000Z", true},
      {"empty completion counts as 0", "0", true, "", false},
      {"unparsable completion", "99999999999", true, "not a date", true},
      {"plus sign cutoff, at", "+17", true, "17", false},
      {"plus sign cutoff, after", "+17", true, "18", true},
      {"negative cutoff disables", "-5", true, "0", true},
      {"lone plus disables", "+", true, "0", true},
      {"trailing letter disables", "12a", true, "0", true},
      {"no cutoff stored", std::nullopt, true, "0", true},
      {"no completion time", "100", true, std::nullopt, true},
      {"open task whatever its time", "100", false, "1", true},
      {"before 1970 counts as 0", "0", true, "1969-12-31T23:59:59Z", false},
      {"before 1970 under a later cutoff", "+17", true, "1960-01-01T00:00:00Z", false},
      {"beyond i64 saturates, u64 max cutoff", "18446744073709551615", true, "99999999999999999999", false},
      {"beyond i64 saturates, below max", "9223372036854775806", true, "99999999999999999999", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Testbed bed;
    auto db = bed.open();
    if (c.cutoff) ASSERT_TRUE(sync_engine::write_sync_meta(db, "archivePurgedBefore", *c.cutoff).has_value());
    // An earlier open version of the task is cached: a refused write removes it.
    ASSERT_TRUE(sync_engine::upsert_cached_task(db, *bed.clock, task("t1")).has_value());
    TaskRecord record = task("t1");
    record.completed = c.completed;
    record.status = c.completed ? "completed" : "needsAction";
    record.completed_at = c.completed_at;
    auto done = sync_engine::upsert_cached_task(db, *bed.clock, record);
    // A refusal is not an error: the upsert reports success, and just the missing row tells the
    // two outcomes apart.
    ASSERT_TRUE(done.has_value()) << done.error();
    auto cached = sync_engine::load_cached_task(db, "t1");
    // Two layers: the outer one says that the read worked, the inner one whether the row exists.
    ASSERT_TRUE(cached.has_value());
    if (c.written) {
      ASSERT_TRUE(cached->has_value());
      EXPECT_EQ(**cached, record);
    } else {
      EXPECT_FALSE(cached->has_value());
    }
  }
}

// The refused parent is removed by its own id. Using the ordinary delete there would also drop the
// open child, which was cached a moment earlier.
TEST(ArchiveGuard, RemovesOnlyTheRefusedRowSoAnOpenSubtaskStays) {
  Testbed bed;
  auto db = bed.open();
  ASSERT_TRUE(sync_engine::write_sync_meta(db, "archivePurgedBefore", "1000").has_value());
  // Google lists the open subtask before its old completed parent.
  TaskRecord child = task("child");
  child.parent = "parent";
  ASSERT_TRUE(sync_engine::upsert_cached_task(db, *bed.clock, child).has_value());
  // Completion 10 lies under the cutoff 1000, so this write is refused.
  ASSERT_TRUE(sync_engine::upsert_cached_task(db, *bed.clock, completed_task("parent", "10")).has_value());
  EXPECT_EQ(bed.rows("SELECT id FROM tasks"), std::vector<std::string>{"child"});
  // The plain delete still takes the direct children along.
  ASSERT_TRUE(sync_engine::delete_cached_task(db, "parent").has_value());
  EXPECT_TRUE(bed.rows("SELECT id FROM tasks").empty());
}

TEST(TaskCache, RowsAndUpserts) {
  Testbed bed;
  auto db = bed.open();
  TaskRecord t = task("a", "L1");
  // An empty note must stay an empty string in the JSON and not turn into null.
  t.notes = "";
  ASSERT_TRUE(sync_engine::upsert_cached_task(db, *bed.clock, t).has_value());
  // raw_json is the record's JSON; both times are the write's.
  EXPECT_EQ(bed.cell("SELECT raw_json FROM tasks"),
            R"({"id":"a","task_list_id":"L1","title":"T","notes":"","due":null,"status":"needsAction",)"
            R"("parent":null,"position":null,"completed":false,"completed_at":null})");
  // SQLite evaluates the comparison to 1 when both times are equal and begin with a digit.
  EXPECT_EQ(bed.cell("SELECT updated_at = last_synced_at AND updated_at GLOB '[0-9]*' FROM tasks"), "1");
  // The same id under another list moves the row.
  t.task_list_id = "L2";
  // Rows are keyed by the task id alone; a key that included the list would leave a|L1 behind as a
  // duplicate.
  ASSERT_TRUE(sync_engine::upsert_cached_task(db, *bed.clock, t).has_value());
  EXPECT_EQ(bed.rows("SELECT id, task_list_id FROM tasks"), std::vector<std::string>{"a|L2"});
  // A completed column holding 2 reads as false; text there fails the read.
  bed.exec("UPDATE tasks SET completed = 2");
  EXPECT_FALSE((*sync_engine::load_cached_task(db, "a"))->completed);
  bed.exec("UPDATE tasks SET completed = 'yes'");
  // One unreadable row fails the whole load, so callers never take a partial list for the full
  // cache. The message names the column.
  auto broken = sync_engine::load_cached_tasks(db);
  ASSERT_FALSE(broken.has_value());
  EXPECT_NE(broken.error().find("completed"), std::string::npos) << broken.error();
  // A missing id is an empty value and not an error.
  EXPECT_EQ(*sync_engine::load_cached_task(db, "missing"), std::nullopt);
}

TEST(CachedSnapshot, EmptyCacheJson) {
  Testbed bed;
  // The snapshot opens the database through the app handle, so it works though the test has opened
  // none itself.
  auto snapshot = sync_engine::load_cached_snapshot(bed.app);
  ASSERT_TRUE(snapshot.has_value());
  // A cache that was never synced gives null for the time but empty arrays for lists and tasks.
  EXPECT_EQ(sync_engine::serialize_cached_snapshot(*snapshot),
            R"({"task_lists":[],"tasks":[],"last_synced_at":null,"pending_count":0,"offline":false})");
}

TEST(CachedSnapshot, SmallSnapshotJsonAndOrder) {
  Testbed bed;
  {
    auto db = bed.open();
    // Inserted out of order on purpose. The snapshot gives 1st, Alpha, beta, Éclair: the accented
    // letter is not folded to e, and its bytes sort after ASCII.
    for (const auto& [id, title] : std::vector<std::pair<std::string, std::string>>{
             {"l1", "beta"}, {"l2", "Éclair"}, {"l3", "Alpha"}, {"l4", "1st"}}) {
      ASSERT_TRUE(sync_engine::upsert_cached_task_list(db, *bed.clock, TaskListRecord{id, title}).has_value());
    }
    // The child b is written before its parent a. Tasks sort by list id, then position with unset
    // ones first, which gives c (L0), then u, a and b (L1); the parent link plays no part.
    TaskRecord b = task("b", "L1");
    b.position = "0002";
    b.parent = "a";
    TaskRecord a = task("a", "L1");
    a.position = "0001";
    a.due = "2024-05-01";
    TaskRecord unpositioned = task("u", "L1");
    // Neither L0 nor L1 is a cached list id, as the lists use a lower-case l, and the tasks are
    // still returned.
    TaskRecord other = completed_task("c", "1700000000");
    other.task_list_id = "L0";
    for (const auto& t : {b, a, unpositioned, other}) ASSERT_TRUE(sync_engine::upsert_cached_task(db, *bed.clock, t).has_value());
    ASSERT_TRUE(sync_engine::write_last_synced_at(db, "1700000001").has_value());
  }
  // One row for each status: waiting, syncing and failed count as pending and completed does not,
  // hence 3.
  bed.exec("INSERT INTO pending_queue (operation, task_list_id, payload_json, created_at, sync_status) VALUES "
           "('x','L','null','1','waiting'), ('x','L','null','1','syncing'), ('x','L','null','1','failed'), "
           "('x','L','null','1','completed')");
  auto snapshot = sync_engine::load_cached_snapshot(bed.app);
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
  EXPECT_EQ(sync_engine::serialize_cached_snapshot(*snapshot),
            R"({"task_lists":[{"id":"l4","title":"1st"},{"id":"l3","title":"Alpha"},{"id":"l1","title":"beta"},)"
            R"({"id":"l2","title":"Éclair"}],"tasks":[)"
            R"({"id":"c","task_list_id":"L0","title":"T","notes":null,"due":null,"status":"completed","parent":null,)"
            R"("position":null,"completed":true,"completed_at":"1700000000"},)"
            R"({"id":"u","task_list_id":"L1","title":"T","notes":null,"due":null,"status":"needsAction",)"
            R"("parent":null,"position":null,"completed":false,"completed_at":null},)"
            R"({"id":"a","task_list_id":"L1","title":"T","notes":null,"due":"2024-05-01","status":"needsAction",)"
            R"("parent":null,"position":"0001","completed":false,"completed_at":null},)"
            R"({"id":"b","task_list_id":"L1","title":"T","notes":null,"due":null,"status":"needsAction",)"
            R"("parent":"a","position":"0002","completed":false,"completed_at":null}],)"
            R"("last_synced_at":"1700000001","pending_count":3,"offline":false})");
}

TEST(CachedSnapshot, ListTitlesFoldOnlyAsciiCase) {
  Testbed bed;
  {
    auto db = bed.open();
    for (const auto& [id, title] : std::vector<std::pair<std::string, std::string>>{
             {"1", "beta"}, {"2", "Alpha"}, {"3", "alpha"}}) {
      ASSERT_TRUE(sync_engine::upsert_cached_task_list(db, *bed.clock, TaskListRecord{id, title}).has_value());
    }
  }
  auto snapshot = sync_engine::load_cached_snapshot(bed.app);
  ASSERT_TRUE(snapshot.has_value());
  ASSERT_EQ(snapshot->task_lists.size(), 3u);
  // Alpha and alpha are equal once case is folded, so their order is left open; lowering both
  // titles lets either one come first.
  EXPECT_EQ(text::ascii_lower(snapshot->task_lists[0].title), "alpha");
  EXPECT_EQ(text::ascii_lower(snapshot->task_lists[1].title), "alpha");
  EXPECT_EQ(snapshot->task_lists[2].title, "beta");
}

}  // namespace
}  // namespace vornu::engine_tests
