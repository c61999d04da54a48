// A merge leaves a row that already holds Google's record as it is, write times
// included, unless another task shares its list and position (the write time then
// breaks the tie in the snapshot's order): the cache and the snapshot text must be
// what rewriting every row gives, apart from the two write-time columns.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "account_generator.h"
#include "engine_testbed.h"
#include "sync_engine/snapshot_merge.h"
#include "sync_engine/task_cache.h"

namespace vornu::engine_tests {
namespace {

using sync_engine::TaskRecord;

constexpr const char* kContentColumns =
    "SELECT id, task_list_id, title, notes, due, status, parent, position, completed, completed_at, raw_json "
    "FROM tasks ORDER BY id";

std::string snapshot_text(sqlite::Database& db) {
  auto text = sync_engine::cache_snapshot_text(db, false);
  EXPECT_TRUE(text.has_value()) << text.error();
  return text ? *text : std::string();
}

// As if an earlier merge had written every row: their write time is "1".
void age_every_row(Testbed& bed) { bed.exec("UPDATE tasks SET updated_at = '1', last_synced_at = '1'"); }

TEST(MergeWrites, ARemergeWritesOnlyTheChangedRowsAndGivesTheSameCache) {
  const bench::Account account = bench::generate_account({.lists = 3, .tasks_per_list = 60, .seed = 5});
  bench::Account changed = account;
  bench::change_share(changed, 0.1, 9);
  // Google dropped one task and added one.
  changed.tasks.erase(changed.tasks.begin() + 3);
  TaskRecord added = changed.tasks.front();
  added.id = "added-on-google";
  added.position = "99999999999999999999";
  changed.tasks.push_back(added);
  std::map<std::string, TaskRecord> before;
  for (const auto& task : account.tasks) before[task.id] = task;
  std::size_t written = 0;  // changed or new
  std::vector<std::string> unchanged;
  for (const auto& task : changed.tasks) {
    const bool differs = !before.contains(task.id) || before[task.id] != task;
    written += differs;
    if (!differs) unchanged.push_back(task.id);
  }
  ASSERT_GT(written, 1u);
  ASSERT_GT(unchanged.size(), 11u);

  Testbed remerged;
  auto db = remerged.open();
  ASSERT_TRUE(sync_engine::apply_remote_snapshot(db, *remerged.clock, account.lists, account.tasks).has_value());
  age_every_row(remerged);
  // Rows that differ from Google's record in one column only, the stored record text
  // included, are written again too.
  for (const std::string column :
       {"raw_json = '{}'", "raw_json = x'7b7d'", "title = title || ' (stale)'", "position = NULL",
        "task_list_id = task_list_id || 'x'", "notes = COALESCE(notes, '') || 'x'", "due = COALESCE(due, '') || 'x'",
        "status = status || 'x'", "parent = COALESCE(parent, '') || 'x'", "completed = 1 - completed",
        "completed_at = COALESCE(completed_at, '') || 'x'"}) {
    remerged.exec("UPDATE tasks SET " + column + " WHERE id = '" + unchanged.back() + "'");
    unchanged.pop_back();
    ++written;
  }
  ASSERT_TRUE(sync_engine::apply_remote_snapshot(db, *remerged.clock, changed.lists, changed.tasks).has_value());

  Testbed fresh;
  auto fresh_db = fresh.open();
  ASSERT_TRUE(sync_engine::apply_remote_snapshot(fresh_db, *fresh.clock, changed.lists, changed.tasks).has_value());

  EXPECT_EQ(remerged.rows(kContentColumns), fresh.rows(kContentColumns));
  EXPECT_EQ(snapshot_text(db), snapshot_text(fresh_db));
  EXPECT_EQ(remerged.cell("SELECT COUNT(*) FROM tasks WHERE updated_at <> '1'"), std::to_string(written));
  EXPECT_EQ(remerged.cell("SELECT COUNT(*) FROM tasks WHERE updated_at <> last_synced_at"), "0");
}

// A row is left as it is only when its stored record text is byte for byte the record's:
// a text holding the same values escaped otherwise, or one byte more or less, is written
// again, while texts that the writer escapes or replaces still match themselves.
TEST(MergeWrites, AStoredRecordTextMatchesOnlyByteForByte) {
  std::string controls;
  for (char c = 1; c < 0x20; ++c) controls += c;
  auto google_task = [](std::string id, std::string title, std::optional<std::string> notes) {
    TaskRecord t;
    t.id = std::move(id);
    t.task_list_id = "L";
    t.title = std::move(title);
    t.notes = std::move(notes);
    t.status = "needsAction";
    t.position = "0000000000000000000" + t.id;
    return t;
  };
  const std::vector<TaskRecord> tasks = {
      google_task("1", "quote \" back\\ tab\t", controls + "\x7F"),
      google_task("2", "任务 😀 \u2028", std::nullopt),
      google_task("3", "bad \xC3 end \xED\xA0\x80", "\xFF"),
      google_task("4", "plain", "notes of everyday length"),
  };
  const std::vector<std::pair<std::string, int>> stored_texts = {
      {"raw_json", 0},
      {"raw_json || ' '", 4},
      {"substr(raw_json, 1, length(raw_json) - 1)", 4},
      {"replace(raw_json, '\\\"', '\\u0022')", 1},
      {"replace(raw_json, '\\t', '\\u0009')", 1},
      {"replace(raw_json, '😀', '\\ud83d\\ude00')", 1},
  };
  for (const auto& [stored_text, rewritten] : stored_texts) {
    SCOPED_TRACE(stored_text);
    Testbed remerged;
    auto db = remerged.open();
    ASSERT_TRUE(sync_engine::apply_remote_snapshot(db, *remerged.clock, {{"L", "List"}}, tasks).has_value());
    age_every_row(remerged);
    remerged.exec("UPDATE tasks SET raw_json = " + stored_text);
    ASSERT_TRUE(sync_engine::apply_remote_snapshot(db, *remerged.clock, {{"L", "List"}}, tasks).has_value());
    EXPECT_EQ(remerged.cell("SELECT COUNT(*) FROM tasks WHERE updated_at <> '1'"), std::to_string(rewritten));

    Testbed fresh;
    auto fresh_db = fresh.open();
    ASSERT_TRUE(sync_engine::apply_remote_snapshot(fresh_db, *fresh.clock, {{"L", "List"}}, tasks).has_value());
    EXPECT_EQ(remerged.rows(kContentColumns), fresh.rows(kContentColumns));
  }
}

// The stored rows are read in the order they were first written, which is most often
// the download's; a download in another order, or one that repeats an id (the last
// record wins, as when every record is written), must give the same cache too.
TEST(MergeWrites, ADownloadInAnotherOrderOrRepeatingAnIdGivesWhatAFreshMergeGives) {
  const bench::Account account = bench::generate_account({.lists = 2, .tasks_per_list = 40, .seed = 11});
  auto repeated = [](std::vector<TaskRecord> tasks, std::size_t from, std::size_t at) {
    TaskRecord again = tasks[from];
    again.title += " (again)";
    tasks.insert(tasks.begin() + static_cast<std::ptrdiff_t>(at), std::move(again));
    return tasks;
  };
  std::vector<TaskRecord> reversed(account.tasks.rbegin(), account.tasks.rend());
  std::vector<TaskRecord> rotated = account.tasks;
  std::rotate(rotated.begin(), rotated.begin() + 7, rotated.end());
  const std::vector<std::pair<std::string, std::vector<TaskRecord>>> downloads = {
      {"reversed", reversed},
      {"rotated", rotated},
      {"a record repeated later", repeated(account.tasks, 5, 20)},
      {"a record repeated just after itself", repeated(account.tasks, 5, 6)},
      {"a record repeated before its first place", repeated(account.tasks, 30, 2)},
  };
  for (const auto& [name, tasks] : downloads) {
    SCOPED_TRACE(name);
    Testbed remerged;
    auto db = remerged.open();
    ASSERT_TRUE(sync_engine::apply_remote_snapshot(db, *remerged.clock, account.lists, account.tasks).has_value());
    age_every_row(remerged);
    ASSERT_TRUE(sync_engine::apply_remote_snapshot(db, *remerged.clock, account.lists, tasks).has_value());

    Testbed fresh;
    auto fresh_db = fresh.open();
    ASSERT_TRUE(sync_engine::apply_remote_snapshot(fresh_db, *fresh.clock, account.lists, tasks).has_value());
    EXPECT_EQ(remerged.rows(kContentColumns), fresh.rows(kContentColumns));
    EXPECT_EQ(snapshot_text(db), snapshot_text(fresh_db));
  }
}

TEST(MergeWrites, TasksSharingAListAndPositionAreWrittenSoTheirOrderStays) {
  Testbed bed;
  auto db = bed.open();
  auto google_task = [](std::string id, std::string position, std::string title) {
    TaskRecord t;
    t.id = std::move(id);
    t.task_list_id = "L";
    t.title = std::move(title);
    t.status = "needsAction";
    t.position = std::move(position);
    return t;
  };
  // A parent and its first subtask share position 0 (Google counts positions per level);
  // the parent came first, so a full rewrite orders it first.
  TaskRecord parent = google_task("p", "00000000000000000000", "Parent");
  TaskRecord subtask = google_task("s", "00000000000000000000", "Subtask");
  subtask.parent = "p";
  const TaskRecord alone = google_task("u", "00000000000000000001", "Alone");
  const TaskRecord beside_local = google_task("r", "00000000000000000002", "Beside a local task");
  ASSERT_TRUE(sync_engine::apply_remote_snapshot(db, *bed.clock, {{"L", "List"}}, {parent, subtask, alone, beside_local}));
  TaskRecord local = google_task("local-AAAAAAAAAAAAAAAA", "00000000000000000002", "Local");
  ASSERT_TRUE(sync_engine::upsert_cached_task(db, *bed.clock, local).has_value());
  age_every_row(bed);

  parent.title = "Parent, renamed on Google";
  ASSERT_TRUE(sync_engine::apply_remote_snapshot(db, *bed.clock, {{"L", "List"}}, {parent, subtask, alone, beside_local}));
  EXPECT_EQ(bed.rows("SELECT id, updated_at = '1' FROM tasks ORDER BY id"),
            (std::vector<std::string>{"local-AAAAAAAAAAAAAAAA|1", "p|0", "r|0", "s|0", "u|1"}));

  // What rewriting every remote row gives: all of them at the merge's time.
  const std::string text = snapshot_text(db);
  bed.exec("UPDATE tasks SET updated_at = (SELECT updated_at FROM tasks WHERE id = 'p') "
           "WHERE id NOT LIKE 'local-%'");
  EXPECT_EQ(text, snapshot_text(db));
  EXPECT_LT(text.find(R"("id":"p")"), text.find(R"("id":"s")"));
}

}  // namespace
}  // namespace vornu::engine_tests
