// How queued changes end when Google cannot or will not take them: an unreachable
// Google ends the pass within the first row's retries, a lost answer is looked for
// rather than sent twice, a change Google refuses in two passes ends and is reported
// once, a list deleted elsewhere ends its creates, and a delete ends what it makes moot.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "engine_test_app.h"
#include "sync_engine/apply_pending_operation.h"
#include "sync_engine/local_mutations.h"
#include "sync_engine/queue_flush.h"
#include "sync_engine/queue_status.h"
#include "sync_engine/snapshot_merge.h"
#include "sync_engine/sync_pass.h"

namespace vornu::sync_engine {
namespace {

using testing::EngineTestApp;
using testing::FakeGooglePort;

const MutationAnalytics kContext{std::nullopt, "main_button", "task", "main"};

GoogleFailure lost_after_head(GoogleFailureKind kind) {
  GoogleFailure failure(kind, std::string(testing::kCreateLabel) + "：无法读取 Google 响应：lost");
  failure.after_head = true;
  return failure;
}

class QueueEndings : public ::testing::Test {
 protected:
  void SetUp() override {
    t.google->add_list("L1", "Inbox");
    db.emplace(t.open());
  }

  // One pass; its answer as the page receives it.
  json::Json pass() { return t.pass_answer(sleeper); }
  json::Json queue_items() { return t.queue_items(*db); }
  std::string create(const std::string& title, std::optional<std::string> parent = std::nullopt,
                     const std::string& list = "L1") {
    return t.create_locally(title, std::move(parent), list);
  }
  void rename(const std::string& id, const std::string& title) { t.rename_locally(id, title); }
  void remove(const std::string& id) { t.remove_locally(id); }
  std::string cell(const std::string& sql) { return t.cell(*db, sql); }
  std::string statuses() { return cell("SELECT group_concat(sync_status, ',') FROM (SELECT sync_status FROM pending_queue ORDER BY id)"); }

