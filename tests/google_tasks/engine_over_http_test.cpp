// The synchronisation engine's pass through this client's Google port, against the
// stand-in Google over HTTP.
#include <gtest/gtest.h>

#include "support/google_failure_testing.h"
#include "google_client_testbed.h"
#include "google_tasks/google_port.h"
#include "google_tasks/proxy_config.h"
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
  EXPECT_FALSE(look.contains("updatedMin")) << "the local clock bounds nothing: " << look["updatedMin"];
  std::size_t cached_milk = 0;
  for (const auto& task : result["snapshot"]["tasks"]) cached_milk += task["title"] == "Buy milk";
  EXPECT_EQ(cached_milk, 2u);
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

TEST_F(EngineOverHttp, ThePassDownloadsThroughOneClient) {
  tasks.add_list("M", "Work");
  tasks.add_task("M", {{"id", "m1"}, {"title", "m1"}, {"status", "needsAction"}});
  ASSERT_EQ(sync()["status"], "ok");
  // The lists, then each list's tasks: one connection carries them all, so the client
  // (its proxy setting and its connection) is the download's, not each list's.
  const auto reads = requests_under("/tasks/v1/");
  ASSERT_EQ(reads.size(), 3u);
  for (const auto& read : reads) EXPECT_EQ(read.remote_port, reads[0].remote_port) << read.path;

  // A stored proxy address that cannot be used still fails the download with its text.
  put(kProxyConfigEntry, R"({"mode":"custom","url":"http://"})");
  const ordered_json failed = sync();
  EXPECT_NE(failed["status"], "ok");
  EXPECT_NE(failed["message"].get<std::string>().find(kProxyInvalidText), std::string::npos) << failed.dump();
  EXPECT_EQ(requests_under("/tasks/v1/").size(), 3u);
}

TEST_F(EngineOverHttp, AClosedPortIsOffline) {
  ctx.endpoints.google.tasks_base = "http://127.0.0.1:1/tasks/v1";
  const ordered_json result = sync();
  EXPECT_EQ(result["status"], "offline") << result.dump();
}

}  // namespace
}  // namespace vornu::google_tasks
