// Google misbehaving, one row each: the engine's pass through this client against the
// stand-in over HTTP, with what the pass answers, how the queue ends and what the
// stand-in holds afterwards.
#include <gtest/gtest.h>

#include <functional>

#include "fakes/lossy_link.h"
#include "google_client_testbed.h"
#include "google_tasks/google_port.h"
#include "sync_engine/cache_database.h"
#include "sync_engine/mutation_commands.h"
#include "sync_engine/null_ports.h"
#include "sync_engine/sync_commands.h"

namespace vornu::google_tasks {
namespace {

using nlohmann::ordered_json;

class Bed : public GoogleClientTestbed {
 public:
  Bed() {
    ctx.google = std::make_shared<GoogleClientPort>(std::make_shared<GoogleTasksState>());
    ctx.analytics = std::make_shared<sync_engine::NullAnalyticsPort>();
    ctx.tray = std::make_shared<sync_engine::NullTrayPort>();
    tasks.add_list("L", "Inbox");
    tasks.add_list("Gone", "Deleted elsewhere");
    tasks.add_task("L", {{"id", "old"}, {"title", "old"}, {"status", "needsAction"}});
  }

  // Queues a create and returns the local id, which serves as a later create's parent or as the
  // argument of remove(). A failed command is recorded as a test failure and gives an empty id, so
  // the row still runs on to its other checks.
  std::string create(const std::string& title, std::optional<std::string> parent = std::nullopt,
                     const std::string& list = "L") {
    auto made = sync_engine::sync_create_task({list, title, std::nullopt, std::nullopt, parent, std::nullopt},
                                              std::nullopt, "main", ctx);
    // made.error() is evaluated only when the expectation fails, so it is never asked of a
    // successful result.
    EXPECT_TRUE(made.has_value()) << made.error();
    return made ? (*made)["id"].get<std::string>() : "";
  }
  void remove(const std::string& id) {
    EXPECT_TRUE(sync_engine::sync_delete_task("L", id, std::nullopt, "main", ctx).has_value());
  }
  // Sets the title alone; the other optional fields go in unset.
  void rename(const std::string& id, const std::string& title) {
    EXPECT_TRUE(sync_engine::sync_update_task({"L", id, title, std::nullopt, std::nullopt, std::nullopt}, std::nullopt,
                                              "main", ctx)
                    .has_value());
  }
  // Runs one manual sync and returns its answer as parsed JSON. If the command itself fails, that
  // is recorded and a null JSON value comes back.
  ordered_json pass() {
    // The engine waits by calling this function, which only notes the seconds. Back-off therefore
    // costs no real time, and a row can compare the exact waits, such as {1, 2, 4}.
    auto answer = sync_engine::sync_google_now(
        std::string("manual"), [this](std::chrono::seconds pause) { pauses.push_back(static_cast<int>(pause.count())); },
        ctx);
    EXPECT_TRUE(answer.has_value()) << answer.error();
    return answer ? ordered_json::parse(answer->text) : ordered_json();
  }
  // "operation:status" of every queue row, in order.
  std::string queue() {
    // An error text is returned in place of the rows, so the comparison in the test fails and
    // shows the reason.
    auto db = sync_engine::open_cache_database(ctx);
    if (!db) return db.error();
    // Completed rows are still in the table after a pass, which is why the expected strings can
    // name them beside failed and waiting ones.
    auto stmt = db->prepare("SELECT operation || ':' || sync_status FROM pending_queue ORDER BY id");
    // The loop below ends at the last row and also on a failed step, so a read error shows up as a
    // shorter string than expected.
    std::string out;
    while (stmt && stmt->step().value_or(false)) out += (out.empty() ? "" : " ") + stmt->text(0).value_or("?");
    return out;
  }
  // "title" or "title<parent's title" of the stand-in's tasks in L, in its order.
  std::string on_google() {
    // Titles are gathered in a first round because a subtask may be listed before its parent; the
    // second round can then name any parent.
    std::map<std::string, std::string> titles;
    const auto all = tasks.tasks("L");
    for (const auto& task : all) titles[task["id"]] = task["title"];
    std::string out;
    for (const auto& task : all) {
      out += (out.empty() ? "" : " ") + task["title"].get<std::string>();
      // A parent that is not in the list would print as nothing after the "<", as in "child<", and
      // so fail the comparison.
      if (task.contains("parent")) out += "<" + titles[task["parent"]];
    }
    return out;
  }
  bool to_path(const httplib::Request& r, const std::string& method, const std::string& path) {
    return r.method == method && r.path == path;
  }

