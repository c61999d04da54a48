// The snapshot's text is written directly, without a JSON tree; it must stay byte for
// byte the text the tree gives, on realistic accounts and on texts that need escaping.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

#include "account_generator.h"
#include "common/json.h"
#include "common/text_buffers.h"
#include "engine_testbed.h"
#include "sync_engine/records.h"
#include "sync_engine/snapshot_merge.h"
#include "sync_engine/sync_pass.h"
#include "sync_engine/task_cache.h"

namespace vornu::engine_tests {
namespace {

using sync_engine::CachedSnapshot;

// The text as the tree writes it, beside both direct writers.
void expect_same_texts(sqlite::Database& db, bool offline) {
  // The tree and the first direct writer both work from this one snapshot, so a difference between
  // their texts can only come from the writing, not from the reading of the rows.
  auto snapshot = sync_engine::build_cache_snapshot(db, offline);
  // A failed ASSERT returns from this helper alone; the calling test goes on with its next
  // statement.
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
  const std::string from_tree = json::write(sync_engine::cached_snapshot_json(*snapshot));
  EXPECT_EQ(sync_engine::cached_snapshot_text(*snapshot), from_tree);
  // This writer is given the database and not the records, so the comparison covers its reading
  // and ordering of the rows too. Nothing may write to db between the two reads, or the texts
  // would differ for that reason alone.
  auto from_rows = sync_engine::cache_snapshot_text(db, offline);
  ASSERT_TRUE(from_rows.has_value()) << from_rows.error();
  EXPECT_EQ(*from_rows, from_tree);
}

TEST(SnapshotText, SameAsTheTreeOnGeneratedAccounts) {
  // The shapes ask for 3 lists of 40 tasks and 10 lists of 300, each with a fixed seed.
  for (const bench::AccountShape shape : {bench::AccountShape{.lists = 3, .tasks_per_list = 40, .seed = 1},
                                          bench::AccountShape{.lists = 10, .tasks_per_list = 300, .seed = 42}}) {
    Testbed bed;
    auto db = bed.open();
    bench::Account account = bench::generate_account(shape);
    ASSERT_TRUE(sync_engine::apply_remote_snapshot(db, *bed.clock, account.lists, account.tasks).has_value());
    // With one waiting and one completed row, the queue is neither empty nor of a single status
    // when the texts are compared.
    bed.exec("INSERT INTO pending_queue (operation, task_list_id, payload_json, created_at, sync_status) VALUES "
             "('x','L','null','1','waiting'), ('x','L','null','1','completed')");
    // The offline flag goes to the record builder and to the row writer alike, so both of its
    // values are compared.
    expect_same_texts(db, false);
    expect_same_texts(db, true);
  }
}

TEST(SnapshotText, SameAsTheTreeOnTextsThatNeedEscaping) {
  Testbed bed;
  auto db = bed.open();
  std::string controls;
  // Collects the 31 control characters 0x01 to 0x1F. NUL is left out here and has a case of its
  // own below.
  for (char c = 1; c < 0x20; ++c) controls += c;
  // Rows go in by plain SQL, not by a merge. The quote in the list's id must be escaped twice over
  // in the snapshot: in the list itself and in every task that names it.
  bed.exec("INSERT INTO task_lists (id, title, raw_json, updated_at, last_synced_at) VALUES "
           "('l\"1', 'back\\slash \"quoted\"', '{}', '1', '1')");
  // due, parent and completed_at are NULL, so absent values are written as well as texts.
  auto insert = db.prepare(
      "INSERT INTO tasks (id, task_list_id, title, notes, due, status, parent, position, completed, completed_at, "
      "raw_json, updated_at, last_synced_at) VALUES (?1, 'l\"1', ?2, ?3, NULL, 'needsAction', NULL, ?4, 0, NULL, "
      "'{}', '1', '1')");
  ASSERT_TRUE(insert.has_value());
  // The NUL case passes its length, 3, because a string made from the literal alone would end
  // after "x". The bytes ED A0 80 encode a surrogate, which UTF-8 does not allow. Each row has a
  // position of its own, a to e, so no tie affects the order.
  const std::vector<std::array<std::string, 3>> texts = {
      {"controls", controls + "\x7F", "a"},
      {"separators and astral", "\u2028\u2029 😀 的 \u0085", "b"},
      {"nul inside", std::string("x\0y", 3), "c"},
      {"invalid UTF-8", "bad \xC3 \xFF\xFE end \xED\xA0\x80", "d"},
      {"empty", "", "e"},
  };
  for (const auto& [title, notes, position] : texts) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    insert->reset();
    // The title is bound twice, as ?1 for the id and ?2 for the title, so the titles in the table
    // must stay distinct.
    ASSERT_TRUE(insert->bind_all(title, title, notes, position).has_value());
    ASSERT_TRUE(insert->run().has_value());
  }
  // The sync time holds a quote too, so a value from outside the two tables also needs escaping.
  ASSERT_TRUE(sync_engine::write_last_synced_at(db, "17\"00").has_value());
  expect_same_texts(db, false);
}

TEST(SnapshotText, OneListsTasksWithEveryListsCounts) {
  Testbed bed;
  auto db = bed.open();
  bench::Account account = bench::generate_account({.lists = 4, .tasks_per_list = 30, .seed = 7});
  ASSERT_TRUE(sync_engine::apply_remote_snapshot(db, *bed.clock, account.lists, account.tasks).has_value());
  // A list without tasks, which must still be counted, as 0 open and 0 completed.
  bed.exec("INSERT INTO task_lists (id, title, raw_json, updated_at, last_synced_at) VALUES "
           "('empty', 'Nothing here', '{}', '1', '1')");
  auto whole_text = sync_engine::cache_snapshot_text(db, true);
  ASSERT_TRUE(whole_text.has_value()) << whole_text.error();
  const json::Json whole = *json::parse(*whole_text);

  // What each list's answer must say, worked out from the whole snapshot.
  json::Json counts = json::Json::object();
  // Counts start from the lists and not from the tasks; otherwise a list without tasks would be
  // missing from the expected counts.
  for (const auto& list : whole["task_lists"]) counts[list["id"].get<std::string>()] = {{"open", 0}, {"completed", 0}};
  for (const auto& task : whole["tasks"]) {
    auto& count = counts[task["task_list_id"].get<std::string>()][task["completed"].get<bool>() ? "completed" : "open"];
    count = count.get<int>() + 1;
  }
  // For an id that belongs to no list the expected tasks stay an empty array, while the counts
  // still cover every list.
  std::vector<std::string> ids = {"empty", "no such list", ""};
  for (const auto& list : account.lists) ids.push_back(list.id);
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    json::ReusableSpan span;
    auto text = sync_engine::cache_snapshot_text(db, true, nullptr, &span, id);
    ASSERT_TRUE(text.has_value()) << text.error();
    // Starting from a copy of the whole snapshot means that everything apart from the tasks and
    // the added task_counts must be the same as in the unfiltered answer.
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

// Texts of megabytes are written in buffers kept from earlier answers: a kept buffer's
// old bytes never show, and two snapshots written at once each have a buffer of their own.
TEST(SnapshotText, KeptBuffersGiveTheSameTextEvenWhenTwoAreWrittenAtOnce) {
  // Kept buffers outlive the test that gave them back, so the test starts by dropping any that are
  // there.
  text_buffers::release_unused({});
  Testbed bed;
  {
    auto db = bed.open();
    bench::Account account = bench::generate_account({.lists = 3, .tasks_per_list = 400, .seed = 5, .notes_bytes = 1024});
    ASSERT_TRUE(sync_engine::apply_remote_snapshot(db, *bed.clock, account.lists, account.tasks).has_value());
  }
  auto db = bed.open();
  auto snapshot = sync_engine::build_cache_snapshot(db, false);
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
  const std::string expected = json::write(sync_engine::cached_snapshot_json(*snapshot));
  // Guards the test itself: with a shorter text the checks below could pass without a kept buffer
  // ever being used.
  ASSERT_GT(expected.size(), text_buffers::kKeptFrom);

  // Kept buffers full of other bytes, longer than the snapshot and shorter.
  for (const std::size_t size : {expected.size() * 2, expected.size() / 2 + text_buffers::kKeptFrom}) {
    // The buffer is taken, filled with '#' to its full size and moved back, so stale bytes that
    // leaked into a later text would show in the comparison.
    std::string stale = text_buffers::take(size);
    stale.assign(size, '#');
    text_buffers::give_back(std::move(stale));
  }
  auto first = sync_engine::cache_snapshot_text(db, false);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(*first, expected);
  // Given back, its buffer is the next snapshot's.
  const char* kept_at = first->data();
  // The address was noted before this move. Afterwards it is only compared, never read through.
  text_buffers::give_back(std::move(*first));
  auto again = sync_engine::cache_snapshot_text(db, false);
  ASSERT_TRUE(again.has_value()) << again.error();
  // Equal text would not prove reuse; the equal address does.
  EXPECT_EQ(again->data(), kept_at);
  EXPECT_EQ(*again, expected);
  text_buffers::give_back(std::move(*again));

  // Each writer gives its text back and takes a buffer again while the other writes.
  std::array<std::vector<std::string>, 2> wrong;
  std::vector<std::thread> writers;
  for (auto& seen : wrong) {
    // The captured reference leads to the element of wrong, not to the loop's variable, so it
    // stays valid after the iteration ends. Each thread appends only to its own vector and merely
    // reads expected, so no lock is needed.
    writers.emplace_back([&bed, &expected, &seen] {
      // Each thread opens a database handle of its own.
      auto own = bed.open();
      for (int round = 0; round < 8; ++round) {
        auto text = sync_engine::cache_snapshot_text(own, false);
        if (!text) seen.push_back(text.error());
        else if (*text != expected) seen.push_back(text->substr(0, 200));
        // Giving the text back in every round lets the other thread take this buffer next, which
        // is the overlap under test.
        if (text) text_buffers::give_back(std::move(*text));
      }
    });
  }
  // The joins must come before wrong is read, and before any early return: destroying a thread
  // that is still joinable ends the process.
  for (auto& writer : writers) writer.join();
  // front() on an empty vector would be invalid, but gtest evaluates the streamed message only
  // when the expectation fails.
  for (const auto& seen : wrong) EXPECT_TRUE(seen.empty()) << seen.front();
  text_buffers::release_unused({});
  EXPECT_EQ(text_buffers::kept_bytes(), 0u);
}

// The pass's answer is the same text whether it is written in a kept buffer (giving the
// snapshot's back) or from a result that stays.
TEST(SnapshotText, ThePassAnswerIsTheSameInAKeptBuffer) {
  Testbed bed;
  auto db = bed.open();
  bench::Account account = bench::generate_account({.lists = 2, .tasks_per_list = 600, .seed = 9, .notes_bytes = 1024});
  ASSERT_TRUE(sync_engine::apply_remote_snapshot(db, *bed.clock, account.lists, account.tasks).has_value());
  sync_engine::SyncResult result;
  result.status = "ok";
  result.message = "同步完成 \"quoted\"";
  result.summary.result = "success";
  // The pending count and the span of the tasks are written straight into the result that will
  // carry the text. The span must belong to this very text.
  auto text = sync_engine::cache_snapshot_text(db, false, &result.summary.pending_count, &result.snapshot_tasks);
  ASSERT_TRUE(text.has_value()) << text.error();
  result.snapshot_text = std::move(*text);
  // Passing the result as an lvalue leaves it intact, so the rounds below can copy it.
  const json::Text kept = sync_engine::sync_result_text(result);
  ASSERT_TRUE(kept.reusable.has_value());
  for (int round = 0; round < 2; ++round) {
    // Each round moves a fresh copy, because the moved-from result may not be used again. A second
    // round runs after the first has had the chance to give its buffer back.
    sync_engine::SyncResult copy = result;
    const json::Text moved = sync_engine::sync_result_text(std::move(copy));
    // Comparing inside EXPECT_TRUE keeps two texts of over a megabyte out of a failure message.
    EXPECT_TRUE(moved.text == kept.text);
    ASSERT_TRUE(moved.reusable.has_value());
    EXPECT_EQ(moved.reusable->offset, kept.reusable->offset);
    EXPECT_EQ(moved.reusable->length, kept.reusable->length);
    EXPECT_EQ(moved.reusable->path, kept.reusable->path);
  }
  EXPECT_GT(text_buffers::kept_bytes(), 0u);
  text_buffers::release_unused({});
}

TEST(SnapshotText, AnUnreadableRowFailsAsTheRecordsDo) {
  Testbed bed;
  auto db = bed.open();
  bench::Account account = bench::generate_account({.lists = 2, .tasks_per_list = 5});
  ASSERT_TRUE(sync_engine::apply_remote_snapshot(db, *bed.clock, account.lists, account.tasks).has_value());
  // SQLite keeps text that is not a number as text even in an integer column, so the update
  // succeeds and the row fails only when read. MAX(rowid) picks a single row: one bad row must
  // fail the whole answer.
  bed.exec("UPDATE tasks SET completed = 'yes' WHERE rowid = (SELECT MAX(rowid) FROM tasks)");
  auto records = sync_engine::build_cache_snapshot(db, false);
  auto text = sync_engine::cache_snapshot_text(db, false);
  ASSERT_FALSE(records.has_value());
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error(), records.error());
}

}  // namespace
}  // namespace vornu::engine_tests
