// The synchronisation engine's pass through this client's Google port, against the
// stand-in Google over HTTP.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "fakes/h2_fault_front.h"
#include "fakes/http2_front.h"
#include "support/google_failure_testing.h"
#include "google_client_testbed.h"
#include "google_tasks/google_port.h"
#include "google_tasks/proxy_config.h"
#include "google_tasks/http_client.h"
#include "google_tasks/labels.h"
#include "google_tasks/task_reading.h"
#include "sync_engine/cache_database.h"
#include "sync_engine/mutation_commands.h"
#include "sync_engine/null_ports.h"
#include "sync_engine/sync_commands.h"

namespace vornu::google_tasks {
namespace {

using nlohmann::ordered_json;

class EngineOverHttp : public ::testing::Test, public GoogleClientTestbed {
 protected:
  EngineOverHttp() {
    ctx.google = std::make_shared<GoogleClientPort>(shared_state);
    ctx.analytics = std::make_shared<sync_engine::NullAnalyticsPort>();
    ctx.tray = std::make_shared<sync_engine::NullTrayPort>();
    tasks.add_list("L", "Inbox");
    tasks.add_task("L", {{"id", "keep"}, {"title", "keep"}, {"status", "needsAction"}});
    tasks.add_task("L", {{"id", "done"}, {"title", "done"}, {"status", "needsAction"}});
    tasks.add_task("L", {{"id", "gone"}, {"title", "gone"}, {"status", "needsAction"}});
  }

  ordered_json sync() {
    auto answer = sync_engine::sync_google_now(std::string("manual"), [](std::chrono::seconds) {}, ctx);
    EXPECT_TRUE(answer.has_value()) << answer.error();
    return answer ? ordered_json::parse(answer->text) : ordered_json();
  }

  // "METHOD path" of the Tasks requests from `from` on.
  std::vector<std::string> tasks_calls(std::size_t from = 0) const {
    std::vector<std::string> out;
    const auto requests = requests_under("/tasks/v1/");
    for (std::size_t i = from; i < requests.size(); ++i) out.push_back(requests[i].method + " " + requests[i].path);
    return out;
  }

