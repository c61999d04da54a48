/*
 * Checks the `pending_queue` table through the functions that fill, read and count it, comparing
 * with raw SQL what they leave behind. Rows are queued first and given their analytics context by
 * a second call, so the order of those calls matters. Reading a batch passes over completed rows
 * and stops at a given id.
 */
#include "sync_engine/pending_queue.h"

#include <gtest/gtest.h>

#include "engine_testbed.h"

namespace vornu::engine_tests {
namespace {

using namespace sync_engine;

TEST(PendingQueue, EnqueueAndContexts) {
  Testbed bed;
  {
    auto db = bed.open();
    ASSERT_TRUE(enqueue_pending_operation(db, *bed.clock, "create_task", std::string("local-1"), "L", std::nullopt,
                                          std::string("T"), create_task_input_payload(CreateTaskInput{"L", "T"}))
                    .has_value());
    // The call names no row: the context lands on the one just queued, so it has to follow its own
    // enqueue.
    save_queue_analytics_context(db, MutationAnalytics{"E1", "shortcut", "task", "main"});
    ASSERT_TRUE(enqueue_pending_operation(db, *bed.clock, "delete_task", std::nullopt, "L", std::string("g1"), std::nullopt,
                                          json::Json(nullptr))
                    .has_value());
    // A context without an epoch is not stored: row 2 keeps NULL below, and row 1 keeps its own.
    save_queue_analytics_context(db, MutationAnalytics{std::nullopt, "shortcut", "task", "main"});
  }
  // The GLOB yields 1 when `created_at` starts with a digit, which spares the test the exact time.
  // In row 2 the lower-case null is the JSON text of the payload, while NULL marks an empty
  // column.
  EXPECT_EQ(bed.rows("SELECT id, operation, local_id, task_list_id, task_id, task_title, payload_json, "
                     "created_at GLOB '[0-9]*', attempt_count, last_error, sync_status, synced_at, "
                     "analytics_context, analytics_sent FROM pending_queue ORDER BY id"),
            (std::vector<std::string>{
                "1|create_task|local-1|L|NULL|T|"
                R"({"due":null,"notes":null,"parent":null,"previous":null,"task_list_id":"L","title":"T"})"
                "|1|0|NULL|waiting|NULL|"
                R"({"epoch":"E1","entry_point":"shortcut","task_kind":"task","surface":"main"})"
                "|0",
                "2|delete_task|NULL|L|g1|NULL|null|1|0|NULL|waiting|NULL|NULL|0"}));

  bed.exec("UPDATE pending_queue SET sync_status = 'completed' WHERE id = 1");
  clear_queue_analytics_contexts(bed.app);
  // Row 1, completed and holding a context, loses it and is marked as sent; row 2, still waiting
  // and without one, stays at 0.
  EXPECT_EQ(bed.rows("SELECT analytics_context, analytics_sent FROM pending_queue ORDER BY id"),
            (std::vector<std::string>{"NULL|1", "NULL|0"}));
}

TEST(PendingQueue, BatchReadAndCounts) {
  Testbed bed;
  bed.open();
  bed.exec("INSERT INTO pending_queue (operation, task_list_id, payload_json, created_at, sync_status) VALUES "
           "('a','L','null','1','waiting'), ('b','L','null','1','completed'), ('c','L','null','1','syncing'), "
           "('d','L','null','1','failed'), ('e','L','null','1','waiting'), ('f','L','null','1','waiting')");
  auto db = bed.open();
  // The 5 is the highest id to read, not a number of rows: five rows are not completed, yet only
  // four come back, because f has id 6.
  auto batch = read_queue_batch(db, 5);
  ASSERT_TRUE(batch.has_value()) << batch.error();
  std::vector<std::string> ops;
  for (const auto& op : *batch) ops.push_back(std::to_string(op.id) + op.operation + op.sync_status);
  EXPECT_EQ(ops, (std::vector<std::string>{"1awaiting", "3csyncing", "4dfailed", "5ewaiting"}));
  // The counts know no such bound, so a, e and f make 3. A status that no row has gives 0, not an
  // error.
  EXPECT_EQ(*count_pending_by_status(db, "waiting"), 3);
  EXPECT_EQ(*count_pending_by_status(db, "completed"), 1);
  EXPECT_EQ(*count_pending_by_status(db, "nothing"), 0);
  // A row with a NULL where text is required fails the whole read.
  bed.exec("UPDATE pending_queue SET payload_json = X'00' WHERE id = 4");
  // The value written is a one-byte blob. Row 4 lies within the bound, and it makes the call fail
  // instead of being left out of the batch.
  EXPECT_FALSE(read_queue_batch(db, 5).has_value());
}

}  // namespace
}  // namespace vornu::engine_tests
