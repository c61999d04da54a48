// Which failures end a change and how the pass tells it: only Google's own verdict on
// that change (its JSON error, the account read of the pass succeeding) ends it; a
// place Google no longer has is dropped instead; a look-up's failure is the look-up's;
// every change that ends unsent is reported once, a create with what the user typed.
#include <gtest/gtest.h>

#include "engine_test_app.h"
#include "sync_engine/apply_pending_operation.h"
#include "sync_engine/local_mutations.h"
#include "sync_engine/queue_flush.h"
#include "sync_engine/queue_status.h"
#include "sync_engine/sync_pass.h"

namespace vornu::sync_engine {
namespace {

using testing::EngineTestApp;
using testing::FakeGooglePort;

const MutationAnalytics kOfflineEdit{std::nullopt, "main_button", "task", "main"};

class ChangeVerdicts : public ::testing::Test {
 protected:
  void SetUp() override {
    t.google->add_list("L1", "Inbox");
    t.google->add_list("L2", "Shared");
    db.emplace(t.open());
  }

  json::Json pass() { return t.pass_answer(sleeper); }
  json::Json queue_items() { return t.queue_items(*db); }
  std::string create(CreateTaskInput input) {
    auto made = create_task_locally(t.app, std::move(input), kOfflineEdit);
    EXPECT_TRUE(made.has_value()) << (made ? "" : made.error());
    return made ? made->id : "";
  }
  std::string create(const std::string& title, const std::string& list = "L1",
                     std::optional<std::string> parent = std::nullopt) {
    CreateTaskInput input;
    input.task_list_id = list;
    input.title = title;
    input.parent = std::move(parent);
    return create(std::move(input));
  }
  void rename(const std::string& list, const std::string& id, const std::string& title) {
    UpdateTaskInput input;
    input.task_list_id = list;
    input.task_id = id;
    input.title = title;
    auto updated = update_task_locally(t.app, input, kOfflineEdit);
    EXPECT_TRUE(updated.has_value()) << (updated ? "" : updated.error());
  }
  void remove(const std::string& id) {
    auto removed = delete_task_locally(t.app, "L1", id, kOfflineEdit);
    EXPECT_TRUE(removed.has_value()) << (removed ? "" : removed.error());
  }
  std::string cell(const std::string& sql) { return t.cell(*db, sql); }
  // "operation:status:refused_passes" of every row, in order.
  std::string queue() {
    return cell("SELECT group_concat(operation || ':' || sync_status || ':' || refused_passes, ' ') FROM "
                "(SELECT * FROM pending_queue ORDER BY id)");
  }