  // Sends the client through the lossy link (which passes everything else through).
  void through_link() { ctx.endpoints.google = link.endpoints(); }
  // The next insert into L is made on the stand-in and its answer lost so.
  void lose_insert_answer(testing::LossyLink::Loss loss) {
    through_link();
    link.lose(testing::LossyLink::inserts_into("L"), loss);
  }

  // A rename of "old", then a new "milk" whose insert goes out on the connection the
  // rename left open: Google makes the task, and the connection dies so.
  void lose_insert_answer_on_a_kept_connection(testing::LossyLink::Loss loss) {
    // The rename has to be queued before the create: it is the request that opens the connection
    // which the insert then reuses.
    EXPECT_TRUE(sync_engine::sync_update_task({"L", "old", std::string("renamed"), std::nullopt, std::nullopt,
                                               std::nullopt},
                                              std::nullopt, "main", ctx)
                    .has_value());
    create("milk");
    through_link();
    // Without keep-alive the insert would get a fresh connection, and the case of a reused one
    // dying would not be reached.
    link.set_keep_alive(true);
    link.lose(testing::LossyLink::inserts_into("L"), loss, 1, true);
  }

  // Seconds the engine asked to wait, in order, across passes until a test clears them.
  std::vector<int> pauses;
  testing::LossyLink link{google.port()};
};

using Rule = testing::FailureScript::Test;
// Matches inserts into one list by method and exact path, so requests for a single task below that
// path do not match. The list id is captured by copy, since the rule is kept by the failure script
// after this call returns.
Rule insert_into(std::string list) {
  return [list](const httplib::Request& r) { return r.method == "POST" && r.path == "/tasks/v1/lists/" + list + "/tasks"; };
}
// Matches the update of one task only, so changes to other tasks in the same list still get
// through.
Rule put_of(std::string list, std::string task) {
  return [list, task](const httplib::Request& r) {
    return r.method == "PUT" && r.path == "/tasks/v1/lists/" + list + "/tasks/" + task;
  };
}
// Same path as insert_into(); only the method tells a listing from an insert.
Rule listing_of(std::string list) {
  return [list](const httplib::Request& r) { return r.method == "GET" && r.path == "/tasks/v1/lists/" + list + "/tasks"; };
}

TEST(FaultInjection, EachMisbehaviourEndsAsItShould) {
  struct Row {
    const char* name;
    // Runs after the clean pass, so its faults and changes meet the measured pass only.
    std::function<void(Bed&)> arrange;  // queues changes and scripts the stand-in
    const char* status;                  // the pass's answer
    const char* queue;
    const char* on_google;
    // Left out means that no wait at all is expected, which is how the final refusals show that
    // they were not retried.
    std::vector<int> pauses = {};
    const char* secret = nullptr;  // quoted by Google's error text: never in the answer, queue or log
    // Checked only where set; it proves that the fault really struck, and how often.
    std::optional<int> lost = std::nullopt;  // answers the lossy link lost
  };
  // One row's lambda captures this by reference, so it must live as long as the rows do.
  const std::string rate_limited = testing::google_error_body(403, "Rate Limit Exceeded", "userRateLimitExceeded");
  const std::vector<Row> rows = {
      {"a 500, then the insert goes through",
       [](Bed& b) {
         b.create("milk");
         b.tasks.failures().add(insert_into("L"), 500, testing::google_error_body(500, "Backend Error"));
       },
       "ok", "create_task:completed", "milk old", {1}},
      {"a 429 with Google's Retry-After",
       [](Bed& b) {
         b.create("milk");
         // Google's 7 seconds take the place of the engine's own first wait, which is 1 in the row
         // above.
         b.tasks.failures().add(insert_into("L"), 429, testing::google_error_body(429, "Too Many Requests"), 1,
                                {{"Retry-After", "7"}});
       },
       "ok", "create_task:completed", "milk old", {7}},
      {"a rate-limit 403 is waited out",
       [&](Bed& b) {
         b.create("milk");
         // Two refusals give waits of 1 and then 2 seconds before the third try succeeds.
         b.tasks.failures().add(insert_into("L"), 403, rate_limited, 2);
       },
       "ok", "create_task:completed", "milk old", {1, 2}},
      {"a permission 403 is final at once and the rest goes on",
       [](Bed& b) {
         b.create("refused");
         b.create("milk");
         // Changes go out in queue order, so the one scripted failure meets "refused" and "milk"
         // passes. The answer is still "error" because one change failed.
         b.tasks.failures().add(insert_into("L"), 403, testing::google_error_body(403, "Forbidden"));
       },
       "error", "create_task:failed create_task:completed", "milk old"},
      {"a 400 is final at once",
       [](Bed& b) {
         b.create("too odd");
         b.tasks.failures().add(insert_into("L"), 400, testing::google_error_body(400, "Invalid Value"));
       },
       "error", "create_task:failed", "old"},
      {"the insert's answer cut short: the retry adopts the task",
       [](Bed& b) {
         b.create("milk");
         // The task exists by the time its answer breaks off. A blind second insert would leave
         // "milk milk old", so the single "milk" shows that the retry found the first.
         b.tasks.break_next_insert_answers(1, R"({"kind":"tasks#task","id":"g-)");
       },
       "ok", "create_task:completed", "milk old", {1}},
      {"a listing that is an HTML page merges nothing",
       [](Bed& b) { b.tasks.failures().add(listing_of("L"), 200, "<html><body>Sorry</body></html>"); },
       "error", "", "old"},
      {"a listing whose page token repeats ends",
       [](Bed& b) {
         // Every page names the same next token, so a client that followed tokens without
         // comparing them would never finish. The pass must end in an error and leave "old" alone.
         b.google.route("GET", "/tasks/v1/lists/L/tasks", [](const testing::FakeGoogleServer::Call& call) {
           testing::reply_json(call.res, 200, R"({"kind":"tasks#tasks","items":[],"nextPageToken":"again"})");
         });
       },
       "error", "", "old"},
      {"a subtask made offline follows its parent through a lost answer",
       [](Bed& b) {
         const std::string parent = b.create("parent");
         b.create("child", parent);
         // The parent's answer is the one broken, as it goes first. The child can be attached only
         // once the parent's Google id is known, so "child<parent" also proves the adoption.
         b.tasks.break_next_insert_answers(1, "not json");
       },
       "ok", "create_task:completed create_task:completed", "parent old child<parent", {1}},
      {"created then deleted offline never shows",
       [](Bed& b) {
         // The delete does not cancel the queued create: both rows complete, and the wait of 1
         // shows that the insert was tried and met the 503.
         b.remove(b.create("fleeting"));
         b.tasks.failures().add(insert_into("L"), 503, testing::google_error_body(503, "Unavailable"));
       },
       "ok", "create_task:completed delete_task:completed", "old", {1}},
      {"the insert performed, then the connection closed unanswered: the retry adopts the task",
       [](Bed& b) {
         b.create("milk");
         b.lose_insert_answer(testing::LossyLink::Loss::kClose);
       },
       "ok", "create_task:completed", "milk old", {1}},
      {"the insert performed, then the connection reset: the retry adopts the task",
       [](Bed& b) {
         b.create("milk");
         b.lose_insert_answer(testing::LossyLink::Loss::kReset);
       },
       "ok", "create_task:completed", "milk old", {1}},
      {"the insert performed, then half its answer: the retry adopts the task",
       [](Bed& b) {
         b.create("milk");
         b.lose_insert_answer(testing::LossyLink::Loss::kHalfAnswer);
       },
       "ok", "create_task:completed", "milk old", {1}},
      {"a subtask's lost answer, then its parent's: each adopted once",
       [](Bed& b) {
         const std::string parent = b.create("parent");
         b.create("child", parent);
         b.through_link();
         // Two losses, one for each insert. The waits are {1, 1} and not {1, 2} because back-off
         // starts afresh with each change.
         b.link.lose(testing::LossyLink::inserts_into("L"), testing::LossyLink::Loss::kReset, 2);
       },
       "ok", "create_task:completed create_task:completed", "parent old child<parent", {1, 1}},
      // The insert goes out on the connection the rename used. libcurl sent it again on
      // a new connection when that one died unanswered: two "milk", and nobody looked.
      {"the insert performed, then its kept connection closed unanswered: not sent again, adopted",
       [](Bed& b) { b.lose_insert_answer_on_a_kept_connection(testing::LossyLink::Loss::kClose); },
       "ok", "update_task:completed create_task:completed", "milk renamed", {1}, nullptr, 1},
      {"the insert performed, then its kept connection reset: not sent again, adopted",
       [](Bed& b) { b.lose_insert_answer_on_a_kept_connection(testing::LossyLink::Loss::kReset); },
       "ok", "update_task:completed create_task:completed", "milk renamed", {1}, nullptr, 1},
      {"the insert performed, then a lone 102 and the connection closed: a lost answer, adopted",
       [](Bed& b) { b.lose_insert_answer_on_a_kept_connection(testing::LossyLink::Loss::kInterimThenClose); },
       "ok", "update_task:completed create_task:completed", "milk renamed", {1}, nullptr, 1},
      {"Google's 500 for one task in every pass: that change waits, the others go",
       [](Bed& b) {
         b.rename("old", "renamed");
         b.create("milk");
         // A hundred failures outlast the pass. The rename waits 1, 2 and 4 seconds, fails, and
         // leaves the way free for "milk".
         b.tasks.failures().add(put_of("L", "old"), 500, testing::google_error_body(500, "Backend Error"), 100);
       },
       "error", "update_task:failed create_task:completed", "milk old", {1, 2, 4}},
      {"Google's 410 for one task: its change ends as for a task gone, the others go",
       [](Bed& b) {
         b.rename("old", "renamed");
         b.create("milk");
         b.tasks.failures().add(put_of("L", "old"), 410,
                                testing::google_error_body(410, "Resource has been deleted", "deleted"), 100);
       },
       "ok", "update_task:completed create_task:completed", "milk old"},
      // Google's 503 holds the first create alone; the second, tried once, fails alike.
      {"Google failing every insert: the pass ends once a second change fails alike",
       [](Bed& b) {
         for (const char* title : {"one", "two", "three"}) b.create(title);
         // Ten failures are enough for four tries of "one" and a single try of "two"; "three" is
         // not sent and stays waiting.
         b.tasks.failures().add(insert_into("L"), 503, testing::google_error_body(503, "Unavailable"), 10);
       },
       "error", "create_task:failed create_task:failed create_task:waiting", "old", {1, 2, 4}},
      {"a list deleted elsewhere: its create ends, the local task goes, the rest goes on",
       [](Bed& b) {
         b.create("orphan", std::nullopt, "Gone");
         b.create("milk");
         // Deleted only after the create is queued, so the change is already on its way when the
         // list turns out to be gone.
         b.tasks.delete_list("Gone");
       },
       "ok", "create_task:completed create_task:completed", "milk old"},
      {"a 404 for a list that still exists refuses its create, the rest goes on",
       [](Bed& b) {
         b.create("orphan", std::nullopt, "Gone");
         b.create("milk");
         // The same 404 as for a deleted list, but here the list still exists, so the create must
         // end as failed and not be dropped as completed.
         b.tasks.failures().add(insert_into("Gone"), 404, testing::google_error_body(404, "Not Found"), 10);
       },
       "error", "create_task:failed create_task:completed", "milk old"},
      {"the insert performed, then Google's 503: the retry adopts the task",
       [](Bed& b) {
         b.create("milk");
         // Unlike a scripted failure, this one makes the task first and then answers 503, so the
         // status alone cannot tell the client whether the insert happened.
         b.tasks.fail_next_inserts_after_making(1, 503, testing::google_error_body(503, "Backend Error"),
                                                "application/json; charset=UTF-8");
       },
       "ok", "create_task:completed", "milk old", {1}},
      {"the insert performed, then a gateway's HTML 504: the retry adopts the task",
       [](Bed& b) {
         b.create("milk");
         // The body is not Google's JSON, yet the insert was made, so it must be handled like any
         // other lost answer.
         b.tasks.fail_next_inserts_after_making(
             1, 504, "<html><head><title>504 Gateway Time-out</title></head><body>Gateway Timeout</body></html>",
             "text/html");
       },
       "ok", "create_task:completed", "milk old", {1}},
      {"a 503 quoting a token inside its JSON message keeps the token out of every text",
       [](Bed& b) {
         b.create("milk");
         // The tokens sit in JSON escaped inside a JSON string, one with a space after its colon
         // and one without, so redaction has to cope with both spellings. They share the text
         // searched for below, so one search covers both.
         const std::string quoted = R"({"error":{"code":503,"message":"upstream: {\"access_token\": \"ya29.q-secret-4f1\", )"
                                    R"(\"refresh_token\":\"1//r-secret-77a\"}"}})";
         b.tasks.failures().add(insert_into("L"), 503, quoted, 100);
       },
       "error", "create_task:failed", "old", {1, 2, 4}, "secret-"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bed bed;
    // An assertion here ends the whole test, not just the row, since no later result would mean
    // anything without a clean start.
    ASSERT_EQ(bed.pass()["status"], "ok");
    // Waits of the clean pass must not count towards the row's.
    bed.pauses.clear();
    row.arrange(bed);
    const ordered_json result = bed.pass();
    EXPECT_EQ(result["status"], row.status) << result.dump();
    EXPECT_EQ(bed.queue(), row.queue);
    EXPECT_EQ(bed.on_google(), row.on_google);
    EXPECT_EQ(bed.pauses, row.pauses);
    if (row.lost) {
      EXPECT_EQ(bed.link.lost(), *row.lost);
    }
    if (row.secret) {
      auto db = sync_engine::open_cache_database(bed.ctx);
      ASSERT_TRUE(db.has_value());
      // group_concat gives NULL when there is nothing to join; COALESCE turns that into an empty
      // text, so there is one row to read in either case.
      auto errors = db->prepare("SELECT COALESCE(group_concat(last_error, ' '), '') FROM pending_queue");
      ASSERT_TRUE(errors && errors->step().value_or(false));
      const std::string last_errors = errors->text(0).value_or("");
      // The mark must be present: otherwise an error text that was simply dropped would pass the
      // search for the secret below.
      EXPECT_NE(last_errors.find("[redacted]"), std::string::npos) << last_errors;
      // The three places an error text can reach: the pass's answer, the queue's last_error and
      // the diagnostic log.
      for (const std::string& text : {result.dump(), last_errors,
                                      testing::read_file(bed.dir.path() / "pelmarinth-diagnostic.jsonl")}) {
        EXPECT_EQ(text.find(row.secret), std::string::npos) << text;
      }
    }
    if (std::string(row.status) != "ok") {
      EXPECT_LE(result.dump().size(), 16u * 1024) << "error texts stay bounded";
    }
  }
}

// Matches by prefix, so listings, inserts and updates of every list fail alike, as they would when
// the account or the network is at fault.
Rule any_tasks_request() {
  return [](const httplib::Request& r) { return r.path.starts_with("/tasks/v1/"); };
}

// Without the mend each of these was read as Google refusing the one change: in two
// passes the new task was deleted locally and never sent, the edit replaced by Google's
// version, and a 404 ended the rename at once as "vanished". They are the account's,
// the project's, a quota's or the network's, and every request of the pass met them.
TEST(FaultInjection, FailuresOfTheAccountProjectQuotaOrNetworkNeverEndAChange) {
  using testing::GoogleErrorShape;
  struct Row {
    const char* name;
    // When set, the google field is ignored; a row uses one or the other.
    std::optional<int> proxy;  // a proxy's page of this status to every Tasks request
    GoogleErrorShape google;   // else Google's own error to every Tasks request
    const char* status;        // each failing pass's answer
    // Empty where the status already says it all, as for "not_found".
    const char* cause;         // and its cause, for the page to word
  };
  const std::vector<Row> rows = {
      {"a daily quota", std::nullopt,
       {403, "PERMISSION_DENIED", {{"usageLimits", "dailyLimitExceeded"}}, {}, "Daily Limit Exceeded"}, "error", "limit"},
      {"the project's quota", std::nullopt,
       {403, "RESOURCE_EXHAUSTED", {{"usageLimits", "quotaExceeded"}}, {"RATE_LIMIT_EXCEEDED"}}, "error", "limit"},
      {"a rate limit named only in details[]", std::nullopt,
       {403, "PERMISSION_DENIED", {{"global", "forbidden"}}, {"RATE_LIMIT_EXCEEDED"}}, "error", "limit"},
      {"a rate limit in a later errors[] entry", std::nullopt,
       {403, "PERMISSION_DENIED", {{"global", "forbidden"}, {"usageLimits", "userRateLimitExceeded"}}, {}}, "error", "limit"},
      {"a 429 named only by its status", std::nullopt, {429, "RESOURCE_EXHAUSTED", {}, {}}, "error", "limit"},
      {"a sign-in without the Tasks scope", std::nullopt,
       {403, "PERMISSION_DENIED", {{"global", "insufficientPermissions"}}, {"ACCESS_TOKEN_SCOPE_INSUFFICIENT"},
        "Request had insufficient authentication scopes."},
       "auth_required", "scope_missing"},
      {"a project without the Tasks API", std::nullopt,
       {403, "PERMISSION_DENIED", {{"usageLimits", "accessNotConfigured"}}, {"SERVICE_DISABLED"},
        "Google Tasks API has not been used in project 000000000000 before or it is disabled."},
       "error", "api_disabled"},
      {"Google's JSON 404 to every request", std::nullopt, {404, "NOT_FOUND", {{"global", "notFound"}}, {}}, "not_found", ""},
      {"a proxy's HTML 403", 403, {}, "error", "not_google"},
      {"a captive portal's HTML 400", 400, {}, "error", "not_google"},
      {"a gateway's HTML 404", 404, {}, "error", "not_google"},
      {"a captive portal's HTML 200", 200, {}, "error", "not_google"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bed bed;
    ASSERT_EQ(bed.pass()["status"], "ok");
    // Two changes of different kinds are queued, so that neither a create nor an update may be
    // given up.
    bed.create("milk");
    auto renamed = sync_engine::sync_update_task({"L", "old", std::string("old, renamed"), std::nullopt, std::nullopt,
                                                  std::nullopt},
                                                 std::nullopt, "main", bed.ctx);
    ASSERT_TRUE(renamed.has_value()) << renamed.error();
    if (row.proxy) {
      bed.tasks.answer_like_a_proxy(row.proxy);
    } else {
      // The count is far above what three passes can use up, so the fault lasts until it is
      // cleared.
      bed.tasks.failures().add(any_tasks_request(), row.google.status, testing::google_error_document(row.google),
                               100000);
    }
    // Three passes go one beyond the two in which changes used to be lost.
    for (int pass = 0; pass < 3; ++pass) {
      const ordered_json answer = bed.pass();
      EXPECT_EQ(answer["status"], row.status) << answer.dump();
      EXPECT_EQ(answer["cause"], row.cause) << answer.dump();
      // The message stays the category's fixed text; the page words the cause.
      EXPECT_EQ(answer["message"].get<std::string>().find("详情") == std::string::npos &&
                    answer["message"].get<std::string>().find("同步失败") == std::string::npos,
                false)
          << answer.dump();
      // An internal error name must not reach the text shown to the user.
      EXPECT_EQ(answer["message"].get<std::string>().find("parse_error"), std::string::npos) << answer.dump();
      EXPECT_TRUE(answer["summary"]["rejected"].empty()) << answer.dump();
      // Both changes still count as pending after every pass, the failed create as well as the
      // waiting rename.
      EXPECT_EQ(answer["snapshot"]["pending_count"], 2) << answer.dump();
    }
    EXPECT_EQ(bed.queue(), "create_task:failed update_task:waiting");
    // Both kinds of fault are lifted, whichever the row used.
    bed.tasks.answer_like_a_proxy(std::nullopt);
    bed.tasks.failures().clear();
    // Nothing is queued again: the next pass must take up the failed create and the waiting rename
    // by itself.
    const ordered_json healed = bed.pass();
    EXPECT_EQ(healed["status"], "ok") << healed.dump();
    EXPECT_EQ(bed.queue(), "create_task:completed update_task:completed");
    // Two tasks, not three: the new title itself contains a comma, "old, renamed".
    EXPECT_EQ(bed.on_google(), "milk old, renamed");
  }
}

}  // namespace
}  // namespace vornu::google_tasks
