/*
 * Checks which completed tasks an archive purge deletes and how the boundary it stores in
 * sync_meta behaves afterwards. Each test fixes the clock, writes rows or a boundary directly,
 * runs the purge and reads the tables back. The boundary outlasts the purge that stored it: a
 * later purge deletes up to whichever is later, the boundary or its own cutoff, and a cache write
 * does not bring back a task completed before it.
 */
#include "sync_engine/archive_purge.h"

#include <gtest/gtest.h>

#include "engine_testbed.h"
#include "sync_engine/sync_commands_basic.h"
#include "sync_engine/task_cache.h"

namespace vornu::engine_tests {
namespace {

// Unix seconds, equal to 2023-11-14T22:13:20Z. The RFC 3339 dates below are chosen around the
// cutoff that follows from it.
constexpr std::int64_t kPurgeNow = 1'700'000'000;
constexpr std::int64_t kDay = 86400;

// Writes by SQL because the normal cache write applies the stored boundary and could skip the row.
// The status is 'completed' even when the completed argument is 0, so a row that stays for being
// open shows that the purge goes by the completed column.
void insert_task(Testbed& bed, const std::string& id, int completed, const std::optional<std::string>& completed_at,
                 const std::optional<std::string>& parent = std::nullopt) {
  auto db = bed.open();
  auto stmt = db.prepare(
      "INSERT INTO tasks (id, task_list_id, title, status, parent, completed, completed_at, raw_json, updated_at) "
      "VALUES (?1, 'L', 'T', 'completed', ?2, ?3, ?4, '{}', '1')");
  ASSERT_TRUE(stmt.has_value());
  ASSERT_TRUE(stmt->bind_all(id, parent, static_cast<std::int64_t>(completed), completed_at).has_value());
  ASSERT_TRUE(stmt->run().has_value());
}

std::string secs(std::int64_t s) { return std::to_string(s); }

TEST(ArchivePurge, SevenDayRuleJudgesEachRowByItself) {
  Testbed bed;
  // The extra half second must not show up in the cutoff, which is whole seconds: 1700000000 -
  // 604800 = 1699395200, or 2023-11-07T22:13:20Z.
  bed.clock->set_unix_millis(kPurgeNow * 1000 + 500);
  const std::int64_t cutoff = kPurgeNow - 7 * kDay;
  insert_task(bed, "at-cutoff", 1, secs(cutoff));
  insert_task(bed, "after-cutoff", 1, secs(cutoff + 1));
  insert_task(bed, "rfc-before", 1, "2023-11-01T00:00:00.000Z");
  insert_task(bed, "rfc-after", 1, "2023-11-14T00:00:00.000Z");
  insert_task(bed, "no-time", 1, std::nullopt);
  insert_task(bed, "open", 0, "1");
  insert_task(bed, "empty-time", 1, "");
  insert_task(bed, "not-a-time", 1, "soon");
  // Its parent is purged, but the child has to stay: deletion does not spread to subtasks.
  insert_task(bed, "open-child", 0, std::nullopt, "at-cutoff");
  bed.exec("INSERT INTO pending_queue (operation, task_list_id, task_id, payload_json, created_at) "
           "VALUES ('delete_task', 'L', 'at-cutoff', 'null', '1')");

  auto answer = sync_engine::sync_purge_archived_tasks(7, bed.app);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // Nine rows went in; at-cutoff, rfc-before and empty-time go, so the cutoff second itself is
  // included. The cutoff is answered as a string, not a number.
  EXPECT_EQ(json::write(*answer), R"({"deleted_count":3,"cutoff":")" + secs(cutoff) + "\"}");
  EXPECT_EQ(bed.rows("SELECT id FROM tasks ORDER BY id"),
            (std::vector<std::string>{"after-cutoff", "no-time", "not-a-time", "open", "open-child", "rfc-after"}));
  EXPECT_EQ(bed.cell("SELECT value FROM sync_meta WHERE key = 'archivePurgedBefore'"), secs(cutoff));
  EXPECT_EQ(bed.cell("SELECT COUNT(*) FROM pending_queue"), "1");

  // A purged task that Google still has does not come back.
  auto db = bed.open();
  sync_engine::TaskRecord again;
  again.id = "at-cutoff";
  again.task_list_id = "L";
  again.title = "T";
  again.status = "completed";
  again.completed = true;
  again.completed_at = "2023-11-01T00:00:00.000Z";
  // The write reports success although it stores nothing, so a caller cannot tell from the result
  // that the task was skipped.
  ASSERT_TRUE(sync_engine::upsert_cached_task(db, *bed.clock, again).has_value());
  EXPECT_EQ(*sync_engine::load_cached_task(db, "at-cutoff"), std::nullopt);
}

TEST(ArchivePurge, ThirtyDaysAfterSevenKeepsTheLaterBoundary) {
  Testbed bed;
  bed.clock->set_unix_millis(kPurgeNow * 1000);
  ASSERT_TRUE(sync_engine::sync_purge_archived_tasks(7, bed.app).has_value());
  const std::int64_t seven = kPurgeNow - 7 * kDay;
  // These rows are added after the first purge, which would otherwise have deleted the first two
  // already.
  insert_task(bed, "older", 1, secs(seven - kDay));
  insert_task(bed, "at-boundary", 1, secs(seven));
  insert_task(bed, "newer", 1, secs(seven + 1));
  bed.clock->advance(std::chrono::hours(24));
  auto answer = sync_engine::sync_purge_archived_tasks(30, bed.app);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // The second purge's own cutoff is 1697494400, earlier than all three rows. Two still go because
  // they are not later than the stored 1699395200, yet the answer reports the purge's own cutoff.
  EXPECT_EQ(json::write(*answer), R"({"deleted_count":2,"cutoff":")" + secs(kPurgeNow + kDay - 30 * kDay) + "\"}");
  EXPECT_EQ(bed.rows("SELECT id FROM tasks"), std::vector<std::string>{"newer"});
  EXPECT_EQ(bed.cell("SELECT value FROM sync_meta WHERE key = 'archivePurgedBefore'"), secs(seven));
}

TEST(ArchivePurge, RefusedDaysAndStoredBoundaries) {
  Testbed bed;
  bed.clock->set_unix_millis(kPurgeNow * 1000);
  for (std::uint32_t days : {0u, 1u, 14u, 31u}) {
    auto refused = sync_engine::sync_purge_archived_tasks(days, bed.app);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "Archive cleanup only supports 7 or 30 days");
  }
  // The days are checked before the database is opened, so a refused call does not even create the
  // file.
  EXPECT_FALSE(std::filesystem::exists(bed.db_path()));

  // A stored boundary that is no number is replaced; one that is later is kept.
  const std::pair<std::string, std::string> cases[] = {
      {"soon", secs(kPurgeNow - 7 * kDay)},
      {"+" + secs(kPurgeNow), secs(kPurgeNow)},
      {"-1", secs(kPurgeNow - 7 * kDay)},
  };
  for (const auto& [stored, after] : cases) {
    {
      auto db = bed.open();
      ASSERT_TRUE(sync_engine::write_sync_meta(db, "archivePurgedBefore", stored).has_value());
    }
    auto answer = sync_engine::sync_purge_archived_tasks(7, bed.app);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->at("deleted_count"), 0);
    EXPECT_EQ(bed.cell("SELECT value FROM sync_meta WHERE key = 'archivePurgedBefore'"), after) << stored;
  }
}

}  // namespace
}  // namespace vornu::engine_tests
