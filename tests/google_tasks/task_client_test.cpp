// The task listings and mutations against the stand-in Google over HTTP.
#include <gtest/gtest.h>

#include "support/google_failure_testing.h"
#include "google_client_testbed.h"
#include "google_tasks/task_commands.h"
#include "google_tasks/task_mutations.h"
#include "google_tasks/task_reading.h"

namespace vornu::google_tasks {
namespace {

using nlohmann::ordered_json;

class TaskClient : public ::testing::Test, public GoogleClientTestbed {};

TEST_F(TaskClient, ListsEveryPageInOrder) {
  tasks.set_page_size(2);
  for (int i = 1; i <= 5; ++i) tasks.add_list("L" + std::to_string(i), "List " + std::to_string(i));
  auto lists = google_task_lists(ctx, state);
  ASSERT_TRUE(lists.has_value()) << lists.error();
  ASSERT_EQ(lists->size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ((*lists)[i].id, "L" + std::to_string(i + 1));
  const auto requests = requests_under("/tasks/v1/users/@me/lists");
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].query, "maxResults=1000");
  EXPECT_EQ(requests[1].query, "maxResults=1000&pageToken=p2");
  EXPECT_EQ(requests[2].header("Authorization"), "Bearer access-1");
}

// Tasks a listing does not show (deleted ones here) lie between the pages' tasks: every
// shown one comes once, in order, in as many pages as they fill.
TEST_F(TaskClient, TaskPagesSkipWhatTheListingDoesNotShow) {
  tasks.set_page_size(2);
  tasks.add_list("L", "L");
  std::vector<std::string> shown;
  for (int i = 0; i < 9; ++i) {
    const std::string id = "t" + std::to_string(i);
    // Tasks 1, 4 and 7 are deleted, which leaves 0, 2, 3, 5, 6 and 8. Six shown tasks at two a
    // page make three requests; pages cut before the deleted ones were dropped would take five.
    const bool deleted = i % 3 == 1;
    tasks.add_task("L", {{"id", id}, {"deleted", deleted}});
    if (!deleted) shown.push_back(id);
  }
  auto listed = google_tasks(ctx, state, "L");
  ASSERT_TRUE(listed.has_value()) << listed.error();
  std::vector<std::string> ids;
  for (const auto& task : *listed) ids.push_back(task.id);
  EXPECT_EQ(ids, shown);
  EXPECT_EQ(requests_under("/tasks/v1/lists/").size(), 3u);
}

TEST_F(TaskClient, APageWithoutItemsStillLeadsToTheNextPage) {
  tasks.add_list("L", "L");
  tasks.add_task("L", {{"id", "t"}});
  // The matcher takes just the request without a page token. The follow-up carries p0, misses the
  // matcher and reaches the normal route, which serves the list from its start. A client that took
  // null items for the end of the listing would return nothing here.
  tasks.failures().add([](const httplib::Request& r) { return r.target.find("pageToken") == std::string::npos; }, 200,
                       R"({"kind":"tasks#tasks","items":null,"nextPageToken":"p0"})");
  auto listed = google_tasks(ctx, state, "L");
  ASSERT_TRUE(listed.has_value()) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(requests_under("/tasks/v1/lists/").back().query, "showCompleted=true&showHidden=true&maxResults=100&pageToken=p0");
}

TEST_F(TaskClient, AFailureOnPageThreeFailsTheWholeListing) {
  tasks.set_page_size(1);
  tasks.add_list("L", "L");
  for (int i = 0; i < 4; ++i) tasks.add_task("L", {{"id", "t" + std::to_string(i)}});
  // With one task a page the requests carry no token, then p1, then p2, so the third one fails.
  // The two tasks already read are not handed out as a partial result.
  tasks.failures().add([](const httplib::Request& r) { return r.target.find("pageToken=p2") != std::string::npos; }, 503,
                       R"({"error":"busy"})");
  auto listed = google_tasks(ctx, state, "L");
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error(), R"(获取 Google 任务失败：HTTP 503，{"error":"busy"})");
  // Three requests in all: the failed page is not asked for again, and p3 is never reached.
  EXPECT_EQ(requests_under("/tasks/v1/lists/").size(), 3u);
}

// Without the guard a server repeating its token held the pass for ever.
TEST_F(TaskClient, AListingWhosePageTokenRepeatsEndsWithAClearFailure) {
  tasks.add_list("L", "L");
  // The canned answer serves more than one request, so the second page, asked for with "again",
  // names "again" once more. That repeat is what ends the listing after two requests; a third
  // answer stands ready, so a client that read on would show up in the count.
  tasks.failures().add([](const httplib::Request& r) { return r.target.find("/lists/L/tasks") != std::string::npos; },
                       200, R"({"kind":"tasks#tasks","items":[{"id":"t"}],"nextPageToken":"again"})", 3);
  auto listed = google_tasks(ctx, state, "L");
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error().text, "获取 Google 任务失败：Google 返回了重复的分页标记，已停止读取");
  // Both answers had status 200, so the failure counts as one of content and not of HTTP.
  EXPECT_EQ(listed.error().kind, GoogleFailureKind::kParse);
  EXPECT_EQ(requests_under("/tasks/v1/lists/").size(), 2u);
}

TEST_F(TaskClient, PathIdsAreFormEncodedAndRecordsKeepTheRawIds) {
  const std::string list_id = "a b/c+d";
  tasks.add_list(list_id, "odd");
  // A completed and hidden task is listed because the query asks for both kinds with showCompleted
  // and showHidden.
  tasks.add_task(list_id, {{"id", "t/1+"}, {"title", "x"}, {"status", "completed"}, {"hidden", true}});
  auto listed = google_tasks(ctx, state, list_id);
  ASSERT_TRUE(listed.has_value()) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].task_list_id, list_id);
  EXPECT_TRUE((*listed)[0].completed);
  auto reads = requests_under("/tasks/v1/lists/");
  ASSERT_EQ(reads.size(), 1u);
  // Form encoding turns the space into "+", so a real "+" must become %2B to stay distinct, and
  // "/" must become %2F or it would split the path into another segment.
  EXPECT_EQ(reads[0].path, "/tasks/v1/lists/a+b%2Fc%2Bd/tasks");
  EXPECT_EQ(reads[0].query, "showCompleted=true&showHidden=true&maxResults=100");

  ASSERT_TRUE(google_delete_task(ctx, state, list_id, "t/1+").has_value());
  EXPECT_EQ(requests_under("/tasks/v1/lists/").back().path, "/tasks/v1/lists/a+b%2Fc%2Bd/tasks/t%2F1%2B");
  EXPECT_TRUE(tasks.tasks(list_id).empty());
}

