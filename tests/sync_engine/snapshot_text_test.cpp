// The snapshot's text is written directly, without a JSON tree; it must stay byte for
// byte the text the tree gives, on realistic accounts and on texts that need escaping.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "account_generator.h"
#include "common/json.h"
#include "engine_testbed.h"
#include "sync_engine/records.h"
#include "sync_engine/snapshot_merge.h"
#include "sync_engine/task_cache.h"

namespace vornu::engine_tests {
namespace {

using sync_engine::CachedSnapshot;

// The text as the tree writes it, beside both direct writers.
void expect_same_texts(sqlite::Database& db, bool offline) {
  auto snapshot = sync_engine::build_cache_snapshot(db, offline);
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
  const std::string from_tree = json::write(sync_engine::cached_snapshot_json(*snapshot));
  EXPECT_EQ(sync_engine::cached_snapshot_text(*snapshot), from_tree);
  auto from_rows = sync_engine::cache_snapshot_text(db, offline);
  ASSERT_TRUE(from_rows.has_value()) << from_rows.error();
  EXPECT_EQ(*from_rows, from_tree);
}

TEST(SnapshotText, SameAsTheTreeOnGeneratedAccounts) {
  for (const bench::AccountShape shape : {bench::AccountShape{.lists = 3, .tasks_per_list = 40, .seed = 1},
                                          bench::AccountShape{.lists = 10, .tasks_per_list = 300, .seed = 42}}) {
    Testbed bed;
    auto db = bed.open();
    bench::Account account = bench::generate_account(shape);
    ASSERT_TRUE(sync_engine::apply_remote_snapshot(db, *bed.clock, account.lists, account.tasks).has_value());
    bed.exec("INSERT INTO pending_queue (operation, task_list_id, payload_json, created_at, sync_status) VALUES "
             "('x','L','null','1','waiting'), ('x','L','null','1','completed')");
    expect_same_texts(db, false);
    expect_same_texts(db, true);
  }
}

TEST(SnapshotText, SameAsTheTreeOnTextsThatNeedEscaping) {
  Testbed bed;
  auto db = bed.open();
  std::string controls;
  for (char c = 1; c < 0x20; ++c) controls += c;
  bed.exec("INSERT INTO task_lists (id, title, raw_json, updated_at, last_synced_at) VALUES "
           "('l\"1', 'back\\slash \"quoted\"', '{}', '1', '1')");
  auto insert = db.prepare(
      "INSERT INTO tasks (id, task_list_id, title, notes, due, status, parent, position, completed, completed_at, "
      "raw_json, updated_at, last_synced_at) VALUES (?1, 'l\"1', ?2, ?3, NULL, 'needsAction', NULL, ?4, 0, NULL, "
      "'{}', '1', '1')");
  ASSERT_TRUE(insert.has_value());
  const std::vector<std::array<std::string, 3>> texts = {
      {"controls", controls + "\x7F", "a"},
      {"separators and astral", "\u2028\u2029 😀 的 \u0085", "b"},
      {"nul inside", std::string("x\0y", 3), "c"},
      {"invalid UTF-8", "bad \xC3 \xFF\xFE end \xED\xA0\x80", "d"},
      {"empty", "", "e"},
  };
  for (const auto& [title, notes, position] : texts) {
    insert->reset();
    ASSERT_TRUE(insert->bind_all(title, title, notes, position).has_value());
    ASSERT_TRUE(insert->run().has_value());
  }
  ASSERT_TRUE(sync_engine::write_last_synced_at(db, "17\"00").has_value());
  expect_same_texts(db, false);
}

TEST(SnapshotText, OneListsTasksWithEveryListsCounts) {
  Testbed bed;
  auto db = bed.open();
  bench::Account account = bench::generate_account({.lists = 4, .tasks_per_list = 30, .seed = 7});
  ASSERT_TRUE(sync_engine::apply_remote_snapshot(db, *bed.clock, account.lists, account.tasks).has_value());
  bed.exec("INSERT INTO task_lists (id, title, raw_json, updated_at, last_synced_at) VALUES "
           "('empty', 'Nothing here', '{}', '1', '1')");
  auto whole_text = sync_engine::cache_snapshot_text(db, true);
  ASSERT_TRUE(whole_text.has_value()) << whole_text.error();
  const json::Json whole = *json::parse(*whole_text);

  // What each list's answer must say, worked out from the whole snapshot.
  json::Json counts = json::Json::object();
  for (const auto& list : whole["task_lists"]) counts[list["id"].get<std::string>()] = {{"open", 0}, {"completed", 0}};
  for (const auto& task : whole["tasks"]) {
    auto& count = counts[task["task_list_id"].get<std::string>()][task["completed"].get<bool>() ? "completed" : "open"];
    count = count.get<int>() + 1;
  }
  std::vector<std::string> ids = {"empty", "no such list", ""};
  for (const auto& list : account.lists) ids.push_back(list.id);
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    json::ReusableSpan span;
    auto text = sync_engine::cache_snapshot_text(db, true, nullptr, &span, id);
    ASSERT_TRUE(text.has_value()) << text.error();
    json::Json expected = whole;
    expected["tasks"] = json::Json::array();
    for (const auto& task : whole["tasks"])
      if (task["task_list_id"] == id) expected["tasks"].push_back(task);
    expected["task_counts"] = counts;
    EXPECT_EQ(*json::parse(*text), expected);
    // The page reuses the tasks it holds by this span.
    EXPECT_EQ(*json::parse(text->substr(span.offset, span.length)), expected["tasks"]);
  }
}

TEST(SnapshotText, AnUnreadableRowFailsAsTheRecordsDo) {
  Testbed bed;
  auto db = bed.open();
  bench::Account account = bench::generate_account({.lists = 2, .tasks_per_list = 5});
  ASSERT_TRUE(sync_engine::apply_remote_snapshot(db, *bed.clock, account.lists, account.tasks).has_value());
  bed.exec("UPDATE tasks SET completed = 'yes' WHERE rowid = (SELECT MAX(rowid) FROM tasks)");
  auto records = sync_engine::build_cache_snapshot(db, false);
  auto text = sync_engine::cache_snapshot_text(db, false);
  ASSERT_FALSE(records.has_value());
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error(), records.error());
}

}  // namespace
}  // namespace vornu::engine_tests
