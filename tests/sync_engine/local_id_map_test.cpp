// How long a local id keeps naming the task Google made of it. The page may hold a
// local id for a while after the write-back (an open panel, an undo toast): a command
// by it reaches Google's task, and one by a local id nothing knows any more is refused
// instead of answering ok and doing nothing.
#include <gtest/gtest.h>

#include <limits>

#include "engine_test_app.h"
#include "sync_engine/local_id_map.h"
#include "sync_engine/local_mutations.h"
#include "sync_engine/mutation_commands.h"
#include "sync_engine/queue_flush.h"

namespace vornu::sync_engine {
namespace {

using testing::EngineTestApp;
using testing::FakeGooglePort;

constexpr std::chrono::hours kDay{24};

class LocalIdMapping : public ::testing::Test {
 protected:
  void SetUp() override {
    t.google->add_list("L1", "Inbox");
    db.emplace(t.open());
  }

  void flush() {
    std::uint64_t processed = 0;
    (void)flush_pending_queue(t.app, *db, *t.google, std::numeric_limits<std::int64_t>::max(), processed,
                              [](std::chrono::seconds) {});
  }
  std::string cell(const std::string& sql) { return t.cell(*db, sql); }
  std::string google_id_of(const std::string& local_id) {
    return cell("SELECT google_id FROM local_id_map WHERE local_id = '" + local_id + "'");
  }

  EngineTestApp t;
  std::optional<sqlite::Database> db;
};

// Two passes after the write-back the mapping was gone: the delete answered ok, queued
// a row that completed without a call, and the task stayed on Google and on screen; a
// subtask under the local id was dropped without a word.
TEST_F(LocalIdMapping, ALocalIdNamesGooglesTaskForADayAfterItsWriteBack) {
  t.queue_create(*db, "local-x", "L1", "Milk");
  flush();
  const std::string google_id = google_id_of("local-x");
  ASSERT_EQ(google_id.rfind("gtask", 0), 0u) << google_id;
  flush();
  flush();

  auto subtask = sync_create_task({"L1", "Oat", std::nullopt, std::nullopt, std::string("local-x"), std::nullopt},
                                  std::nullopt, "main", t.app);
  ASSERT_TRUE(subtask.has_value()) << subtask.error();
  EXPECT_EQ((*subtask)["parent"], google_id);
  flush();
  ASSERT_EQ(t.google->calls_of("create_task").size(), 2u);
  EXPECT_EQ(t.google->calls_of("create_task")[1].parent, google_id);

  ASSERT_TRUE(sync_delete_task("L1", "local-x", std::nullopt, "main", t.app).has_value());
  flush();
  ASSERT_EQ(t.google->calls_of("delete_task").size(), 1u);
  EXPECT_EQ(t.google->calls_of("delete_task")[0].task_id, google_id);
  EXPECT_EQ(cell("SELECT count(*) FROM tasks WHERE id = '" + google_id + "'"), "0");
}

TEST_F(LocalIdMapping, ALocalIdNothingKnowsAnyMoreIsRefused) {
  t.queue_create(*db, "local-x", "L1", "Milk");
  flush();
  t.clock->advance(kDay + std::chrono::hours(1));
  flush();
  ASSERT_EQ(cell("SELECT count(*) FROM local_id_map"), "0") << "kept beyond the day";
  const std::string before = cell("SELECT count(*) FROM pending_queue");

  auto deleted = sync_delete_task("L1", "local-x", std::nullopt, "main", t.app);
  ASSERT_FALSE(deleted.has_value());
  EXPECT_EQ(deleted.error(), kDeleteTaskNotCachedText);
  auto subtask = sync_create_task({"L1", "Oat", std::nullopt, std::nullopt, std::string("local-x"), std::nullopt},
                                  std::nullopt, "main", t.app);
  ASSERT_FALSE(subtask.has_value());
  EXPECT_EQ(subtask.error(), kParentTaskNotCachedText);
  EXPECT_EQ(cell("SELECT count(*) FROM pending_queue"), before) << "nothing queued";
  EXPECT_EQ(cell("SELECT count(*) FROM tasks WHERE title = 'Oat'"), "0");
  // A local id still cached (its create not sent yet) and a Google id are taken as ever.
  t.queue_create(*db, "local-y", "L1", "Bread");
  EXPECT_TRUE(sync_delete_task("L1", "local-y", std::nullopt, "main", t.app).has_value());
  EXPECT_TRUE(sync_delete_task("L1", "not-cached-google-id", std::nullopt, "main", t.app).has_value());
}

// A create queued after another, placed after it while both were unsent, keeps its
// place though the first was sent an earlier pass (and days) before it: the mapping
// its `previous` names outlives the day. Without it the task went first.
TEST_F(LocalIdMapping, AMappingALaterCreatesPreviousNamesIsKept) {
  t.queue_create(*db, "local-a", "L1", "First");
  {
    CreateTaskInput input;
    input.task_list_id = "L1";
    input.title = "Second";
    input.previous = "local-a";
    TaskRecord task = EngineTestApp::google_task("local-b", "L1", "Second");
    ASSERT_TRUE(upsert_cached_task(*db, *t.clock, task).has_value());
    ASSERT_TRUE(enqueue_pending_operation(*db, *t.clock, "create_task", "local-b", "L1", std::nullopt, "Second",
                                          create_task_input_payload(input))
                    .has_value());
  }
  // The second create finds Google unreachable: the flush ends, the row waits.
  t.google->set_before_call([&](const FakeGooglePort::Call& call) {
    if (call.operation == "create_task" && call.title == "Second" && t.google->calls_of("create_task").size() == 2) {
      t.google->fail_next("create_task", FakeGooglePort::offline_failure(testing::kCreateLabel), 4);
    }
  });
  flush();
  const std::string first = google_id_of("local-a");
  ASSERT_EQ(first.rfind("gtask", 0), 0u) << first;
  ASSERT_NE(cell("SELECT sync_status FROM pending_queue WHERE local_id = 'local-b'"), "completed");

  t.clock->advance(3 * kDay);
  flush();
  const auto creates = t.google->calls_of("create_task");
  ASSERT_GE(creates.size(), 3u);
  EXPECT_EQ(creates.back().title, "Second");
  EXPECT_EQ(creates.back().previous, first) << "placed first";
  EXPECT_EQ(cell("SELECT sync_status FROM pending_queue WHERE local_id = 'local-b'"), "completed");
}

}  // namespace
}  // namespace vornu::sync_engine
