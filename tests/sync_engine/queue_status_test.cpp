#include "sync_engine/queue_status.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine_test_app.h"
#include "sync_engine/app_settings.h"
#include "sync_engine/mutation_inputs.h"
#include "sync_engine/pending_queue.h"
#include "sync_engine/sync_commands.h"

namespace vornu::sync_engine {
namespace {

using testing::EngineTestApp;

class QueueStatusTest : public ::testing::Test {
 protected:
  void SetUp() override { db.emplace(t.open()); }

  void insert_row(const std::string& operation, const std::string& status, const std::string& payload = "null") {
    t.exec(*db, "INSERT INTO pending_queue (operation, task_list_id, task_id, payload_json, created_at, sync_status) "
                "VALUES ('" + operation + "', 'L1', 'g1', '" + payload + "', '5', '" + status + "')");
  }

  EngineTestApp t;
  std::optional<sqlite::Database> db;
};

TEST_F(QueueStatusTest, AnEmptyQueueAnswersNoItemsAndZeroCounts) {
  auto answer = sync_queue_status(t.app);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(json::write(*answer),
            R"({"items":[],"waiting_count":0,"syncing_count":0,"completed_count":0,"failed_count":0})");
}

TEST_F(QueueStatusTest, ListsSyncingWaitingFailedByIdThenTheNewestCompletedUpTo250) {
  t.exec(*db, "BEGIN");
  for (int i = 0; i < 150; ++i) insert_row("update_task", "completed");
  insert_row("update_task", "waiting");   // 151
  insert_row("update_task", "failed");    // 152
  for (int i = 0; i < 150; ++i) insert_row("update_task", "completed");
  insert_row("update_task", "waiting");   // 303
  insert_row("update_task", "syncing");   // 304
  insert_row("update_task", "paused");    // 305: an unknown state shares the last group
  t.exec(*db, "COMMIT");

  auto status = load_queue_status(*db);
  ASSERT_TRUE(status.has_value()) << status.error();
  ASSERT_EQ(status->items.size(), 250u);
  std::vector<std::int64_t> head;
  for (std::size_t i = 0; i < 5; ++i) head.push_back(status->items[i].id);
  EXPECT_EQ(head, (std::vector<std::int64_t>{304, 151, 303, 152, 302}));
  EXPECT_EQ(status->items[0].queue_position, std::nullopt);
  EXPECT_EQ(status->items[1].queue_position, 1u);
  EXPECT_EQ(status->items[2].queue_position, 2u);
  EXPECT_EQ(status->items[3].queue_position, std::nullopt);
  // 246 completed rows follow, newest first: 302 to 153, then 150 to 55; the
  // unknown state sorts after every completed row and is cut.
  EXPECT_EQ(status->items[4 + 149].id, 153);
  EXPECT_EQ(status->items.back().id, 55);
  EXPECT_EQ(status->waiting_count, 2);
  EXPECT_EQ(status->syncing_count, 1);
  EXPECT_EQ(status->completed_count, 300);
  EXPECT_EQ(status->failed_count, 1);
}

TEST_F(QueueStatusTest, ThreeHundredCompletedAndTwoWaiting) {
  t.exec(*db, "BEGIN");
  insert_row("update_task", "waiting");
  for (int i = 0; i < 300; ++i) insert_row("update_task", "completed");
  insert_row("update_task", "waiting");
  t.exec(*db, "COMMIT");
  auto status = load_queue_status(*db);
  ASSERT_TRUE(status.has_value());
  ASSERT_EQ(status->items.size(), 250u);
  EXPECT_EQ(status->items[0].id, 1);
  EXPECT_EQ(status->items[1].id, 302);
  EXPECT_EQ(status->items[1].queue_position, 2u);
  EXPECT_EQ(status->items[2].id, 301);
  EXPECT_EQ(status->items[249].id, 301 - 247);
  EXPECT_EQ(status->completed_count, 300);
  EXPECT_EQ(status->waiting_count, 2);
}

TEST(QueueDisplayTitleTest, StoredThenPayloadThenCachedThenOperation) {
  struct Case {
    std::optional<std::string> stored;
    std::string payload;
    std::optional<std::string> cached;
    std::string expected;
  };
  const Case cases[] = {
      {"Stored", R"({"title":"Payload"})", "Cached", "Stored"},
      {"  Stored kept as is ", R"({"title":"Payload"})", "Cached", "  Stored kept as is "},
      {" \u3000\n", R"({"title":"Payload"})", "Cached", "Payload"},
      {" ", R"({"title":""})", "Cached", ""},
      {std::nullopt, R"({"title":7})", "Cached", "Cached"},
      {std::nullopt, R"(["title"])", "Cached", "Cached"},
      {std::nullopt, "{not json", "Cached", "Cached"},
      {std::nullopt, R"({"title":"a","title":"b"})", "Cached", "Cached"},
      {std::nullopt, "null", std::nullopt, "delete_task"},
      {"\u200b", "null", std::nullopt, "\u200b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(queue_display_title(c.stored, c.payload, c.cached, "delete_task"), c.expected) << c.payload;
  }
}

TEST_F(QueueStatusTest, AnItemShowsItsLocalIdAndItsCachedTitle) {
  t.queue_create(*db, "local-AAAAAAAAAAAAAAAA", "L1", "Created offline");
  ASSERT_TRUE(upsert_cached_task(*db, *t.clock, EngineTestApp::google_task("g7", "L1", "Cached title")));
  t.queue_delete(*db, "L1", "g7");
  t.exec(*db, "UPDATE pending_queue SET sync_status = 'failed', last_error = 'boom', attempt_count = 4 WHERE id = 2");
  t.exec(*db, "UPDATE pending_queue SET created_at = '1700000000'");
  auto answer = sync_queue_status(t.app);
  ASSERT_TRUE(answer.has_value());
  const auto& items = (*answer)["items"];
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(json::write(items[0]),
            R"({"id":1,"operation":"create_task","task_title":"Created offline","task_list_id":"L1",)"
            R"("task_id":"local-AAAAAAAAAAAAAAAA","sync_status":"waiting","created_at":"1700000000",)"
            R"("synced_at":null,"attempt_count":0,"last_error":null,"queue_position":1,"failure":null,"refusal":null,)"
            R"("payload":null,"next_try_at":null})");
  EXPECT_EQ(items[1]["task_title"], "Cached title");
  EXPECT_EQ(items[1]["last_error"], "boom");
  EXPECT_EQ(items[1]["queue_position"], nullptr);
}

TEST_F(QueueStatusTest, AnEndedCreateKeepsWhatWasLastTypedIntoItsTask) {
  t.queue_create(*db, "local-AAAAAAAAAAAAAAAA", "L1", "Call the plumbr");
  // Typed into the new task before it was sent: its edits follow the create.
  UpdateTaskInput notes;
  notes.task_list_id = "L1";
  notes.task_id = "local-AAAAAAAAAAAAAAAA";
  notes.notes = "Ask about the tap";
  notes.due = "2026-12-20T00:00:00.000Z";
  ASSERT_TRUE(enqueue_pending_operation(*db, *t.clock, "update_task", std::nullopt, "L1", notes.task_id, std::nullopt,
                                        update_task_input_payload(notes)));
  t.queue_update(*db, "L1", "local-AAAAAAAAAAAAAAAA", "Call the plumber");
  t.queue_update(*db, "L1", "g9", "Another task's title");
  t.exec(*db, "UPDATE pending_queue SET sync_status = 'completed', failure = 'list_deleted', refusal = 'list_deleted'");
  auto answer = sync_queue_status(t.app);
  ASSERT_TRUE(answer.has_value());
  const auto& items = (*answer)["items"];
  ASSERT_EQ(items.size(), 4u);
  const auto create = std::find_if(items.begin(), items.end(), [](const auto& i) { return i["operation"] == "create_task"; });
  ASSERT_NE(create, items.end());
  EXPECT_EQ(json::write((*create)["payload"]), R"({"title":"Call the plumber","notes":"Ask about the tap","due":"2026-12-20T00:00:00.000Z"})");
  // The new task's own edits are its create's; another task's ended edit keeps its own.
  for (const auto& item : items) {
    if (item["operation"] == "create_task") continue;
    if (item["task_id"] == "g9") {
      EXPECT_EQ(json::write(item["payload"]), R"({"title":"Another task's title","notes":"","due":null})");
    } else {
      EXPECT_EQ(item["payload"], nullptr) << item.dump();
    }
  }
}

// Without the mend the notes typed into a task whose list was then deleted elsewhere
// were shown nowhere: an ended edit listed only its title.
TEST_F(QueueStatusTest, AnEndedEditKeepsWhatWasTypedIntoItsTask) {
  t.queue_update(*db, "L1", "g1", "Pack the bags");
  UpdateTaskInput notes;
  notes.task_list_id = "L1";
  notes.task_id = "g1";
  notes.notes = "Socks, charger";
  notes.due = "2026-12-20T00:00:00.000Z";
  ASSERT_TRUE(enqueue_pending_operation(*db, *t.clock, "update_task", std::nullopt, "L1", "g1", std::string("Pack the bags"),
                                        update_task_input_payload(notes)));
  t.queue_update(*db, "L1", "g2", "Still waiting");
  t.exec(*db, "UPDATE pending_queue SET sync_status = 'completed', failure = 'list_deleted', refusal = 'list_deleted' "
              "WHERE task_id = 'g1'");
  const json::Json items = t.queue_items(*db);
  ASSERT_EQ(items.size(), 3u);
  for (const auto& item : items) {
    SCOPED_TRACE(item.dump());
    if (item["task_id"] == "g1") {
      EXPECT_EQ(json::write(item["payload"]), R"({"due":"2026-12-20T00:00:00.000Z","notes":"Socks, charger","title":"Pack the bags"})");
    } else {
      EXPECT_EQ(item["payload"], nullptr) << "a waiting edit is not ended";
    }
  }
}

// Without the mend the typed text "kept in the Sync view" fell out of the listing after
// 250 later changes, dismissed or not.
TEST_F(QueueStatusTest, AnEndedChangeNotDismissedIsListedWhateverTheLimit) {
  t.exec(*db, "BEGIN");
  t.queue_create(*db, "local-AAAAAAAAAAAAAAAA", "L1", "Typed long ago");  // 1: ended, kept
  t.queue_create(*db, "local-BBBBBBBBBBBBBBBB", "L1", "Dismissed");       // 2: ended, dismissed
  t.queue_update(*db, "L1", "g7", "Refused rename");                      // 3: ended, kept
  insert_row("update_task", "completed");                                  // 4: sent
  for (int i = 0; i < 300; ++i) insert_row("update_task", "completed");
  t.exec(*db, "UPDATE pending_queue SET sync_status = 'completed', failure = 'refused', refusal = 'read_only' WHERE id <= 3");
  t.exec(*db, "COMMIT");
  for (const char* dismissed : {"[2]", "[2, 99999]", "not a list", "{\"2\": true}"}) {
    SCOPED_TRACE(dismissed);
    ASSERT_TRUE(store_app_setting(*db, *t.clock, "pelmarinthDismissedUnsent", std::string(dismissed)));
    auto status = load_queue_status(*db);
    ASSERT_TRUE(status.has_value()) << status.error();
    std::vector<std::int64_t> old_ids;
    for (const QueueItem& item : status->items) {
      if (item.id <= 4) old_ids.push_back(item.id);
    }
    const bool readable = std::string(dismissed).starts_with("[");
    EXPECT_EQ(old_ids, readable ? std::vector<std::int64_t>({3, 1}) : std::vector<std::int64_t>({3, 2, 1}));
    EXPECT_EQ(status->items.size(), readable ? 252u : 253u);
    EXPECT_EQ(status->items.front().id, 304) << "the newest first, as before";
    const auto kept = std::find_if(status->items.begin(), status->items.end(), [](const QueueItem& i) { return i.id == 1; });
    ASSERT_NE(kept, status->items.end());
    ASSERT_TRUE(kept->payload.has_value());
    EXPECT_EQ(kept->payload->title, "Typed long ago");
  }
}

TEST_F(QueueStatusTest, AnUnreadableRowFailsTheWholeStatus) {
  t.exec(*db, "INSERT INTO pending_queue (operation, task_list_id, payload_json, created_at, attempt_count) "
              "VALUES ('update_task', 'L1', 'null', '5', 'many')");
  auto status = load_queue_status(*db);
  ASSERT_FALSE(status.has_value());
  EXPECT_NE(status.error().find("Invalid column type"), std::string::npos) << status.error();
}

}  // namespace
}  // namespace vornu::sync_engine