  std::shared_ptr<GoogleTasksState> shared_state = std::make_shared<GoogleTasksState>();
};

TEST_F(EngineOverHttp, OfflineMutationsReachGoogleInOrder) {
  ASSERT_EQ(sync()["status"], "ok");
  const std::size_t before = requests_under("/tasks/v1/").size();

  auto created = sync_engine::sync_create_task({"L", "new", std::string("n"), std::string("2025-03-09"), std::nullopt, std::nullopt},
                                               std::nullopt, "main", ctx);
  ASSERT_TRUE(created.has_value()) << created.error();
  const std::string local_id = (*created)["id"];
  ASSERT_EQ(local_id.rfind("local-", 0), 0u);
  ASSERT_TRUE(sync_engine::sync_update_task({"L", "keep", std::string("kept"), std::nullopt, std::nullopt, std::nullopt},
                                            std::nullopt, "main", ctx).has_value());
  ASSERT_TRUE(sync_engine::sync_update_task({"L", "done", std::nullopt, std::nullopt, std::nullopt, std::string("completed")},
                                            std::nullopt, "main", ctx).has_value());
  ASSERT_TRUE(sync_engine::sync_move_task({"L", "keep", std::nullopt, std::string("done")}, std::nullopt, "main", ctx).has_value());
  ASSERT_TRUE(sync_engine::sync_delete_task("L", "gone", std::nullopt, "main", ctx).has_value());
  EXPECT_EQ(requests_under("/tasks/v1/").size(), before) << "mutations stay local until the pass";

  const ordered_json result = sync();
  ASSERT_EQ(result["status"], "ok") << result.dump();
  const std::vector<std::string> expected{
      "POST /tasks/v1/lists/L/tasks",       "GET /tasks/v1/lists/L/tasks/keep",
      "PUT /tasks/v1/lists/L/tasks/keep",   "GET /tasks/v1/lists/L/tasks/done",
      "PUT /tasks/v1/lists/L/tasks/done",   "POST /tasks/v1/lists/L/tasks/keep/move",
      "DELETE /tasks/v1/lists/L/tasks/gone", "GET /tasks/v1/users/@me/lists",
      "GET /tasks/v1/lists/L/tasks"};
  EXPECT_EQ(tasks_calls(before), expected);
  EXPECT_EQ(requests_under("/tasks/v1/lists/L/tasks/keep/move").back().query, "previous=done");
  EXPECT_EQ(requests_under("/tasks/v1/lists/L/tasks/keep/move").back().header("Content-Length"), "0");

  std::map<std::string, ordered_json> cached;
  for (const auto& task : result["snapshot"]["tasks"]) cached[task["id"]] = task;
  EXPECT_EQ(cached.count(local_id), 0u);
  ASSERT_EQ(cached.count("g-task-1"), 1u);
  EXPECT_EQ(cached["g-task-1"]["title"], "new");
  EXPECT_EQ(cached["g-task-1"]["due"], "2025-03-09T00:00:00.000Z");
  EXPECT_EQ(cached["keep"]["title"], "kept");
  EXPECT_EQ(cached["done"]["completed"], true);
  EXPECT_EQ(cached.count("gone"), 0u);
  EXPECT_EQ(result["snapshot"]["pending_count"], 0);
  std::string order;
  for (const auto& task : tasks.tasks("L")) order += task["id"].get<std::string>() + " ";
  EXPECT_EQ(order, "g-task-1 done keep ");
}

// RFC 3339 allows "t" and "z"; sent as typed they made "…t10:00:00zT00:00:00.000Z",
// which Google refuses.
TEST_F(EngineOverHttp, ALowerCaseDueReachesGoogleAsItsDate) {
  ASSERT_EQ(sync()["status"], "ok");
  auto created = sync_engine::sync_create_task({"L", "call", std::nullopt, std::string("2024-05-03t10:00:00z"),
                                                std::nullopt, std::nullopt},
                                               std::nullopt, "main", ctx);
  ASSERT_TRUE(created.has_value()) << created.error();
  EXPECT_EQ((*created)["due"], "2024-05-03T10:00:00Z");
  ASSERT_TRUE(sync_engine::sync_update_task({"L", "keep", std::nullopt, std::nullopt, std::string("2024-06-01T08:00:00z"),
                                             std::nullopt},
                                            std::nullopt, "main", ctx).has_value());
  const ordered_json result = sync();
  ASSERT_EQ(result["status"], "ok") << result.dump();
  std::map<std::string, std::string> due;
  for (const auto& task : tasks.tasks("L")) due[task["title"]] = task.value("due", "");
  EXPECT_EQ(due["call"], "2024-05-03T00:00:00.000Z");
  EXPECT_EQ(due["keep"], "2024-06-01T00:00:00.000Z");
  EXPECT_EQ(result["snapshot"]["pending_count"], 0);
}

// Google keeps only the date of a due. A time of day picked here stays on this device
// for as long as Google's date for the task stays the one it was picked on; a due
// changed on another device (another date, or none) wins, and a task made here with
// a time keeps it past the create's write-back.
TEST_F(EngineOverHttp, AChosenDueTimeStaysHereWhileGooglesDateIsTheSame) {
  struct Case {
    const char* name;
    ordered_json elsewhere;  // another device's change before the last pass; null: none
    const char* due;         // the cached due after it
  };
  const Case cases[] = {
      {"no change elsewhere", nullptr, "2025-03-09T10:30:00.000Z"},
      {"the title changed elsewhere", {{"title", "renamed"}}, "2025-03-09T10:30:00.000Z"},
      {"another date elsewhere", {{"due", "2025-03-12T00:00:00.000Z"}}, "2025-03-12T00:00:00.000Z"},
      {"the due removed elsewhere", {{"due", nullptr}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = std::string("due-") + std::to_string(&c - cases);
    tasks.add_task("L", {{"id", id}, {"title", id}, {"status", "needsAction"}});
    ASSERT_EQ(sync()["status"], "ok");
    ASSERT_TRUE(sync_engine::sync_update_task({"L", id, std::nullopt, std::nullopt, std::string("2025-03-09T10:30:00.000Z"),
                                               std::nullopt},
                                              std::nullopt, "main", ctx)
                    .has_value());
    ordered_json result = sync();
    ASSERT_EQ(result["status"], "ok") << result.dump();
    for (const auto& task : tasks.tasks("L")) {
      if (task["id"] == id) {
        EXPECT_EQ(task["due"], "2025-03-09T00:00:00.000Z") << "Google keeps the date";
      }
    }
    if (!c.elsewhere.is_null()) tasks.change_task("L", id, c.elsewhere);
    result = sync();
    ASSERT_EQ(result["status"], "ok") << result.dump();
    std::string due = "(missing)";
    for (const auto& task : result["snapshot"]["tasks"]) {
      if (task["id"] == id) due = task["due"].is_null() ? "" : task["due"].get<std::string>();
    }
    EXPECT_EQ(due, c.due);
  }

  auto created = sync_engine::sync_create_task(
      {"L", "made here", std::nullopt, std::string("2025-04-01T08:15:00.000Z"), std::nullopt, std::nullopt},
      std::nullopt, "main", ctx);
  ASSERT_TRUE(created.has_value()) << created.error();
  const ordered_json result = sync();
  ASSERT_EQ(result["status"], "ok") << result.dump();
  std::string due = "(missing)";
  for (const auto& task : result["snapshot"]["tasks"]) {
    if (task["title"] == "made here") due = task["due"].get<std::string>();
  }
  EXPECT_EQ(due, "2025-04-01T08:15:00.000Z");
}

// Without the look before the retry, the stand-in ended with two "Buy milk".
TEST_F(EngineOverHttp, ACreateWhoseAnswerBrokeIsAdoptedNotSentAgain) {
  ASSERT_EQ(sync()["status"], "ok");
  tasks.add_task("L", {{"id", "old-twin"}, {"title", "Buy milk"}, {"status", "needsAction"},
                       {"updated", "2020-01-01T00:00:00.000Z"}});
  auto created = sync_engine::sync_create_task({"L", "Buy milk", std::nullopt, std::string("2026-12-20"), std::nullopt,
                                                std::nullopt},
                                               std::nullopt, "main", ctx);
  ASSERT_TRUE(created.has_value()) << created.error();
  tasks.break_next_insert_answers(1, R"({"kind":"tasks#task","id":"g-ta)");

  const ordered_json result = sync();
  ASSERT_EQ(result["status"], "ok") << result.dump();
  std::vector<std::string> milk;
  for (const auto& task : tasks.tasks("L")) {
    if (task["title"] == "Buy milk") milk.push_back(task["id"]);
  }
  EXPECT_EQ(milk, (std::vector<std::string>{"g-task-1", "old-twin"}));
  std::size_t inserts = 0;
  std::map<std::string, std::string> look;
  for (const auto& request : requests_under("/tasks/v1/lists/L/tasks")) {
    if (request.method == "POST" && request.path == "/tasks/v1/lists/L/tasks") ++inserts;
    if (request.method == "GET" && request.query.find("showDeleted=") != std::string::npos) {
      look = testing::RecordedRequest{"", "", "", {}, request.query}.form();
    }
  }
  EXPECT_EQ(inserts, 1u);
  EXPECT_EQ(look["showDeleted"], "true");
  EXPECT_EQ(look["showHidden"], "true");
  // Only what changed since the attempt left (by Google's clock when an answer had
  // told it, else by the local one less a day): the copy among it.
  ASSERT_TRUE(look.contains("updatedMin"));
  for (const auto& task : tasks.tasks("L")) {
    if (task["id"] == "g-task-1") EXPECT_LE(look["updatedMin"], task["updated"].get<std::string>());
  }
  std::size_t cached_milk = 0;
  for (const auto& task : result["snapshot"]["tasks"]) cached_milk += task["title"] == "Buy milk";
  EXPECT_EQ(cached_milk, 2u);
  EXPECT_EQ(result["snapshot"]["pending_count"], 0);
}

// The user's own older "Milk", made here and deleted by the user before the look-up
// of a second "Milk" whose answer was lost: the look-up took the older one (no longer
// cached, its mapping gone), the delete then removed it, and the second one's rename
// went to the deleted task.
TEST_F(EngineOverHttp, TheLookUpNeverAdoptsATaskThisDeviceKnew) {
  ASSERT_EQ(sync()["status"], "ok");
  auto older = sync_engine::sync_create_task({"L", "Milk", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                                             std::nullopt, "main", ctx);
  ASSERT_TRUE(older.has_value()) << older.error();
  for (int pass = 0; pass < 3; ++pass) ASSERT_EQ(sync()["status"], "ok");
  std::string older_id;
  for (const auto& task : tasks.tasks("L")) {
    if (task["title"] == "Milk") older_id = task["id"];
  }
  ASSERT_FALSE(older_id.empty());

  auto second = sync_engine::sync_create_task({"L", "Milk", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                                              std::nullopt, "main", ctx);
  ASSERT_TRUE(second.has_value()) << second.error();
  const std::string local_id = (*second)["id"];
  {
    auto db = sync_engine::open_cache_database(ctx);
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(db->exec("INSERT INTO create_attempts (local_id, sent_at) VALUES ('" + local_id + "', 1)").has_value());
  }
  tasks.add_task("L", {{"id", "copy"}, {"title", "Milk"}, {"status", "needsAction"}});
  ASSERT_TRUE(sync_engine::sync_update_task({"L", local_id, std::string("Milk 2L"), std::nullopt, std::nullopt,
                                             std::nullopt},
                                            std::nullopt, "main", ctx).has_value());
  ASSERT_TRUE(sync_engine::sync_delete_task("L", older_id, std::nullopt, "main", ctx).has_value());

  const ordered_json result = sync();
  ASSERT_EQ(result["status"], "ok") << result.dump();
  std::vector<std::string> milk;
  for (const auto& task : tasks.tasks("L")) {
    if (task["title"].get<std::string>().starts_with("Milk")) milk.push_back(task["id"].get<std::string>() + " " + task["title"].get<std::string>());
  }
  EXPECT_EQ(milk, std::vector<std::string>{"copy Milk 2L"});
  std::size_t inserts = 0;
  for (const auto& request : requests_under("/tasks/v1/lists/L/tasks")) inserts += request.method == "POST";
  EXPECT_EQ(inserts, 1u) << "only the older one's create";
  std::vector<std::string> cached;
  for (const auto& task : result["snapshot"]["tasks"]) {
    if (task["title"].get<std::string>().starts_with("Milk")) cached.push_back(task["id"]);
  }
  EXPECT_EQ(cached, std::vector<std::string>{"copy"});
}

// The lost create's copy deleted on another device before the look-up succeeded: the
// look-up skipped deleted tasks and sent the create again, and the deleted task came
// back. A deleted look-alike this device knew (cached once) is another task.
TEST_F(EngineOverHttp, ALostCreatesCopyDeletedElsewhereStaysDeleted) {
  struct Case {
    const char* name;
    bool known_before;  // the deleted look-alike was cached here before it was deleted
    std::size_t inserts;
    std::size_t live_milk;
  };
  for (const Case& c : {Case{"its own copy", false, 0, 0}, Case{"a task this device knew", true, 1, 1}}) {
    SCOPED_TRACE(c.name);
    const std::string list = std::string("L-") + (c.known_before ? "known" : "own");
    tasks.add_list(list, "Other");
    const std::string copy_id = std::string("copy-") + (c.known_before ? "known" : "own");
    tasks.add_task(list, {{"id", copy_id}, {"title", "Milk"}, {"status", "needsAction"}});
    if (c.known_before) {
      ASSERT_EQ(sync()["status"], "ok");
      tasks.delete_task(list, copy_id);
      ASSERT_EQ(sync()["status"], "ok");  // the download drops it
    } else {
      tasks.delete_task(list, copy_id);  // made by the lost attempt, deleted elsewhere
    }
    auto created = sync_engine::sync_create_task({list, "Milk", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                                                 std::nullopt, "main", ctx);
    ASSERT_TRUE(created.has_value()) << created.error();
    const std::string local_id = (*created)["id"];
    {
      auto db = sync_engine::open_cache_database(ctx);
      ASSERT_TRUE(db.has_value());
      ASSERT_TRUE(db->exec("INSERT INTO create_attempts (local_id, sent_at) VALUES ('" + local_id + "', 1)").has_value());
    }
    const std::size_t before = requests_under("/tasks/v1/lists/" + list + "/tasks").size();

    const ordered_json result = sync();
    ASSERT_EQ(result["status"], "ok") << result.dump();
    std::size_t inserts = 0;
    const auto requests = requests_under("/tasks/v1/lists/" + list + "/tasks");
    for (std::size_t i = before; i < requests.size(); ++i) inserts += requests[i].method == "POST";
    EXPECT_EQ(inserts, c.inserts);
    EXPECT_EQ(tasks.tasks(list).size(), c.live_milk);
    std::size_t cached = 0;
    for (const auto& task : result["snapshot"]["tasks"]) cached += task["task_list_id"] == list;
    EXPECT_EQ(cached, c.live_milk);
    EXPECT_EQ(result["snapshot"]["pending_count"], 0);
  }
}

// Behind a gateway that answers Google's reads with `{}`. Without the mend every
// listing counted as Google's: the pass said "同步完成" over an empty account, and a
// lost create's look-up found nothing and sent again, a copy a pass.
TEST_F(EngineOverHttp, AListingThatIsNotGooglesIsThePathsFailureAndProvesNothing) {
  ASSERT_EQ(sync()["status"], "ok");
  const auto listing = [](const httplib::Request& r) {
    return r.method == "GET" && (r.path == "/tasks/v1/users/@me/lists" || r.path == "/tasks/v1/lists/L/tasks");
  };
  tasks.failures().add(listing, 200, "{}", 1000);
  const ordered_json emptied = sync();
  EXPECT_NE(emptied["status"], "ok") << emptied.dump();
  EXPECT_EQ(emptied.dump().find("同步完成"), std::string::npos);
  EXPECT_EQ(emptied["snapshot"]["tasks"].size(), 3u) << "the cache is left as it was";

  auto created = sync_engine::sync_create_task({"L", "Milk", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                                               std::nullopt, "main", ctx);
  ASSERT_TRUE(created.has_value()) << created.error();
  tasks.break_next_insert_answers(1, R"({"kind":"tasks#task","id":"g-ta)");
  for (int pass = 0; pass < 5; ++pass) (void)sync();
  std::size_t inserts = 0;
  for (const auto& request : requests_under("/tasks/v1/lists/L/tasks")) {
    inserts += request.method == "POST" && request.path == "/tasks/v1/lists/L/tasks";
  }
  EXPECT_EQ(inserts, 1u) << "the look-up's `{}` is no proof that the lost attempt made nothing";

  // Google's own empty form, a kind and no items, is an empty list.
  tasks.failures().clear();
  tasks.add_list("E", "Empty");
  auto listed = google_tasks(ctx, *shared_state, "E");
  ASSERT_TRUE(listed.has_value()) << listed.error();
  EXPECT_TRUE(listed->empty());
  EXPECT_EQ(sync()["status"], "ok");
  std::size_t milk = 0;
  for (const auto& task : tasks.tasks("L")) milk += task["title"] == "Milk";
  EXPECT_EQ(milk, 1u);
}

// Google keeps a deleted task, flagged, and serves it by id. Without the mend an edit
// of a task deleted on another device was written onto the deleted task and the pass
// said nothing of it.
TEST_F(EngineOverHttp, AnEditOfATaskDeletedElsewhereIsReportedAsGone) {
  ASSERT_EQ(sync()["status"], "ok");
  tasks.delete_task("L", "keep");
  ASSERT_TRUE(sync_engine::sync_update_task({"L", "keep", std::string("kept"), std::string("typed notes"), std::nullopt,
                                             std::nullopt},
                                            std::nullopt, "main", ctx)
                  .has_value());
  const std::size_t before = requests_under("/tasks/v1/").size();
  const ordered_json result = sync();
  std::size_t puts = 0;
  const auto requests = requests_under("/tasks/v1/");
  for (std::size_t i = before; i < requests.size(); ++i) puts += requests[i].method == "PUT";
  EXPECT_EQ(puts, 0u) << "nothing is written onto the deleted task";
  for (const auto& task : tasks.all_tasks("L")) {
    if (task["id"] == "keep") EXPECT_EQ(task["title"], "keep");
  }
  const ordered_json& rejected = result["summary"]["rejected"];
  ASSERT_EQ(rejected.size(), 1u) << result.dump();
  EXPECT_EQ(rejected[0]["refusal"], "not_found") << result.dump();
  EXPECT_EQ(rejected[0]["task_title"], "kept");
  EXPECT_EQ(result["snapshot"]["pending_count"], 0);
}

TEST_F(EngineOverHttp, A401ClearsTheTokenAndRetriesOnce) {
  tasks.failures().add([](const httplib::Request& r) { return r.path == "/tasks/v1/users/@me/lists"; }, 401,
                       R"({"error":{"code":401,"message":"Invalid Credentials"}})");
  const ordered_json result = sync();
  EXPECT_EQ(result["status"], "ok") << result.dump();
  EXPECT_EQ(google.issued_access_tokens(), 2);
  const auto reads = requests_under("/tasks/v1/users/@me/lists");
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].header("Authorization"), "Bearer access-1");
  EXPECT_EQ(reads[1].header("Authorization"), "Bearer access-2");
}

// Every row of the cache's lists and tasks, each column as text: what two caches
// must agree on.
std::vector<std::string> cache_rows(const AppHandle& app) {
  std::vector<std::string> rows;
  auto db = sync_engine::open_cache_database(app);
  EXPECT_TRUE(db.has_value());
  if (!db) return rows;
  for (std::string_view sql : {"SELECT * FROM task_lists ORDER BY id", "SELECT * FROM tasks ORDER BY id"}) {
    auto stmt = db->prepare(sql);
    EXPECT_TRUE(stmt.has_value());
    if (!stmt) continue;
    while (true) {
      auto more = stmt->step();
      if (!more || !*more) break;
      std::string row;
      for (int c = 0; c < stmt->column_count(); ++c) {
        auto value = stmt->optional_text(c);
        row += stmt->column_name(c) + "=" + (value && *value ? **value : std::string("NULL")) + "|";
      }
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

// An account of `lists` lists with list i holding 37 * i % 260 tasks (pages of 100),
// about a third completed, a fifth subtasks, notes now and then, titles in two scripts.
void generate_account(testing::FakeTasksApi& tasks, int lists) {
  std::mt19937 random(20261217);
  tasks.set_page_size(100);
  for (int l = 0; l < lists; ++l) {
    const std::string list = "list-" + std::to_string(l);
    tasks.add_list(list, l % 2 ? "工作 " + std::to_string(l) : "Home " + std::to_string(l));
    std::string last_top;
    for (int t = 0; t < 37 * l % 260; ++t) {
      const std::string id = list + "-t" + std::to_string(t);
      nlohmann::ordered_json task = {{"id", id},
                                     {"title", t % 3 ? "买牛奶 " + std::to_string(t) : "Call back " + std::to_string(t)},
                                     {"status", random() % 3 == 0 ? "completed" : "needsAction"},
                                     {"position", std::to_string(100000 + t)}};
      if (task["status"] == "completed") task["completed"] = "2026-12-0" + std::to_string(1 + t % 9) + "T10:00:00.000Z";
      if (random() % 4 == 0) task["notes"] = "第 " + std::to_string(t) + " 条备注\nsecond line";
      if (random() % 5 == 0) task["due"] = "2026-12-2" + std::to_string(t % 10) + "T00:00:00.000Z";
      if (!last_top.empty() && random() % 5 == 0) {
        task["parent"] = last_top;
      } else {
        last_top = id;
      }
      tasks.add_task(list, task);
    }
  }
}

TEST_F(EngineOverHttp, ListsRefusedSideBySideShareOneRefresh) {
  generate_account(tasks, 12);
  ASSERT_EQ(sync()["status"], "ok");
  const int issued = google.issued_access_tokens();
  // Google stops taking the cached token once the lists are read: every list the
  // pass then fetches side by side is refused with it. The refusals are held back a
  // moment, so that on a busy machine too the lists are all asked for before the
  // first refusal reaches the client.
  std::atomic<bool> expired{false};
  google.set_request_hook([&](const httplib::Request& r, bool before) {
    if (!before && r.path == "/tasks/v1/users/@me/lists" && !expired.exchange(true)) google.expire_access_tokens();
    if (before && expired && r.path.starts_with("/tasks/v1/lists/") &&
        r.get_header_value("Authorization") == "Bearer access-1") {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  });
  const std::size_t from = requests_under("/tasks/v1/").size();
  const std::size_t lists_from = requests_under("/tasks/v1/lists/").size();
  const ordered_json result = sync();
  google.set_request_hook({});
  EXPECT_EQ(result["status"], "ok") << result.dump().substr(0, 400);
  EXPECT_EQ(google.issued_access_tokens() - issued, 1);
  std::size_t refused = 0;
  const auto requests = requests_under("/tasks/v1/lists/");
  for (std::size_t i = lists_from; i < requests.size(); ++i) {
    refused += requests[i].header("Authorization") == "Bearer access-1";
  }
  EXPECT_GE(refused, 2u) << "the refusals came side by side";
  EXPECT_GT(tasks_calls(from).size(), 12u);
}

TEST_F(EngineOverHttp, ConcurrentAndSequentialPassesCacheTheSame) {
  generate_account(tasks, 13);
  // A second cache on the same stand-in, whose port fetches one list after another.
  testing::TempDir other_dir;
  AppHandle sequential = ctx;
  sequential.paths = make_fixed_app_paths(other_dir.path());
  sequential.locks = std::make_shared<AppLocks>();
  auto one_at_a_time = std::make_shared<GoogleClientPort>(std::make_shared<GoogleTasksState>());
  one_at_a_time->set_list_concurrency(1);
  sequential.google = one_at_a_time;

  auto pass = [](const AppHandle& app) {
    auto answer = sync_engine::sync_google_now(std::string("manual"), [](std::chrono::seconds) {}, app);
    EXPECT_TRUE(answer.has_value()) << answer.error();
    return answer ? answer->text : std::string();
  };
  for (int round = 0; round < 2; ++round) {
    const std::string concurrent_answer = pass(ctx);
    const std::string sequential_answer = pass(sequential);
    ASSERT_EQ(ordered_json::parse(concurrent_answer)["status"], "ok") << concurrent_answer.substr(0, 400);
    EXPECT_EQ(ordered_json::parse(concurrent_answer)["snapshot"]["tasks"].size(), 1589u + round);
    EXPECT_TRUE(concurrent_answer == sequential_answer) << "the answers differ in round " << round;
    EXPECT_EQ(cache_rows(ctx), cache_rows(sequential)) << "round " << round;
    // Google changes between the rounds: the second pass merges over a full cache.
    tasks.add_task("list-5", {{"id", "late"}, {"title", "late"}, {"status", "needsAction"}});
  }
  // The concurrent pass fetched lists side by side, each on a connection of its own.
  std::set<int> ports;
  for (const auto& request : requests_under("/tasks/v1/lists/")) {
    ports.insert(request.remote_port);
  }
  EXPECT_GE(ports.size(), 2u);
}

// The stand-in Google behind a real TLS front (nghttpx) on 127.0.0.1, reached as
// https://google.test, with a port of its own whose passes are multiplexed.
// (Either front: nghttpx, or the one that spoils chosen streams.)
struct FrontedCache {
  template <class Front>
  FrontedCache(const AppHandle& base, const Front& front, std::size_t streams) : app(base) {
    app.paths = make_fixed_app_paths(dir.path());
    app.locks = std::make_shared<AppLocks>();
    port->set_multiplexing(http::ConnectionPool::Multiplexing{.max_streams = streams});
    app.google = port;
    route_through(front);
  }
  template <class Front>
  void route_through(const Front& front) {
    app.endpoints.google.token_url = "https://google.test/token";
    app.endpoints.google.tasks_base = "https://google.test/tasks/v1";
    app.endpoints.ca_file = front.cert();
    app.endpoints.connect_to = "google.test:443:127.0.0.1:" + std::to_string(front.port());
  }
  ordered_json sync() {
    auto answer = sync_engine::sync_google_now(std::string("manual"), [](std::chrono::seconds) {}, app);
    EXPECT_TRUE(answer.has_value()) << answer.error();
    return answer ? ordered_json::parse(answer->text) : ordered_json();
  }
  testing::TempDir dir;
  AppHandle app;
  std::shared_ptr<GoogleClientPort> port = std::make_shared<GoogleClientPort>(std::make_shared<GoogleTasksState>());
};

struct FrontCase {
  const char* name;
  testing::Http2Front::Offers offers;
  bool http2;
};
const FrontCase kFrontCases[] = {
    {"HTTP/2 front", testing::Http2Front::Offers::kHttp2AndHttp1, true},
    {"HTTP/1.1-only front", testing::Http2Front::Offers::kHttp1Only, false},
};

TEST_F(EngineOverHttp, MultiplexedPassesCacheAsTheConnectionPerListPassDoes) {
  generate_account(tasks, 13);
  for (const auto& c : kFrontCases) {
    SCOPED_TRACE(c.name);
    testing::Http2Front front(google.port(), "google.test", c.offers);
    FrontedCache fronted(ctx, front, 4);
    for (int round = 0; round < 2; ++round) {
      const ordered_json multiplexed = fronted.sync();
      const ordered_json direct = sync();
      ASSERT_EQ(multiplexed["status"], "ok") << multiplexed.dump().substr(0, 400);
      EXPECT_EQ(multiplexed, direct) << "round " << round;
      EXPECT_EQ(cache_rows(fronted.app), cache_rows(ctx)) << "round " << round;
      tasks.add_task("list-5", {{"id", std::string("late-") + c.name + std::to_string(round)},
                                {"title", "late"},
                                {"status", "needsAction"}});
    }
    // The second pass ran on the first one's warm pool.
    const auto pool = fronted.port->open_connections(fronted.app);
    ASSERT_TRUE(pool);
    EXPECT_EQ(pool->http2_transfers() > 0, c.http2);
    if (c.http2) {
      EXPECT_EQ(pool->connections_opened(), 1u) << "every transfer of both passes on one connection";
    } else {
      EXPECT_GE(pool->connections_opened(), 2u) << "the lists side by side, a connection each";
      EXPECT_LE(pool->connections_opened(), 6u);
    }
    const std::string log = front.access_log();
    EXPECT_NE(log.find(c.http2 ? "h2 GET /tasks/v1/lists/" : "http/1.1 GET /tasks/v1/lists/"), std::string::npos)
        << log.substr(0, 400);
  }
}

// A create whose answer is lost over the front (the stand-in breaks it, the front dies
// once Google made the task, or goes away with GOAWAY as it is made) is looked for before it is
// sent again, and the next pass ends with one task on Google and nothing queued.
TEST_F(EngineOverHttp, OverTheFrontALostAnswerCostsNoDuplicate) {
  enum class Loss { kBrokenAnswer, kFrontKilled, kGoAway };
  for (const auto& c : kFrontCases) {
    for (Loss loss : {Loss::kBrokenAnswer, Loss::kFrontKilled, Loss::kGoAway}) {
      SCOPED_TRACE(std::string(c.name) + " loss " + std::to_string(static_cast<int>(loss)));
      auto front = std::make_unique<testing::Http2Front>(google.port(), "google.test", c.offers);
      FrontedCache fronted(ctx, *front, 4);
      ASSERT_EQ(fronted.sync()["status"], "ok");
      const std::string title = "Milk " + std::string(c.name) + std::to_string(static_cast<int>(loss));
      auto created = sync_engine::sync_create_task({"L", title, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                                                   std::nullopt, "main", fronted.app);
      ASSERT_TRUE(created.has_value()) << created.error();
      std::atomic<bool> struck{false};
      // Set once the hook is done with the front: the stand-in's thread may still be in
      // it when the pass has ended, and the front is replaced below.
      std::atomic<bool> struck_done{false};
      if (loss == Loss::kBrokenAnswer) {
        tasks.break_next_insert_answers(1, R"({"kind":"tasks#task","id":"g-ta)");
      } else {
        google.set_request_hook([&, victim = front.get()](const httplib::Request& r, bool before) {
          if (before || r.method != "POST" || struck.exchange(true)) return;
          if (loss == Loss::kFrontKilled) victim->kill();
          else victim->go_away();
          struck_done.store(true);
          struck_done.notify_all();
        });
      }
      const ordered_json during = fronted.sync();
      google.set_request_hook({});
      if (loss != Loss::kBrokenAnswer) {
        EXPECT_TRUE(struck.load()) << "the create reached Google";
        if (struck.load()) struck_done.wait(false);
      }
      if (loss == Loss::kFrontKilled) {
        EXPECT_NE(during["status"], "ok") << "the front died in mid-pass";
      }
      front = std::make_unique<testing::Http2Front>(google.port(), "google.test", c.offers);
      fronted.route_through(*front);
      const ordered_json after = fronted.sync();
      ASSERT_EQ(after["status"], "ok") << after.dump().substr(0, 400);
      EXPECT_EQ(after["snapshot"]["pending_count"], 0);
      std::size_t made = 0;
      for (const auto& task : tasks.tasks("L")) made += task["title"] == title;
      EXPECT_EQ(made, 1u);
      std::size_t cached = 0;
      for (const auto& task : after["snapshot"]["tasks"]) cached += task["title"] == title;
      EXPECT_EQ(cached, 1u);
    }
  }
}

// Stream faults a front produces only by chance, on a create and on a page of a
// list's listing, over HTTP/2 and over HTTP/1.1 (there each is the connection closed
// before or after the request was carried on). The pass or the next ends with the
// task on Google once, cached once, nothing queued, and every list as a direct cache
// has it; the faulted pass changes no other list's rows. What the client does:
// - a refused GET libcurl sends again itself on a new connection, as it does a GET
//   whose reused HTTP/1.1 connection closed unanswered, and the pass is whole;
// - so too the GETs a GOAWAY left unprocessed while other streams were under way;
//   when the connection ends at once after the GOAWAY, libcurl 7.88 fails them
//   ("Error in the HTTP2 framing layer") and the client sends them once more;
// - a create refused or left unprocessed by a GOAWAY is not sent again by libcurl
//   (a reused connection's death looks the same): the call fails as a possibly lost
//   answer, and the engine looks on Google before sending it once more in that pass;
// - a create reset after Google made it is found by that look and adopted;
// - a page whose stream is reset fails the pass as a broken connection ("offline"),
//   and the next pass reads every list.
TEST_F(EngineOverHttp, AStreamRefusedResetOrGoneAwayCostsNoDuplicateAndNoList) {
  using Action = testing::H2FaultFront::Action;
  using Offers = testing::H2FaultFront::Offers;
  generate_account(tasks, 6);  // list-3's listing has two pages
  enum class Target { kCreate, kSecondPage, kFirstPage };
  struct Case {
    const char* name;
    Offers offers;
    Action action;
    std::uint32_t reset_code;
    Target target;
    const char* during;       // the faulted pass's status
    std::size_t looked_up;    // look-ups on Google for the create
    std::size_t lists_at_once = 0;  // lists fetched side by side; 0: as many as the streams
  };
  constexpr std::uint32_t kInternalError = 2, kCancel = 8;
  constexpr Offers kH2 = Offers::kHttp2AndHttp1, kH1 = Offers::kHttp1Only;
  const Case cases[] = {
      {"h2 create refused", kH2, Action::kRefuse, 0, Target::kCreate, "ok", 1},
      {"h2 page refused", kH2, Action::kRefuse, 0, Target::kSecondPage, "ok", 0},
      {"h2 create reset after Google made it", kH2, Action::kResetAfterForward, kInternalError, Target::kCreate, "ok", 1},
      {"h2 create cancelled after Google made it", kH2, Action::kResetAfterForward, kCancel, Target::kCreate, "ok", 1},
      {"h2 page reset", kH2, Action::kResetAfterForward, kInternalError, Target::kSecondPage, "offline", 0},
      {"h2 GOAWAY below the create", kH2, Action::kGoAwayBelow, 0, Target::kCreate, "ok", 1},
      {"h2 GOAWAY below a page, lists under way", kH2, Action::kGoAwayBelow, 0, Target::kFirstPage, "ok", 0},
      {"h2 GOAWAY below the one page under way", kH2, Action::kGoAwayBelow, 0, Target::kFirstPage, "ok", 0, 1},
      {"http/1.1 create closed unforwarded", kH1, Action::kRefuse, 0, Target::kCreate, "ok", 1},
      {"http/1.1 page closed unforwarded", kH1, Action::kRefuse, 0, Target::kSecondPage, "ok", 0},
      {"http/1.1 create closed after Google made it", kH1, Action::kResetAfterForward, 0, Target::kCreate, "ok", 1},
      {"http/1.1 page closed after forwarding", kH1, Action::kResetAfterForward, 0, Target::kSecondPage, "ok", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::H2FaultFront front(google.port(), "google.test", c.offers);
    FrontedCache fronted(ctx, front, 4);
    if (c.lists_at_once > 0) fronted.port->set_list_concurrency(c.lists_at_once);
    ASSERT_EQ(fronted.sync()["status"], "ok");  // the pool warm: the fault strikes a reused connection
    const std::string title = std::string("Milk, ") + c.name;
    auto created = sync_engine::sync_create_task({"L", title, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                                                 std::nullopt, "main", fronted.app);
    ASSERT_TRUE(created.has_value()) << created.error();
    const std::size_t before = requests_under("/tasks/v1/lists/L/tasks").size();
    front.add_fault({.action = c.action,
                     .matches = [target = c.target](const std::string& method, const std::string& path) {
                       if (target == Target::kCreate) return method == "POST" && path == "/tasks/v1/lists/L/tasks";
                       const bool later_page = path.find("pageToken=") != std::string::npos;
                       return path.starts_with("/tasks/v1/lists/list-3/tasks?") &&
                              later_page == (target == Target::kSecondPage);
                     },
                     .reset_code = c.reset_code});
    const bool under_way = c.action == Action::kGoAwayBelow && c.target == Target::kFirstPage && c.lists_at_once == 0;
    if (under_way) {
      // list-0's answer waits for the GOAWAY: its stream is under way below it.
      google.set_request_hook([&](const httplib::Request& r, bool before) {
        for (int i = 0; before && r.path == "/tasks/v1/lists/list-0/tasks" && front.faults_applied() == 0 && i < 1000; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      });
    }
    auto other_lists = [&] {
      std::vector<std::string> rows;
      for (auto& row : cache_rows(fronted.app)) {
        if (!row.starts_with("id=L|") && row.find("|task_list_id=L|") == std::string::npos) rows.push_back(row);
      }
      return rows;
    };
    const auto other_lists_before = other_lists();
    const ordered_json during = fronted.sync();
    google.set_request_hook({});
    EXPECT_EQ(front.faults_applied(), 1);
    EXPECT_EQ(other_lists(), other_lists_before);
    EXPECT_EQ(during["status"], c.during) << during.dump().substr(0, 300);
    const ordered_json after = fronted.sync();
    ASSERT_EQ(after["status"], "ok") << after.dump().substr(0, 400);
    EXPECT_EQ(after["snapshot"]["pending_count"], 0);
    std::size_t made = 0, sent = 0, looked_up = 0, cached = 0;
    for (const auto& task : tasks.tasks("L")) made += task["title"] == title;
    const auto requests = requests_under("/tasks/v1/lists/L/tasks");
    for (std::size_t i = before; i < requests.size(); ++i) {
      sent += requests[i].method == "POST" && requests[i].body.find(title) != std::string::npos;
      looked_up += requests[i].query.find("showDeleted=true") != std::string::npos;
    }
    for (const auto& task : after["snapshot"]["tasks"]) cached += task["title"] == title;
    EXPECT_EQ(made, 1u);
    EXPECT_EQ(sent, 1u) << "the create reached Google once";
    EXPECT_EQ(looked_up, c.looked_up);
    EXPECT_EQ(cached, 1u);
    ASSERT_EQ(sync()["status"], "ok");
    EXPECT_EQ(cache_rows(fronted.app), cache_rows(ctx)) << "every list as the direct cache has it";

    std::string log;
    for (const auto& line : front.log()) log += line + "\n";
    if (under_way) {
      // A stream below the GOAWAY's was still answered on its connection.
      const auto goaway = log.find(" goaway\n");
      ASSERT_NE(goaway, std::string::npos) << log;
      const std::string connection = log.substr(log.rfind('\n', goaway) + 1, log.find(' ', log.rfind('\n', goaway) + 1) -
                                                                              log.rfind('\n', goaway));
      const std::string later = log.substr(goaway);
      bool answered_after = false;
      for (std::size_t at = later.find("\n" + connection); at != std::string::npos; at = later.find("\n" + connection, at + 1)) {
        const std::string line = later.substr(at + 1, later.find('\n', at + 1) - at - 1);
        answered_after = answered_after || line.ends_with(" 200");
      }
      EXPECT_TRUE(answered_after) << log;
    }
  }
}

TEST_F(EngineOverHttp, AListWhoseSecondPageFailsLeavesTheCacheUntouched) {
  generate_account(tasks, 9);
  ASSERT_EQ(sync()["status"], "ok");
  const auto before = cache_rows(ctx);

  // Google changes in several lists, and one list's second page fails.
  tasks.add_task("list-1", {{"id", "new-in-1"}, {"title", "new"}, {"status", "needsAction"}});
  tasks.add_task("list-8", {{"id", "new-in-8"}, {"title", "new"}, {"status", "needsAction"}});
  tasks.failures().add(
      [](const httplib::Request& r) {
        return r.path == "/tasks/v1/lists/list-6/tasks" && r.has_param("pageToken");
      },
      503, R"({"error":{"code":503,"message":"Backend Error"}})");
  const ordered_json failed = sync();
  EXPECT_EQ(failed["status"], "error") << failed.dump().substr(0, 400);
  EXPECT_EQ(failed["message"], std::string("同步失败：") + std::string(label::kListTasks) +
                                   R"(：HTTP 503，{"error":{"code":503,"message":"Backend Error"}})");
  EXPECT_EQ(cache_rows(ctx), before);

  // The next pass brings everything.
  const ordered_json mended = sync();
  ASSERT_EQ(mended["status"], "ok");
  EXPECT_EQ(cache_rows(ctx).size(), before.size() + 2);
}

TEST_F(EngineOverHttp, ThePassSharesItsConnections) {
  for (int i = 0; i < 20; ++i) {
    tasks.add_task("L", {{"id", "u" + std::to_string(i)}, {"title", "u"}, {"status", "needsAction"}});
  }
  for (int l = 0; l < 8; ++l) {
    const std::string list = "M" + std::to_string(l);
    tasks.add_list(list, list);
    tasks.add_task(list, {{"id", list + "-1"}, {"title", "m"}, {"status", "needsAction"}});
  }
  ASSERT_EQ(sync()["status"], "ok");
  auto port = std::static_pointer_cast<GoogleClientPort>(ctx.google);

  auto queue_updates = [&](const std::string& title) {
    for (int i = 0; i < 20; ++i) {
      ASSERT_TRUE(sync_engine::sync_update_task({"L", "u" + std::to_string(i), title + std::to_string(i), std::nullopt,
                                                 std::nullopt, std::nullopt},
                                                std::nullopt, "main", ctx)
                      .has_value());
    }
  };
  struct Connections {
    std::set<int> flush;
    std::set<int> all;
  };
  auto connections_of_next_pass = [&](std::size_t from) {
    Connections seen;
    const auto requests = requests_under("/tasks/v1/");
    for (std::size_t i = from; i < requests.size(); ++i) {
      seen.all.insert(requests[i].remote_port);
      if (requests[i].path.starts_with("/tasks/v1/lists/L/tasks/")) seen.flush.insert(requests[i].remote_port);
    }
    return seen;
  };

  // One list at a time: the twenty updates (a read and a write each) and the whole
  // download on one connection.
  port->set_list_concurrency(1);
  queue_updates("one ");
  std::size_t from = requests_under("/tasks/v1/").size();
  ASSERT_EQ(sync()["status"], "ok");
  EXPECT_EQ(requests_under("/tasks/v1/").size() - from, 40u + 1u + 9u);
  Connections seen = connections_of_next_pass(from);
  EXPECT_EQ(seen.flush.size(), 1u);
  EXPECT_EQ(seen.all.size(), 1u);

  // Lists side by side: the flush still on one connection, the pass on no more than
  // the download's concurrency.
  port->set_list_concurrency(kListConcurrency);
  queue_updates("six ");
  from = requests_under("/tasks/v1/").size();
  ASSERT_EQ(sync()["status"], "ok");
  seen = connections_of_next_pass(from);
  EXPECT_EQ(seen.flush.size(), 1u);
  EXPECT_LE(seen.all.size(), kListConcurrency);
  EXPECT_EQ(tasks.tasks("L").back()["title"], "six 19");

  // A refused write on a shared connection fails with its own label and Google's answer.
  tasks.failures().add([](const httplib::Request& r) { return r.method == "PUT" && r.path.ends_with("/u7"); }, 400,
                       R"({"error":{"code":400,"message":"Invalid value"}})");
  queue_updates("refused ");
  const ordered_json refused = sync();
  EXPECT_EQ(refused["status"], "error");
  EXPECT_EQ(refused["message"], std::string("同步失败：") + std::string(label::kUpdateTask) +
                                    R"(：HTTP 400，{"error":{"code":400,"message":"Invalid value"}})");

  // A stored proxy address that cannot be used still fails the pass with its text.
  put(kProxyConfigEntry, R"({"mode":"custom","url":"http://"})");
  const std::size_t reads = requests_under("/tasks/v1/").size();
  const ordered_json failed = sync();
  EXPECT_NE(failed["status"], "ok");
  EXPECT_NE(failed["message"].get<std::string>().find(kProxyInvalidText), std::string::npos) << failed.dump();
  EXPECT_EQ(requests_under("/tasks/v1/").size(), reads);
}

TEST_F(EngineOverHttp, CompressedAndPlainListingsGiveTheSameRecords) {
  generate_account(tasks, 4);
  auto compressed = google_tasks::google_tasks(ctx, state, "list-3");  // the client asks for gzip
  ASSERT_TRUE(compressed.has_value()) << compressed.error();
  EXPECT_EQ(google.compressed_replies(), 3);  // the token's answer, and 111 tasks in two pages
  HttpClient::Settings plain_settings;
  plain_settings.proxy.kind = ProxyRoute::Kind::kDirect;
  auto plain_client = HttpClient::create(plain_settings);
  ASSERT_TRUE(plain_client.has_value());
  auto plain = google_tasks::google_tasks(ctx, state, "list-3", plain_client->get());
  ASSERT_TRUE(plain.has_value()) << plain.error();
  EXPECT_EQ(google.compressed_replies(), 3);
  EXPECT_EQ(compressed->size(), 111u);
  EXPECT_EQ(*compressed, *plain);
}

TEST_F(EngineOverHttp, AClosedPortIsOffline) {
  ctx.endpoints.google.tasks_base = "http://127.0.0.1:1/tasks/v1";
  const ordered_json result = sync();
  EXPECT_EQ(result["status"], "offline") << result.dump();
}

}  // namespace
}  // namespace vornu::google_tasks