  EngineTestApp t;
  std::optional<sqlite::Database> db;
  std::vector<int> pauses;
  Sleeper sleeper = [this](std::chrono::seconds pause) { pauses.push_back(static_cast<int>(pause.count())); };
};

// Without the mend a refusal whose own body looked like Google's was counted although
// the account read failed the same way (a gateway refusing every request), and a 404
// ended the rename at once as "vanished at Google".
TEST_F(ChangeVerdicts, AVerdictCountsOnlyWhenTheAccountReadOfThePassSucceeds) {
  struct Row {
    const char* name;
    GoogleFailure change;   // the rename's failure
    GoogleFailure account;  // the task-list listing's
    const char* status;
  };
  const Row rows[] = {
      {"a 403, the listing a proxy's page", FakeGooglePort::http_failure(testing::kUpdateLabel, 403, "forbidden"),
       FakeGooglePort::page_failure(testing::kListsLabel, 403), "error"},
      {"a 404, the listing Google's 404", FakeGooglePort::http_failure(testing::kUpdateLabel, 404, "notFound"),
       FakeGooglePort::http_failure(testing::kListsLabel, 404, "notFound"), "not_found"},
      {"a 400, the listing unreachable", FakeGooglePort::http_failure(testing::kUpdateLabel, 400, "invalid"),
       FakeGooglePort::offline_failure(testing::kListsLabel), "offline"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    t.google->add_task(EngineTestApp::google_task(std::string("g-") + row.name, "L1", "Old"));
    ASSERT_EQ(pass()["status"], "ok");
    const std::string id = std::string("g-") + row.name;
    rename("L1", id, "Renamed");
    for (int i = 0; i < 3; ++i) {
      t.google->fail_next("update_task", row.change);
      t.google->fail_next("task_lists", row.account);
      const json::Json answer = pass();
      EXPECT_EQ(answer["status"], row.status) << answer.dump();
      EXPECT_TRUE(answer["summary"]["rejected"].empty()) << answer.dump();
      EXPECT_EQ(cell("SELECT sync_status || ':' || refused_passes || ':' || failure FROM pending_queue "
                     "ORDER BY id DESC LIMIT 1"),
                "failed:0:transient");
    }
    const json::Json healed = pass();
    EXPECT_EQ(healed["status"], "ok") << healed.dump();
    EXPECT_EQ(t.google->task(id)->title, "Renamed");
  }
}

// Without the mend the orphan test counted the refused (and ended) delete of the
// parent: the subtask was dropped without a call and without a word.
TEST_F(ChangeVerdicts, ASubtaskUnderAParentWhoseDeleteWasRefusedIsSent) {
  t.google->add_task(EngineTestApp::google_task("g-parent", "L1", "Shared parent"));
  ASSERT_EQ(pass()["status"], "ok");
  remove("g-parent");
  t.google->fail_next("delete_task", FakeGooglePort::http_failure(testing::kDeleteLabel, 403, "forbidden"), 2);
  EXPECT_EQ(pass()["status"], "error");
  const json::Json ended = pass();
  ASSERT_EQ(ended["summary"]["rejected"].size(), 1u) << ended.dump();
  EXPECT_EQ(ended["summary"]["rejected"][0]["refusal"], "read_only");
  EXPECT_EQ(ended["summary"]["rejected"][0]["payload"], nullptr);
  ASSERT_EQ(cell("SELECT title FROM tasks WHERE id = 'g-parent'"), "Shared parent") << "Google's version is back";

  create("Child", "L1", "g-parent");
  const json::Json answer = pass();
  EXPECT_EQ(answer["status"], "ok") << answer.dump();
  EXPECT_TRUE(answer["summary"]["rejected"].empty());
  ASSERT_EQ(t.google->calls_of("create_task").size(), 1u);
  EXPECT_EQ(t.google->calls_of("create_task")[0].parent, "g-parent");
  EXPECT_EQ(t.google->tasks_of("L1").size(), 2u);
}

// Without the mend Google's 400 for a neighbour or parent deleted on another device was
// the change's refusal: in two passes the new task was removed, the move given up.
TEST_F(ChangeVerdicts, APlaceGoogleNoLongerHasIsDroppedBeforeAnythingIsRefused) {
  t.google->add_task(EngineTestApp::google_task("g-first", "L1", "First"));
  t.google->add_task(EngineTestApp::google_task("g-parent", "L1", "Parent"));
  t.google->add_task(EngineTestApp::google_task("g-moved", "L1", "Moved"));
  ASSERT_EQ(pass()["status"], "ok");
  CreateTaskInput after;
  after.task_list_id = "L1";
  after.title = "After the first";
  after.notes = "typed offline";
  after.previous = "g-first";
  create(after);
  create("Under the parent", "L1", "g-parent");
  MoveTaskInput move{"L1", "g-moved", std::string("g-parent"), std::string("g-first")};
  ASSERT_TRUE(sync_move_task_blocking(t.app, move, kOfflineEdit).has_value());
  // Deleted on another device before the pass.
  t.google->remove_task("g-first");
  t.google->remove_task("g-parent");

  const json::Json answer = pass();
  EXPECT_EQ(answer["status"], "ok") << answer.dump();
  EXPECT_TRUE(answer["summary"]["rejected"].empty()) << answer.dump();
  EXPECT_EQ(queue(), "create_task:completed:0 create_task:completed:0 move_task:completed:0");
  const auto creates = t.google->calls_of("create_task");
  ASSERT_EQ(creates.size(), 4u) << "each create once more: without its neighbour, or at the top level";
  EXPECT_EQ(creates[0].previous, "g-first");
  EXPECT_EQ(creates[1].previous, std::nullopt);
  EXPECT_EQ(creates[2].parent, "g-parent");
  EXPECT_EQ(creates[3].parent, std::nullopt);
  const auto moves = t.google->calls_of("move_task");
  ASSERT_EQ(moves.size(), 3u);
  EXPECT_EQ(moves[2].parent, std::nullopt);
  EXPECT_EQ(moves[2].previous, std::nullopt);
  EXPECT_EQ(t.google->tasks_of("L1").size(), 3u);
  EXPECT_EQ(cell("SELECT notes FROM tasks WHERE title = 'After the first'"), "typed offline");
}

// Without the mend a create whose answer was lost and whose look-up then met its list
// deleted elsewhere was counted refused with the look-up's text ("Not accepted by
// Google: 获取 Google 任务失败：HTTP 404…"), and a look-up refused while the list
// exists ended the create.
TEST_F(ChangeVerdicts, ALostCreatesLookUpIsTheLookUpsFailure) {
  {
    SCOPED_TRACE("its list deleted elsewhere");
    CreateTaskInput input;
    input.task_list_id = "L2";
    input.title = "Call the plumber";
    input.notes = "after 5";
    input.due = "2024-05-03";
    const std::string local = create(input);
    t.google->lose_next_create_answer(FakeGooglePort::connection_lost_failure(testing::kCreateLabel));
    t.google->set_before_call([this](const FakeGooglePort::Call& call) {
      if (call.operation == "tasks_updated_since") t.google->remove_list("L2");
    });
    const json::Json answer = pass();
    t.google->set_before_call(nullptr);
    ASSERT_EQ(answer["summary"]["rejected"].size(), 1u) << answer.dump();
    const json::Json& rejected = answer["summary"]["rejected"][0];
    EXPECT_EQ(rejected["failure"], "list_deleted");
    EXPECT_EQ(rejected["refusal"], "list_deleted");
    EXPECT_EQ(rejected["reason"], kListDeletedText);
    EXPECT_EQ(rejected["payload"], (json::Json{{"title", "Call the plumber"}, {"notes", "after 5"}, {"due", "2024-05-03"}}));
    EXPECT_EQ(cell("SELECT COUNT(*) FROM tasks WHERE id = '" + local + "'"), "0");
  }
  {
    SCOPED_TRACE("the look-up refused while the list exists");
    create("Buy milk");
    t.google->lose_next_create_answer(FakeGooglePort::connection_lost_failure(testing::kCreateLabel));
    for (int i = 0; i < 3; ++i) {
      t.google->fail_next("tasks_updated_since", FakeGooglePort::http_failure(testing::kTasksLabel, 403, "forbidden"));
      const json::Json answer = pass();
      EXPECT_EQ(answer["status"], "error") << answer.dump();
      EXPECT_TRUE(answer["summary"]["rejected"].empty()) << answer.dump();
      EXPECT_EQ(cell("SELECT sync_status || ':' || refused_passes FROM pending_queue ORDER BY id DESC LIMIT 1"),
                "failed:0");
      // The row waits its turn, the longer the more often it was held.
      t.clock->advance(std::chrono::seconds(kHeldRowMaxWaitSeconds));
    }
    EXPECT_EQ(pass()["status"], "ok");
    EXPECT_EQ(t.google->tasks_of("L1").size(), 1u) << "the lost answer's task adopted, not made again";
    EXPECT_EQ(t.google->calls_of("create_task").size(), 2u);
  }
}

// Without the mend an answered create was taken as proof that no task was made, a 5xx
// too: the create went again and Google held two tasks.
TEST_F(ChangeVerdicts, ACreateAnswered5xxIsLookedForBeforeItIsSentAgain) {
  for (const GoogleFailure& answer : {FakeGooglePort::http_failure(testing::kCreateLabel, 503, "backendError"),
                                      FakeGooglePort::page_failure(testing::kCreateLabel, 504)}) {
    SCOPED_TRACE(answer.text);
    const std::string title = "Made once " + std::to_string(answer.status);
    create(title);
    t.google->lose_next_create_answer(answer);
    EXPECT_EQ(pass()["status"], "ok");
    int made = 0;
    for (const TaskRecord& task : t.google->tasks_of("L1")) made += task.title == title ? 1 : 0;
    EXPECT_EQ(made, 1);
  }
  EXPECT_EQ(t.google->calls_of("create_task").size(), 2u);
}

// Without the mend each of four attempts waited out the connect time-out, with pauses
// between them, before the page heard that Google could not be reached.
TEST_F(ChangeVerdicts, AConnectTimeOutEndsTheFlushAsOfflineAtOnce) {
  create("Offline one");
  create("Offline two");
  GoogleFailure timed_out(GoogleFailureKind::kTimeout,
                          std::string(testing::kCreateLabel) + "：无法连接 Google 服务：Connection timed out after 6000 ms");
  timed_out.never_connected = true;
  t.google->fail_next("create_task", timed_out, 4);
  const json::Json answer = pass();
  EXPECT_EQ(answer["status"], "offline") << answer.dump();
  EXPECT_EQ(answer["snapshot"]["offline"], true);
  EXPECT_TRUE(pauses.empty());
  EXPECT_EQ(t.google->calls_of("create_task").size(), 1u);
  EXPECT_EQ(cell("SELECT group_concat(sync_status || '/' || attempt_count, ' ') FROM pending_queue"),
            "failed/1 waiting/0");
}

// Without the mend an edit whose list (or task) was deleted elsewhere completed without
// a word, while a create in the same case was reported "not saved".
TEST_F(ChangeVerdicts, EveryChangeThatEndsUnsentIsReportedOnce) {
  t.google->add_task(EngineTestApp::google_task("g-shared", "L2", "Shared"));
  t.google->add_task(EngineTestApp::google_task("g-gone", "L1", "Gone elsewhere"));
  ASSERT_EQ(pass()["status"], "ok");
  const std::string local = create("Typed offline", "L2");
  rename("L2", local, "Typed offline, edited");
  rename("L2", "g-shared", "Shared, edited");
  rename("L1", "g-gone", "Gone, edited");
  t.google->remove_list("L2");
  t.google->remove_task("g-gone");

  const json::Json answer = pass();
  EXPECT_EQ(answer["status"], "ok") << answer.dump();
  std::vector<std::string> told;
  for (const json::Json& change : answer["summary"]["rejected"]) {
    told.push_back(change["operation"].get<std::string>() + ":" + change["refusal"].get<std::string>() + ":" +
                   (change["payload"].is_null() ? "-" : change["payload"]["title"].get<std::string>()));
  }
  EXPECT_EQ(told, (std::vector<std::string>{"create_task:list_deleted:Typed offline", "update_task:list_deleted:-",
                                            "update_task:list_deleted:-", "update_task:not_found:-"}));
  // Told once: the next pass has nothing more to say.
  EXPECT_TRUE(pass()["summary"]["rejected"].empty());

  // The sync-status rows keep the refusal, the create what the user last typed into its
  // task (the later rename folded in), and each other ended edit what was typed into it.
  std::vector<std::string> rows;
  for (const json::Json& item : queue_items()) {
    if (item["refusal"].is_null()) continue;
    rows.push_back(item["operation"].get<std::string>() + ":" + item["refusal"].get<std::string>() + ":" +
                   (item["payload"].is_null() ? "-" : item["payload"]["title"].get<std::string>()));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"update_task:not_found:Gone, edited", "update_task:list_deleted:Shared, edited",
                                            "update_task:list_deleted:-",
                                            "create_task:list_deleted:Typed offline, edited"}));
}

// A create Google refuses in two passes ends; the user's title, notes and due stay
// readable in its row.
TEST_F(ChangeVerdicts, ARefusedCreateKeepsWhatTheUserTyped) {
  CreateTaskInput input;
  input.task_list_id = "L1";
  input.title = "Too long for Google";
  input.notes = "notes";
  create(input);
  t.google->fail_next("create_task", FakeGooglePort::http_failure(testing::kCreateLabel, 400, "invalid"), 2);
  const json::Json first = pass();
  EXPECT_EQ(first["status"], "error");
  const json::Json queued = queue_items();
  EXPECT_EQ(queued[0]["refusal"], "invalid");
  EXPECT_EQ(queued[0]["payload"], nullptr) << "still queued: the task is on screen";
  const json::Json second = pass();
  ASSERT_EQ(second["summary"]["rejected"].size(), 1u);
  EXPECT_EQ(second["summary"]["rejected"][0]["refusal"], "invalid");
  const json::Json typed = {{"title", "Too long for Google"}, {"notes", "notes"}, {"due", nullptr}};
  EXPECT_EQ(second["summary"]["rejected"][0]["payload"], typed);
  EXPECT_EQ(queue_items()[0]["payload"], typed);
}

}  // namespace
}  // namespace vornu::sync_engine