TEST_F(TaskClient, CreateSendsTheExactBodyAndPlacement) {
  tasks.add_list("L", "L");
  tasks.add_task("L", {{"id", "parent"}, {"title", "p"}});
  // The values after the title are notes, due, parent and previous. Empty notes are still sent as
  // "", while an empty previous is left out of the query.
  sync_engine::CreateTaskInput input{"L", "x", std::string(), std::string("2025-03-09"), std::string("parent"),
                                     std::string("")};
  auto created = google_create_task(ctx, state, input);
  ASSERT_TRUE(created.has_value()) << created.error();
  EXPECT_EQ(created->id, "g-task-1");
  EXPECT_EQ(created->task_list_id, "L");
  EXPECT_EQ(created->parent, "parent");
  EXPECT_EQ(created->due, "2025-03-09T00:00:00.000Z");
  const auto post = requests_under("/tasks/v1/lists/").back();
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.query, "parent=parent");
  // The parent travels in the query alone, the bare date has become a full timestamp, and the
  // members are in alphabetical order.
  EXPECT_EQ(post.body, R"({"due":"2025-03-09T00:00:00.000Z","notes":"","title":"x"})");
  EXPECT_EQ(post.header("Content-Type"), "application/json");
}

TEST_F(TaskClient, UpdateRoundTripsUnknownMembers) {
  tasks.add_list("L", "L");
  tasks.add_task("L", {{"id", "T"},
                       {"title", "old"},
                       {"status", "completed"},
                       {"completed", "2025-01-02T00:00:00.000Z"},
                       {"links", {{{"type", "email"}}}},
                       {"x-custom", {{"z", 1}, {"a", 2}}}});
  // The values after the ids are title, notes, due and status. A missing value leaves the member
  // as it was read, so no notes appear in the body, while a blank due is sent as null to clear it.
  sync_engine::UpdateTaskInput input{"L", "T", std::string("new"), std::nullopt, std::string(" "), std::string("needsAction")};
  auto updated = google_update_task(ctx, state, input);
  ASSERT_TRUE(updated.has_value()) << updated.error();
  EXPECT_EQ(updated->title, "new");
  EXPECT_FALSE(updated->completed);
  const auto put = requests_under("/tasks/v1/lists/").back();
  EXPECT_EQ(put.method, "PUT");
  // PUT replaces the whole task, so the body starts from the document just read: `links` and
  // `x-custom`, which the client's own record does not hold, go back with it. Keys are sorted at
  // every depth, so z, a is written as a, z. The old `completed` time stays, yet the record above
  // reads as not completed because that follows the status.
  EXPECT_EQ(put.body,
            R"({"completed":"2025-01-02T00:00:00.000Z","due":null,"id":"T","links":[{"type":"email"}],"status":"needsAction","title":"new","updated":"2025-01-01T00:00:00.000Z","x-custom":{"a":2,"z":1}})");
}

