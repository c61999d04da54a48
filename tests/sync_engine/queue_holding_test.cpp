// One change's trouble holds only that change: a failure that concerns one request
// (Google's own answer for it, while Google serves the others) holds that row and the
// rows that depend on it, the rest of the queue goes on, and the held row waits longer
// between tries without ever being dropped.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "engine_test_app.h"
#include "sync_engine/local_mutations.h"
#include "sync_engine/queue_flush.h"
#include "sync_engine/queue_status.h"
#include "sync_engine/sync_pass.h"

namespace vornu::sync_engine {
namespace {

using testing::EngineTestApp;
using testing::FakeGooglePort;
using Call = FakeGooglePort::Call;

const MutationAnalytics kContext{std::nullopt, "main_button", "task", "main"};

GoogleErrorBody body_of(std::vector<std::string> reasons, std::vector<std::string> domains, std::string status) {
  GoogleErrorBody body;
  body.google_json = true;
  body.reasons = std::move(reasons);
  body.domains = std::move(domains);
  body.status = std::move(status);
  return body;
}

// A, B and C on Google and in the cache.
class HoldingBed {
 public:
  HoldingBed() {
    t.google->add_list("L1", "Inbox");
    for (const char* id : {"g-a", "g-b", "g-c"}) {
      t.google->add_task(EngineTestApp::google_task(id, "L1", std::string("Task ") + id));
    }
    db.emplace(t.open());
    EXPECT_EQ(pass()["status"], "ok");
  }

  json::Json pass() { return t.pass_answer([](std::chrono::seconds) {}); }
  std::string cell(const std::string& sql) { return t.cell(*db, sql); }
  std::string create(const std::string& title, std::optional<std::string> parent = std::nullopt,
                     const std::string& list = "L1") {
    return t.create_locally(title, std::move(parent), list);
  }
  void rename(const std::string& id, const std::string& title) { t.rename_locally(id, title); }
  void remove(const std::string& id) { t.remove_locally(id); }
  // The listing's item of a queue row.
  json::Json item(std::int64_t id) {
    for (const json::Json& row : t.queue_items(*db)) {
      if (row["id"] == id) return row;
    }
    return json::Json();
  }
  static std::function<bool(const Call&)> calls_for(std::string operation, std::string task_id = "") {
    return [operation, task_id](const Call& call) {
      return call.operation == operation && (task_id.empty() || call.task_id == task_id);
    };
  }