  EngineTestApp t;
  std::optional<sqlite::Database> db;
  std::vector<int> pauses;
  Sleeper sleeper = [this](std::chrono::seconds pause) { pauses.push_back(static_cast<int>(pause.count())); };
};

// Without the mend each of the 50 rows had its own four attempts and 7 s of pauses,
// 350 s in all, with the synchronisation lock held. Google's own 5xx for the first row
// holds that row alone: the second is tried once, and failing alike it ends the pass.
// A limit met by a create holds the creates, and what else Google has still comes down.
TEST_F(QueueEndings, AnUnreachableGoogleEndsThePassWithinTheFirstRowsRetries) {
  GoogleFailure exhausted = FakeGooglePort::http_failure(testing::kCreateLabel, 429, "rateLimitExceeded");
  const struct {
    const char* name;
    GoogleFailure failure;
    const char* status;
    std::size_t creates_sent;
    bool downloads;
  } cases[] = {{"unreachable", FakeGooglePort::offline_failure(testing::kCreateLabel), "offline", 4, false},
               {"lost connections", FakeGooglePort::connection_lost_failure(testing::kCreateLabel), "offline", 4, false},
               {"5xx", FakeGooglePort::http_failure(testing::kCreateLabel, 503), "error", 5, false},
               {"an exhausted rate limit", exhausted, "error", 4, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineTestApp app;
    app.google->add_list("L1", "Inbox");
    auto db = app.open();
    for (int i = 0; i < 50; ++i) {
      const std::string n = std::to_string(i);
      app.queue_create(db, "local-" + std::string(16 - n.size(), 'A') + n, "L1", "Task " + n);
    }
    // A lost connection may have made the task: its retries look first, and find nothing.
    app.google->fail_next("create_task", c.failure, 1000);
    std::vector<int> paused;
    auto result = run_sync_pass(app.app, "manual", std::nullopt,
                                [&](std::chrono::seconds pause) { paused.push_back(static_cast<int>(pause.count())); });
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->status, c.status);
    EXPECT_EQ(paused, (std::vector<int>{1, 2, 4}));
    EXPECT_EQ(app.google->calls_of("create_task").size(), c.creates_sent);
    EXPECT_EQ(app.google->calls_of("tasks").empty(), !c.downloads);
    EXPECT_EQ(app.cell(db, "SELECT sync_status || '/' || attempt_count FROM pending_queue WHERE id = 1"), "failed/4");
    EXPECT_EQ(app.cell(db, "SELECT count(*) FROM pending_queue WHERE sync_status = 'waiting' AND attempt_count = 0"),
              std::to_string(50 - (c.creates_sent - 3)));
    auto status = load_queue_status(db);
    ASSERT_TRUE(status.has_value());
    const json::Json items = json::Json::parse(queue_status_json(*status).dump())["items"];
    ASSERT_FALSE(items.empty());
    // The failed rows are listed after the waiting ones, by id.
    const json::Json& first_failed = items[items.size() - (c.creates_sent - 3)];
    EXPECT_EQ(first_failed["id"], 1);
    EXPECT_EQ(first_failed["failure"], "transient");
    EXPECT_TRUE(items.front()["failure"].is_null());
  }
}

// Without the mend a closed or reset connection counted as a request that never
// arrived: the create was sent again, and Google held the task twice.
TEST_F(QueueEndings, AConnectionLostAfterGoogleMadeTheTaskIsNotSentAgain) {
  GoogleFailure reset(GoogleFailureKind::kConnect,
                      std::string(testing::kCreateLabel) + "：无法连接 Google 服务：Recv failure: Connection reset by peer");
  for (const GoogleFailure& lost : {FakeGooglePort::connection_lost_failure(testing::kCreateLabel), reset}) {
    SCOPED_TRACE(lost.text);
    EngineTestApp app;
    app.google->add_list("L1", "Inbox");
    auto db = app.open();
    app.queue_create(db, "local-AAAAAAAAAAAAAAAA", "L1", "Buy milk");
    app.google->lose_next_create_answer(lost);
    std::uint64_t processed = 0;
    auto flushed = flush_pending_queue(app.app, db, *app.google, std::numeric_limits<std::int64_t>::max(), processed,
                                       [](std::chrono::seconds) {});
    ASSERT_TRUE(flushed.has_value());
    EXPECT_EQ(app.google->tasks_of("L1").size(), 1u);
    EXPECT_EQ(app.google->calls_of("create_task").size(), 1u);
    EXPECT_EQ(app.google->calls_of("tasks_updated_since").size(), 1u);
    EXPECT_EQ(app.cell(db, "SELECT sync_status FROM pending_queue"), "completed");
  }
}

// Without the mend the create stayed failed for ever (404 in every pass), its task out
// of reach in a list the page no longer shows, and pending_count never came back to 0.
TEST_F(QueueEndings, ACreateIntoAListDeletedElsewhereEndsAndIsReported) {
  t.google->add_list("L2", "Trip");
  ASSERT_EQ(pass()["status"], "ok");
  const std::string bags = create("Pack bags", std::nullopt, "L2");
  create("Passport", bags, "L2");
  create("Buy milk");
  t.google->remove_list("L2");

  const json::Json answer = pass();
  EXPECT_EQ(answer["status"], "ok") << answer.dump();
  EXPECT_EQ(answer["snapshot"]["pending_count"], 0);
  const json::Json& rejected = answer["summary"]["rejected"];
  ASSERT_EQ(rejected.size(), 2u) << answer["summary"].dump();
  EXPECT_EQ(rejected[0]["id"], 1);
  EXPECT_EQ(rejected[0]["operation"], "create_task");
  EXPECT_EQ(rejected[0]["task_title"], "Pack bags");
  EXPECT_EQ(rejected[0]["task_list_id"], "L2");
  EXPECT_EQ(rejected[0]["task_id"], bags);
  EXPECT_EQ(rejected[0]["failure"], "list_deleted");
  EXPECT_EQ(rejected[0]["reason"], kListDeletedText);
  EXPECT_EQ(rejected[1]["task_title"], "Passport");
  EXPECT_EQ(rejected[1]["failure"], "list_deleted");
  EXPECT_EQ(cell("SELECT count(*) FROM tasks WHERE task_list_id = 'L2'"), "0");
  EXPECT_EQ(t.google->tasks_of("L1").size(), 1u) << "the other list's create went through";
  EXPECT_EQ(t.google->calls_of("create_task").size(), 2u) << "the subtask was not sent";
  const json::Json items = queue_items();
  for (const auto& item : items) {
    if (item["task_list_id"] != "L2") continue;
    EXPECT_EQ(item["sync_status"], "completed");
    EXPECT_EQ(item["failure"], "list_deleted");
    EXPECT_EQ(item["last_error"], kListDeletedText);
  }

  const json::Json next = pass();
  EXPECT_EQ(next["status"], "ok");
  EXPECT_TRUE(next["summary"]["rejected"].empty()) << "reported once";
  EXPECT_EQ(t.google->calls_of("create_task").size(), 2u);
}

// Without the mend the rename and the notes typed into a task whose list was then
// deleted elsewhere ended "not kept", and the notes were shown nowhere.
TEST_F(QueueEndings, EditsToATaskWhoseListWasDeletedElsewhereKeepTheirTypedText) {
  t.google->add_list("L2", "Trip");
  t.google->add_task(EngineTestApp::google_task("g2", "L2", "Pack"));
  ASSERT_EQ(pass()["status"], "ok");
  UpdateTaskInput rename;
  rename.task_list_id = "L2";
  rename.task_id = "g2";
  rename.title = "Pack the bags";
  ASSERT_TRUE(update_task_locally(t.app, rename, kContext).has_value());
  UpdateTaskInput notes;
  notes.task_list_id = "L2";
  notes.task_id = "g2";
  notes.notes = "Socks, charger";
  ASSERT_TRUE(update_task_locally(t.app, notes, kContext).has_value());
  t.google->remove_list("L2");

  const json::Json answer = pass();
  ASSERT_EQ(answer["summary"]["rejected"].size(), 2u) << answer.dump();
  EXPECT_EQ(answer["summary"]["rejected"][0]["failure"], "list_deleted");
  EXPECT_EQ(cell("SELECT count(*) FROM tasks WHERE task_list_id = 'L2'"), "0") << "the list left the cache";
  const json::Json items = queue_items();
  ASSERT_EQ(items.size(), 2u) << items.dump();
  for (const auto& item : items) {
    SCOPED_TRACE(item.dump());
    EXPECT_EQ(item["failure"], "list_deleted");
    EXPECT_EQ(json::write(item["payload"]), R"({"due":null,"notes":"Socks, charger","title":"Pack the bags"})");
  }
}

// Without the mend a server that took the connection and never answered was waited
// for four times over, with pauses between (two minutes and more with the real head
// time-out), before the pass said anything.
TEST_F(QueueEndings, AGoogleThatNeverAnswersEndsThePassAfterOneWait) {
  for (const char* title : {"One", "Two", "Three"}) create(title);
  GoogleFailure silent(GoogleFailureKind::kTimeout,
                       std::string(testing::kCreateLabel) + "：无法连接 Google 服务：Operation timed out after 30000 milliseconds");
  t.google->fail_next("create_task", silent, 100);
  const json::Json answer = pass();
  EXPECT_EQ(answer["status"], "offline") << answer.dump();
  EXPECT_EQ(answer["cause"], "no_answer") << answer.dump();
  EXPECT_EQ(t.google->calls_of("create_task").size(), 1u);
  EXPECT_TRUE(pauses.empty());
  EXPECT_EQ(answer["snapshot"]["pending_count"], 3) << "the changes are kept";
}

// Without the mend the refused change was sent in every pass, kept every pass in error
// and pending_count above 0 (product updates answered SYNC_PENDING for ever).
TEST_F(QueueEndings, AChangeGoogleRefusesInTwoPassesEndsAndGooglesVersionReturns) {
  struct Case {
    const char* name;
    bool create;
    GoogleFailure refusal;
  };
  for (const Case& c : {Case{"an update to a read-only list", false,
                             FakeGooglePort::http_failure(testing::kReadLabel, 403, "forbidden")},
                        Case{"a create with a value Google rejects", true,
                             FakeGooglePort::http_failure(testing::kCreateLabel, 400, "invalid")}}) {
    SCOPED_TRACE(c.name);
    EngineTestApp app;
    app.google->add_list("L1", "Inbox");
    app.google->add_task(EngineTestApp::google_task("g1", "L1", "Google's title"));
    auto db = app.open();
    ASSERT_TRUE(run_sync_pass(app.app, "manual", std::nullopt, [](std::chrono::seconds) {}).has_value());
    CreateTaskInput made{"L1", "Mine", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    std::string id = "g1";
    if (c.create) {
      id = create_task_locally(app.app, made, kContext)->id;
    } else {
      UpdateTaskInput input;
      input.task_list_id = "L1";
      input.task_id = "g1";
      input.title = "Mine";
      ASSERT_TRUE(update_task_locally(app.app, input, kContext).has_value());
    }
    const std::string operation = c.create ? "create_task" : "update_task";
    app.google->fail_next(operation, c.refusal, 100);
    auto answer_of = [&] {
      auto result = run_sync_pass(app.app, "manual", std::nullopt, [](std::chrono::seconds) {});
      EXPECT_TRUE(result.has_value());
      return json::Json::parse(sync_result_text(*result).text);
    };

    const json::Json first = answer_of();
    EXPECT_NE(first["status"], "ok");
    EXPECT_TRUE(first["summary"]["rejected"].empty());
    EXPECT_EQ(first["snapshot"]["pending_count"], 1);
    EXPECT_EQ(app.cell(db, "SELECT title FROM tasks WHERE id = '" + id + "'"), "Mine") << "kept while it may still go";
    EXPECT_EQ(app.cell(db, "SELECT failure FROM pending_queue WHERE operation = '" + operation + "'"), "refused");

    const json::Json second = answer_of();
    EXPECT_EQ(second["status"], "ok") << second.dump();
    EXPECT_EQ(second["snapshot"]["pending_count"], 0);
    ASSERT_EQ(second["summary"]["rejected"].size(), 1u);
    const json::Json& rejected = second["summary"]["rejected"][0];
    EXPECT_EQ(rejected["operation"], operation);
    EXPECT_EQ(rejected["task_title"], "Mine");
    EXPECT_EQ(rejected["task_id"], id);
    EXPECT_EQ(rejected["failure"], "refused");
    EXPECT_EQ(rejected["reason"], c.refusal.text);
    EXPECT_EQ(app.cell(db, "SELECT sync_status || '|' || failure || '|' || last_error FROM pending_queue WHERE "
                           "operation = '" + operation + "'"),
              "completed|refused|" + c.refusal.text);
    if (c.create) {
      EXPECT_EQ(app.cell(db, "SELECT count(*) FROM tasks WHERE id = '" + id + "'"), "0");
    } else {
      EXPECT_EQ(app.cell(db, "SELECT title FROM tasks WHERE id = 'g1'"), "Google's title");
    }

    const json::Json third = answer_of();
    EXPECT_EQ(third["status"], "ok");
    EXPECT_TRUE(third["summary"]["rejected"].empty());
    EXPECT_EQ(app.google->calls_of(operation).size(), 2u) << "not sent again";
  }
}

// Without the mend the refused update was retried in every pass and the delete stayed
// waiting with 0 attempts: no DELETE ever reached Google.
TEST_F(QueueEndings, ADeleteSupersedesARefusedChangeOfItsTask) {
  t.google->add_task(EngineTestApp::google_task("g1", "L1", "Shared"));
  t.google->add_task(EngineTestApp::google_task("g2", "L1", "Other"));
  ASSERT_EQ(pass()["status"], "ok");
  for (const char* when : {"in an earlier pass", "in the same pass"}) {
    SCOPED_TRACE(when);
    const std::string id = std::string(when) == "in an earlier pass" ? "g1" : "g2";
    rename(id, "Edited");
    t.google->fail_next("update_task", FakeGooglePort::http_failure(testing::kReadLabel, 403, "forbidden"));
    if (id == "g1") {
      EXPECT_EQ(pass()["status"], "error") << "a refused change is no sign-in problem";
    }
    remove(id);
    const json::Json answer = pass();
    EXPECT_EQ(answer["status"], "ok") << answer.dump();
    EXPECT_TRUE(answer["summary"]["rejected"].empty()) << "the user deleted the task: nothing to tell";
    EXPECT_FALSE(t.google->task(id).has_value());
    EXPECT_EQ(answer["snapshot"]["pending_count"], 0);
  }
  EXPECT_EQ(t.google->calls_of("delete_task").size(), 2u);
}

// Without the mend the subtask's create went out: under parent=local-… (refused for
// ever), or under the parent made and deleted in the same pass (the task came back).
TEST_F(QueueEndings, ASubtaskDeletedWithItsOfflineParentIsNotSent) {
  for (bool removes_subtasks : {false, true}) {
    for (bool parent_refused : {true, false}) {
      SCOPED_TRACE(std::string(parent_refused ? "parent refused" : "parent made in the same pass") +
                   (removes_subtasks ? ", Google deletes subtasks" : ", Google keeps subtasks"));
      EngineTestApp app;
      app.google->add_list("L1", "Inbox");
      app.google->set_delete_removes_subtasks(removes_subtasks);
      auto db = app.open();
      CreateTaskInput parent_input{"L1", "Parent", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
      const std::string parent = create_task_locally(app.app, parent_input, kContext)->id;
      CreateTaskInput child_input{"L1", "Child", std::nullopt, std::nullopt, parent, std::nullopt};
      ASSERT_TRUE(create_task_locally(app.app, child_input, kContext).has_value());
      auto pass_once = [&] {
        auto result = run_sync_pass(app.app, "manual", std::nullopt, [](std::chrono::seconds) {});
        EXPECT_TRUE(result.has_value());
        return json::Json::parse(sync_result_text(*result).text);
      };
      if (parent_refused) {
        app.google->fail_next("create_task", FakeGooglePort::http_failure(testing::kCreateLabel, 400, "invalid"));
        EXPECT_EQ(pass_once()["status"], "error");
      }
      ASSERT_TRUE(delete_task_locally(app.app, "L1", parent, kContext).has_value());
      const json::Json answer = pass_once();
      EXPECT_EQ(answer["status"], "ok") << answer.dump();
      EXPECT_EQ(answer["snapshot"]["pending_count"], 0);
      EXPECT_TRUE(answer["snapshot"]["tasks"].empty()) << answer["snapshot"].dump();
      EXPECT_EQ(app.google->task_count(), 0u);
      EXPECT_EQ(app.google->calls_of("create_task").size(), 1u) << "only the parent's create went out";
      EXPECT_EQ(app.cell(db, "SELECT count(*) FROM pending_queue WHERE sync_status <> 'completed'"), "0");
    }
  }
}

// "Milk" typed here, its POST closed before Google made anything, the look-ups failing
// for a pass; meanwhile another device adds its own "Milk". Without the mend, deleting
// the unsent "Milk" adopted the other device's task so that the delete "found" it, and
// deleted it on Google; an edit typed instead landed in the other device's task. A
// create the user deleted never adopts; one still wanted adopts a look-alike changed
// only after its attempt's failure came back only when it is done.
TEST_F(QueueEndings, AnotherDevicesLookAlikeIsNeitherDeletedNorEditedForAnUnsentCreate) {
  for (bool deleted : {true, false}) {
    SCOPED_TRACE(deleted ? "the user deletes the unsent task" : "the user types notes into it");
    EngineTestApp app;
    app.google->add_list("L1", "Inbox");
    auto db = app.open();
    app.queue_create(db, "local-AAAAAAAAAAAAAAAA", "L1", "Milk");
    app.google->fail_next("create_task", FakeGooglePort::connection_lost_failure(testing::kCreateLabel));
    app.google->fail_next("tasks_updated_since", FakeGooglePort::http_failure(testing::kTasksLabel, 503), 3);
    ASSERT_TRUE(run_sync_pass(app.app, "manual", std::nullopt, [](std::chrono::seconds) {}).has_value());
    ASSERT_EQ(app.google->task_count(), 0u);
    app.google->advance_google_clock(std::chrono::minutes(1));
    // The refused look-ups hold the create for a while; the next pass comes after that.
    app.clock->advance(std::chrono::seconds(kHeldRowMaxWaitSeconds));
    app.google->add_task(EngineTestApp::google_task("phone", "L1", "Milk"));
    if (deleted) {
      app.queue_delete(db, "L1", "local-AAAAAAAAAAAAAAAA");
      app.exec(db, "DELETE FROM tasks WHERE id = 'local-AAAAAAAAAAAAAAAA'");
    } else {
      UpdateTaskInput notes;
      notes.task_list_id = "L1";
      notes.task_id = "local-AAAAAAAAAAAAAAAA";
      notes.notes = "oat";
      ASSERT_TRUE(enqueue_pending_operation(db, *app.clock, "update_task", std::nullopt, "L1", "local-AAAAAAAAAAAAAAAA",
                                            "Milk", update_task_input_payload(notes))
                      .has_value());
    }
    auto second = run_sync_pass(app.app, "manual", std::nullopt, [](std::chrono::seconds) {});
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->status, "ok");
    ASSERT_TRUE(app.google->task("phone").has_value()) << "the other device's task stays";
    EXPECT_EQ(app.google->task("phone")->notes.value_or(""), "");
    EXPECT_TRUE(app.google->calls_of("delete_task").empty());
    EXPECT_EQ(app.google->task_count(), deleted ? 1u : 2u);
    EXPECT_EQ(app.cell(db, "SELECT count(*) FROM pending_queue WHERE sync_status <> 'completed'"), "0");
  }
}

// Without the mend the look-up asked for the tasks changed since the local clock's
// time of the attempt: a clock a day ahead missed the task, which was made again.
TEST_F(QueueEndings, TheLookUpForALostCreateDoesNotTrustTheLocalClock) {
  const std::int64_t real_now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count();
  for (bool set_back : {false, true}) {
    SCOPED_TRACE(set_back ? "set back before the retry" : "still ahead at the retry");
    EngineTestApp app;
    app.google->add_list("L1", "Inbox");
    app.clock->set_unix_millis(real_now + 24LL * 3600 * 1000);
    auto db = app.open();
    app.queue_create(db, "local-AAAAAAAAAAAAAAAA", "L1", "Buy milk");
    app.google->lose_next_create_answer(lost_after_head(GoogleFailureKind::kTimeout));
    if (set_back) app.google->fail_next("tasks_updated_since", FakeGooglePort::http_failure(testing::kTasksLabel, 503), 3);
    auto first = run_sync_pass(app.app, "manual", std::nullopt, [](std::chrono::seconds) {});
    ASSERT_TRUE(first.has_value());
    if (set_back) {
      app.clock->set_unix_millis(real_now);
      ASSERT_TRUE(run_sync_pass(app.app, "manual", std::nullopt, [](std::chrono::seconds) {}).has_value());
    }
    EXPECT_EQ(app.google->tasks_of("L1").size(), 1u);
    EXPECT_EQ(app.google->calls_of("create_task").size(), 1u);
    EXPECT_EQ(app.cell(db, "SELECT group_concat(sync_status) FROM pending_queue"), "completed");
  }
}

// Without the mend a same-looking task made on another device, already in the cache,
// was adopted in place of the user's own, whose create was never sent.
TEST_F(QueueEndings, TheLookUpDoesNotAdoptATaskTheCacheAlreadyHolds) {
  t.google->add_task(EngineTestApp::google_task("phone", "L1", "Buy milk"));
  ASSERT_EQ(pass()["status"], "ok");
  const std::string id = create("Buy milk");
  // The attempt times out before Google made anything.
  t.google->fail_next("create_task", lost_after_head(GoogleFailureKind::kTimeout));
  EXPECT_EQ(pass()["status"], "ok");
  EXPECT_EQ(t.google->tasks_of("L1").size(), 2u);
  EXPECT_EQ(t.google->calls_of("create_task").size(), 2u);
  EXPECT_NE(cell("SELECT google_id FROM local_id_map WHERE local_id = '" + id + "'"), "phone");
}

// Without the mend an edit by the local id the page still held, once the create was
// written back, was refused as not cached (the edit was lost), and a delete by it left
// the task on screen until the next pass.
TEST_F(QueueEndings, AnEditByALocalIdAlreadyWrittenBackReachesTheTask) {
  const std::string local = create("Draft");
  const std::string gone = create("Doomed");
  ASSERT_EQ(pass()["status"], "ok");
  const std::string google_id = cell("SELECT google_id FROM local_id_map WHERE local_id = '" + local + "'");
  ASSERT_NE(google_id.rfind("gtask", 0), std::string::npos);

  rename(local, "Final");
  MoveTaskInput move{"L1", local, std::nullopt, std::nullopt};
  auto moved = sync_move_task_blocking(t.app, move, kContext);
  EXPECT_TRUE(moved.has_value()) << (moved ? "" : moved.error());
  remove(gone);
  EXPECT_EQ(cell("SELECT title FROM tasks WHERE id = '" + google_id + "'"), "Final");
  EXPECT_EQ(cell("SELECT count(*) FROM tasks"), "1") << "the deleted task left the screen at once";

  EXPECT_EQ(pass()["status"], "ok");
  EXPECT_EQ(t.google->task(google_id)->title, "Final");
  EXPECT_EQ(t.google->task_count(), 1u);
}

// Without the mend local_id_map kept one row per task ever created.
TEST_F(QueueEndings, AMappingGoesOnceNothingNamesItsLocalId) {
  const std::string local = create("Draft");
  ASSERT_EQ(pass()["status"], "ok");
  EXPECT_EQ(cell("SELECT count(*) FROM local_id_map"), "1");
  // A change queued under the local id (the page held it) keeps the mapping until sent.
  t.queue_update(*db, "L1", local, "Final");
  ASSERT_EQ(pass()["status"], "ok");
  const std::string google_id = t.google->tasks_of("L1").at(0).id;
  EXPECT_EQ(t.google->task(google_id)->title, "Final");
  // The page may still hold the local id for a while: the mapping stays a day.
  ASSERT_EQ(pass()["status"], "ok");
  EXPECT_EQ(cell("SELECT count(*) FROM local_id_map"), "1");
  t.clock->advance(std::chrono::hours(25));
  ASSERT_EQ(pass()["status"], "ok");
  EXPECT_EQ(cell("SELECT count(*) FROM local_id_map"), "0");
  EXPECT_EQ(cell("SELECT title FROM tasks WHERE id = '" + google_id + "'"), "Final");
}

// Without the mend the merge wrote Google's copy of a lost create beside the local row:
// two copies on screen, and deleting one left the other on Google.
TEST_F(QueueEndings, WhileALostCreateIsUnsettledTheMergeShowsTheTaskOnce) {
  const std::string local = create("Buy milk");
  t.exec(*db, "INSERT INTO create_attempts (local_id, sent_at) VALUES ('" + local + "', 1)");
  t.exec(*db, "UPDATE pending_queue SET sync_status = 'failed'");
  TaskRecord copy = EngineTestApp::google_task("gcopy", "L1", "Buy milk");
  copy.updated = "2026-01-01T00:00:00.000Z";  // after the attempt, by Google's clock
  TaskRecord other = EngineTestApp::google_task("gother", "L1", "Buy bread");
  auto merged = apply_remote_snapshot(*db, *t.clock, {{"L1", "Inbox"}}, {copy, other});
  ASSERT_TRUE(merged.has_value()) << merged.error();
  EXPECT_EQ(cell("SELECT group_concat(id, ',') FROM (SELECT id FROM tasks ORDER BY id)"), "gother," + local);

  // Once the create adopted its copy, the download writes it as any other task.
  t.google->add_task(copy);
  t.google->add_task(other);
  EXPECT_EQ(pass()["status"], "ok");
  EXPECT_EQ(cell("SELECT group_concat(id, ',') FROM (SELECT id FROM tasks ORDER BY id)"), "gcopy,gother");
  EXPECT_EQ(t.google->calls_of("create_task").size(), 0u);
}

// Found by the kill matrix: a subtask moved to the top, then its old parent deleted
// before the move was synced, vanished from the cache with the parent.
TEST_F(QueueEndings, DeletingAParentKeepsASubtaskAQueuedMoveTakesOut) {
  t.google->add_task(EngineTestApp::google_task("p", "L1", "Parent"));
  t.google->add_task(EngineTestApp::google_task("c", "L1", "Child", std::string("p")));
  ASSERT_EQ(pass()["status"], "ok");
  MoveTaskInput to_top{"L1", "c", std::nullopt, std::nullopt};
  ASSERT_TRUE(sync_move_task_blocking(t.app, to_top, kContext).has_value());
  remove("p");
  EXPECT_EQ(cell("SELECT id FROM tasks"), "c");
  EXPECT_EQ(pass()["status"], "ok");
  EXPECT_EQ(cell("SELECT id || '|' || COALESCE(parent, '-') FROM tasks"), "c|-");
  EXPECT_TRUE(t.google->task("c").has_value());
}

}  // namespace
}  // namespace vornu::sync_engine