TEST_F(TaskClient, NoWriteAfterA404OnTheRead) {
  tasks.add_list("L", "L");
  auto updated = google_update_task(ctx, state, {"L", "missing", std::string("t"), std::nullopt, std::nullopt, std::nullopt});
  ASSERT_FALSE(updated.has_value());
  EXPECT_EQ(updated.error().text.rfind("读取 Google 任务详情失败：HTTP 404，", 0), 0u) << updated.error();
  // An update reads the task before it writes, and a failed read must end it there, since there is
  // no document to merge the changes into.
  for (const auto& r : requests_under("/tasks/v1/")) EXPECT_NE(r.method, "PUT");
}

TEST_F(TaskClient, MoveCarriesAnEmptyBodyOfSizeZero) {
  tasks.add_list("L", "L");
  for (const char* id : {"a", "b", "c"}) tasks.add_task("L", {{"id", id}, {"title", id}});
  // The values after the ids are parent and previous. Placing a after c turns abc into bca.
  auto moved = google_move_task(ctx, state, {"L", "a", std::nullopt, std::string("c")});
  ASSERT_TRUE(moved.has_value()) << moved.error();
  EXPECT_EQ(moved->id, "a");
  const auto post = requests_under("/tasks/v1/lists/").back();
  EXPECT_EQ(post.path, "/tasks/v1/lists/L/tasks/a/move");
  EXPECT_EQ(post.query, "previous=c");
  // A POST without a body still has to state its length, as some servers refuse one that does not.
  EXPECT_EQ(post.header("Content-Length"), "0");
  EXPECT_EQ(post.body, "");
  std::string order;
  for (const auto& t : tasks.tasks("L")) order += t["id"].get<std::string>();
  EXPECT_EQ(order, "bca");

  // Empty strings for parent and previous count as absent; sending them would put empty parameters
  // in the query.
  ASSERT_TRUE(google_move_task(ctx, state, {"L", "c", std::string(""), std::string("")}).has_value());
  EXPECT_EQ(requests_under("/tasks/v1/lists/").back().query, "") << "no query without parent or previous";
}

TEST_F(TaskClient, FailuresCarryTheLabelAndPattern) {
  tasks.add_list("L", "L");
  // The status is 200, so what fails is the decoding: a created task must come back with an id.
  // Column 17 is the closing brace of this 17-character body.
  tasks.failures().add([](const httplib::Request& r) { return r.method == "POST"; }, 200, R"({"title":"no id"})");
  auto created = google_create_task(ctx, state, {"L", "x", std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error(), "新增 Google 任务失败：响应解析失败：missing field `id` at line 1 column 17");

  auto deleted = google_delete_task(ctx, state, "L", "nope");
  ASSERT_FALSE(deleted.has_value());
  EXPECT_EQ(deleted.error().text.rfind("删除 Google 任务失败：HTTP 404，{", 0), 0u) << deleted.error();

  // No token: nothing is sent to the Tasks API.
  GoogleClientTestbed signed_out;
  (void)signed_out.store->remove(std::string(kCredentialService), std::string(kRefreshTokenEntry));
  // The sign-out happens in a second testbed with its own store, so the fixture's token and
  // recorded requests stay out of this check.
  auto lists = google_task_lists(signed_out.ctx, signed_out.state);
  ASSERT_FALSE(lists.has_value());
  EXPECT_EQ(lists.error(), kMissingRefreshTokenText);
  EXPECT_TRUE(signed_out.requests_under("/tasks/").empty());
}

TEST_F(TaskClient, CommandsAnswerRecordsAndNull) {
  tasks.add_list("L", "Inbox");
  tasks.add_task("L", {{"id", "T"}, {"title", "t"}});
  auto lists = google_task_lists_command(ctx, state);
  ASSERT_TRUE(lists.has_value());
  EXPECT_EQ(json::write(*lists), R"([{"id":"L","title":"Inbox"}])");
  auto listed = google_tasks_command(ctx, state, "L");
  ASSERT_TRUE(listed.has_value());
  // Optional members without a value are written as null and not left out, so the receiver finds
  // the same set of keys on each task.
  EXPECT_EQ(json::write(*listed),
            R"([{"id":"T","task_list_id":"L","title":"t","notes":null,"due":null,"status":"needsAction","parent":null,"position":null,"completed":false,"completed_at":null}])");
  auto deleted = google_delete_task_command(ctx, state, "L", "T");
  ASSERT_TRUE(deleted.has_value());
  EXPECT_TRUE(deleted->is_null());
}

}  // namespace
}  // namespace vornu::google_tasks