  EngineTestApp t;
  std::optional<sqlite::Database> db;
};

class QueueHolding : public ::testing::Test, protected HoldingBed {};

// Without the mend A's change ended the flush in every pass: B's delete and C's rename
// were never sent (410 and 500 retried four times a pass, the limit and the refused
// look-up ending the flush), and an undecodable row was retried for ever, holding its
// task's later rows.
TEST_F(QueueHolding, OneChangeGoogleKeepsFailingHoldsOnlyThatChange) {
  struct Case {
    const char* name;
    // Queues A's change and makes Google fail it for good; returns A's row id.
    std::function<std::int64_t(HoldingBed&)> a_change;
    bool a_waits;  // A's row is kept, waiting; otherwise it ended, reported once
  };
  const GoogleFailure gone = FakeGooglePort::http_failure(testing::kUpdateLabel, 410, "deleted");
  const GoogleFailure broken = FakeGooglePort::http_failure(testing::kUpdateLabel, 500, "backendError");
  const GoogleFailure exhausted =
      FakeGooglePort::google_error(testing::kCreateLabel, 429, body_of({"rateLimitExceeded"}, {"usageLimits"},
                                                                       "RESOURCE_EXHAUSTED"));
  const GoogleFailure quota =
      FakeGooglePort::google_error(testing::kCreateLabel, 403, body_of({"quotaExceeded"}, {"usageLimits"},
                                                                       "PERMISSION_DENIED"));
  const GoogleFailure refused_look_up = FakeGooglePort::http_failure(testing::kTasksLabel, 403, "forbidden");
  const Case cases[] = {
      {"410 deleted",
       [&](HoldingBed& f) {
         f.t.google->fail_every(calls_for("update_task", "g-a"), gone);
         f.rename("g-a", "A renamed");
         return std::int64_t{1};
       },
       false},
      {"a persistent 500",
       [&](HoldingBed& f) {
         f.t.google->fail_every(calls_for("update_task", "g-a"), broken);
         f.rename("g-a", "A renamed");
         return std::int64_t{1};
       },
       true},
      {"429 RESOURCE_EXHAUSTED for creates",
       [&](HoldingBed& f) {
         f.t.google->fail_every(calls_for("create_task"), exhausted);
         f.create("A new");
         return std::int64_t{1};
       },
       true},
      {"403 quota for creates",
       [&](HoldingBed& f) {
         f.t.google->fail_every(calls_for("create_task"), quota);
         f.create("A new");
         return std::int64_t{1};
       },
       true},
      {"a lost create whose look-up is refused",
       [&](HoldingBed& f) {
         f.create("A new");
         f.t.google->lose_next_create_answer(FakeGooglePort::connection_lost_failure(testing::kCreateLabel));
         f.t.google->fail_every(calls_for("tasks_updated_since"), refused_look_up);
         return std::int64_t{1};
       },
       true},
      {"an undecodable row",
       [&](HoldingBed& f) {
         f.rename("g-a", "A renamed");
         f.t.exec(*f.db, "UPDATE pending_queue SET payload_json = '{\"task_id\": 7' WHERE id = 1");
         return std::int64_t{1};
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HoldingBed f;
    const std::int64_t a_row = c.a_change(f);
    f.remove("g-b");
    f.rename("g-c", "C renamed");
    // A later create waits behind a limit met by creates, and goes otherwise.
    f.create("D new");
    const bool creates_limited = std::string(c.name).find("for creates") != std::string::npos;

    const json::Json answer = f.pass();
    EXPECT_FALSE(f.t.google->task("g-b").has_value()) << "B's delete reached Google";
    EXPECT_EQ(f.t.google->task("g-c").value_or(TaskRecord{}).title, "C renamed") << "C's rename reached Google";
    std::size_t made_d = 0;
    for (const TaskRecord& task : f.t.google->tasks_of("L1")) made_d += task.title == "D new" ? 1 : 0;
    EXPECT_EQ(made_d, creates_limited ? 0u : 1u);

    const json::Json a = f.item(a_row);
    if (c.a_waits) {
      EXPECT_EQ(answer["status"], "error") << answer.dump();
      EXPECT_EQ(a["sync_status"], "failed") << a.dump();
      EXPECT_EQ(a["failure"], "transient");
      EXPECT_TRUE(a["last_error"].is_string()) << "its reason";
      EXPECT_TRUE(a["next_try_at"].is_number() && a["next_try_at"].get<std::int64_t>() > f.t.clock->unix_seconds())
          << "waiting for its next try: " << a.dump();
      EXPECT_EQ(answer["snapshot"]["pending_count"], creates_limited ? 2 : 1);
    } else {
      EXPECT_EQ(answer["status"], "ok") << answer.dump();
      EXPECT_EQ(a["sync_status"], "completed") << a.dump();
      EXPECT_EQ(a["failure"], "refused");
      const json::Json& rejected = answer["summary"]["rejected"];
      EXPECT_EQ(rejected.size(), 1u) << answer.dump();
      if (rejected.size() == 1) {
        EXPECT_EQ(rejected[0]["id"], a_row);
        EXPECT_EQ(rejected[0]["task_title"], "A renamed") << "what can still be read";
      }
      EXPECT_EQ(answer["snapshot"]["pending_count"], 0);
    }
  }
}

// Without the mend the page's pass retried the held change at least once a minute,
// four attempts each time, for ever.
TEST_F(QueueHolding, AHeldRowWaitsLongerEachTimeUpToAnHourAndIsNeverDropped) {
  t.google->fail_every(calls_for("update_task", "g-a"), FakeGooglePort::http_failure(testing::kUpdateLabel, 500));
  rename("g-a", "A renamed");
  auto tries = [&] { return t.google->calls_of("update_task").size(); };
  auto wait_left = [&] { return std::stoll(cell("SELECT next_try_at FROM pending_queue WHERE id = 1")) - t.clock->unix_seconds(); };

  EXPECT_EQ(pass()["status"], "error");
  EXPECT_EQ(tries(), 4u);
  EXPECT_EQ(wait_left(), kHeldRowFirstWaitSeconds);
  // Within its wait the row is not tried, and the pass has nothing to report.
  t.clock->advance(std::chrono::seconds(kHeldRowFirstWaitSeconds - 1));
  EXPECT_EQ(pass()["status"], "ok");
  EXPECT_EQ(tries(), 4u);
  std::vector<std::int64_t> waits;
  for (int held = 0; held < 8; ++held) {
    t.clock->advance(std::chrono::seconds(wait_left()));
    EXPECT_EQ(pass()["status"], "error");
    waits.push_back(wait_left());
  }
  EXPECT_EQ(waits, (std::vector<std::int64_t>{120, 240, 480, 960, 1920, 3600, 3600, 3600}));
  EXPECT_EQ(tries(), 4u * 9);
  EXPECT_EQ(cell("SELECT sync_status || ':' || held_passes FROM pending_queue WHERE id = 1"), "failed:9");

  // A later change of A waits behind it; a delete of A does not wait out A's turn.
  rename("g-a", "A again");
  EXPECT_EQ(pass()["status"], "ok");
  EXPECT_EQ(cell("SELECT attempt_count FROM pending_queue WHERE id = 2"), "0");
  remove("g-a");
  pass();
  EXPECT_FALSE(t.google->task("g-a").has_value());
  EXPECT_EQ(cell("SELECT count(*) FROM pending_queue WHERE sync_status <> 'completed'"), "0");
}

// Without the mend the move went out naming the held create's local id, which Google
// refuses for good: the user's move was ended in two passes.
TEST_F(QueueHolding, AMovePlacedAfterAHeldCreateWaitsWithIt) {
  t.google->fail_every([](const Call& call) { return call.operation == "create_task" && call.title == "A new"; },
                       FakeGooglePort::http_failure(testing::kCreateLabel, 500, "backendError"));
  const std::string a = create("A new");
  MoveTaskInput after_a{"L1", "g-c", std::nullopt, a};
  ASSERT_TRUE(sync_move_task_blocking(t.app, after_a, kContext).has_value());
  rename("g-b", "B renamed");
  EXPECT_EQ(pass()["status"], "error");
  EXPECT_EQ(t.google->task("g-b")->title, "B renamed");
  EXPECT_TRUE(t.google->calls_of("move_task").empty());
  EXPECT_EQ(cell("SELECT sync_status || ':' || attempt_count FROM pending_queue WHERE operation = 'move_task'"),
            "waiting:0");
}

// Without the mend Google's concurrency conflict was read as a refusal: after two
// passes the user's change was ended and Google's version came back.
TEST_F(QueueHolding, AChangeGoogleAbortsForARaceIsTriedAgainNotEnded) {
  const GoogleFailure aborted =
      FakeGooglePort::google_error(testing::kUpdateLabel, 409, body_of({"aborted"}, {"global"}, "ABORTED"));
  rename("g-a", "A renamed");
  for (int pass_number = 0; pass_number < 3; ++pass_number) {
    t.google->fail_next("update_task", aborted, 4);
    const json::Json answer = pass();
    EXPECT_EQ(answer["status"], "error");
    EXPECT_TRUE(answer["summary"]["rejected"].empty()) << answer.dump();
    EXPECT_EQ(cell("SELECT sync_status || ':' || refused_passes FROM pending_queue WHERE id = 1"), "failed:0");
    t.clock->advance(std::chrono::seconds(kHeldRowMaxWaitSeconds));
  }
  EXPECT_EQ(pass()["status"], "ok");
  EXPECT_EQ(t.google->task("g-a")->title, "A renamed");
  EXPECT_EQ(t.google->calls_of("update_task").size(), 13u);
}

// Without the mend an undecodable create was retried in every pass (7 s of pauses each),
// and its task's edits and delete waited behind it for ever.
TEST_F(QueueHolding, AnUndecodableCreateEndsOnceWithWhatIsReadableAndItsLaterRowsGo) {
  const std::string local = create("Call mom");
  UpdateTaskInput notes;
  notes.task_list_id = "L1";
  notes.task_id = local;
  notes.notes = "about Sunday";
  ASSERT_TRUE(update_task_locally(t.app, notes, kContext).has_value());
  t.exec(*db, "UPDATE pending_queue SET payload_json = '[\"not a create\"]' WHERE id = 1");
  rename("g-c", "C renamed");

  const json::Json answer = pass();
  EXPECT_EQ(answer["status"], "ok") << answer.dump();
  // The create, and the notes typed into it since, which end with it.
  ASSERT_EQ(answer["summary"]["rejected"].size(), 2u) << answer.dump();
  const json::Json& ended = answer["summary"]["rejected"][0];
  EXPECT_EQ(ended["id"], 1);
  EXPECT_EQ(ended["task_title"], "Call mom");
  EXPECT_EQ(ended["refusal"], "other");
  EXPECT_EQ(ended["payload"], (json::Json{{"title", "Call mom"}, {"notes", "about Sunday"}, {"due", nullptr}}));
  EXPECT_EQ(t.google->task("g-c")->title, "C renamed");
  EXPECT_EQ(t.google->calls_of("create_task").size(), 0u);
  EXPECT_EQ(answer["snapshot"]["pending_count"], 0) << "the create's edit ended with it";
  // The Sync view keeps what was typed, to copy or to add again.
  const json::Json row = item(1);
  EXPECT_EQ(row["payload"]["title"], "Call mom");
  EXPECT_EQ(row["payload"]["notes"], "about Sunday");

  const json::Json next = pass();
  EXPECT_TRUE(next["summary"]["rejected"].empty()) << "reported once";
}

}  // namespace
}  // namespace vornu::sync_engine
