// Google's task records: strict decoding, conversion into the cache's record, the
// due rule, the create body and the update document.
#include <gtest/gtest.h>

#include "common/json.h"
#include "google_tasks/task_mutations.h"
#include "google_tasks/task_records.h"

namespace vornu::google_tasks {
namespace {

TEST(GoogleTaskRecords, ConvertWithDefaults) {
  auto page = decode_tasks_response(R"({"items":[
     {"id":"t1"},
     {"id":"t2","title":"x","notes":"","due":"2025-03-09T00:00:00.000Z","status":"completed","parent":"p","position":"001","completed":"2025-03-10T01:02:03.000Z","etag":"e","links":[{"x":1}]},
     {"id":"t3","status":"Completed"}],"nextPageToken":null})");
  ASSERT_TRUE(page.has_value()) << page.error();
  EXPECT_FALSE(page->next_page_token);
  EXPECT_EQ(sync_engine::serialize_task_record(convert_google_task(page->items[0], "list a")),
            R"({"id":"t1","task_list_id":"list a","title":"","notes":null,"due":null,"status":"needsAction",)"
            R"("parent":null,"position":null,"completed":false,"completed_at":null})");
  EXPECT_EQ(sync_engine::serialize_task_record(convert_google_task(page->items[1], "L")),
            R"({"id":"t2","task_list_id":"L","title":"x","notes":"","due":"2025-03-09T00:00:00.000Z","status":"completed",)"
            R"("parent":"p","position":"001","completed":true,"completed_at":"2025-03-10T01:02:03.000Z"})");
  EXPECT_FALSE(convert_google_task(page->items[2], "L").completed);
}

TEST(GoogleTaskRecords, DecodingIsStrict) {
  const std::pair<const char*, const char*> task_failures[] = {
      {R"({"items":[{"title":"x"}]})", "missing field `id`"},
      {R"({"items":[{"id":"a","due":1}]})", "invalid type: integer, expected a string"},
      {R"({"items":[{"id":"a","title":"x","title":"y"}]})", "duplicate key"},
      {R"({"items":[["a"]]})", "invalid length 1, expected struct GoogleTaskItem with 8 elements"},
      {R"({"items":[],"nextPageToken":5})", "invalid type: integer, expected a string"},
      {R"([[],null,3])", "invalid length 3, expected struct TasksResponse with 2 elements"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& [body, fault] : task_failures) {
    auto page = decode_tasks_response(body);
    ASSERT_FALSE(page.has_value()) << body;
    EXPECT_NE(page.error().find(fault), std::string::npos) << page.error();
  }
  auto lists = decode_task_lists_response(R"({"items":[{"id":"a"}]})");
  ASSERT_FALSE(lists.has_value());
  EXPECT_EQ(lists.error(), "missing field `title` at line 1 column 22");
  auto positional = decode_task_lists_response(R"([[["a","A"]],"next"])");
  ASSERT_TRUE(positional.has_value()) << positional.error();
  EXPECT_EQ(positional->items.at(0).title, "A");
  EXPECT_EQ(positional->next_page_token, "next");
}

TEST(TaskDue, NormalizesByTheCapitalT) {
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \u3000\t", std::nullopt},
      {"2025-03-09", "2025-03-09T00:00:00.000Z"},
      {"  2025-03-09T08:30:00Z \n", "2025-03-09T08:30:00Z"},
      {"Tomorrow", "Tomorrow"},
      {"2025-03-09t08:30", "2025-03-09t08:30T00:00:00.000Z"},
      {"next week", "next weekT00:00:00.000Z"},
  };
  for (const auto& [due, expected] : cases) EXPECT_EQ(normalize_task_due(due), expected) << due.value_or("<none>");
}

TEST(TaskBodies, CreateBodyBytesAndUpdateDocument) {
  sync_engine::CreateTaskInput create{"L", "x", std::string(), std::string("2025-03-09"), std::nullopt, std::nullopt};
  EXPECT_EQ(json::write(create_task_body(create)), R"({"due":"2025-03-09T00:00:00.000Z","notes":"","title":"x"})");
  create.notes.reset();
  create.due = "   ";
  create.title = "";
  EXPECT_EQ(json::write(create_task_body(create)), R"({"title":""})");

  const auto read = *json::parse(
      R"({"status":"completed","completed":"2025-01-01T00:00:00.000Z","due":"2024-01-01T00:00:00.000Z","title":"old","x-unknown":{"z":1,"a":2}})");
  sync_engine::UpdateTaskInput update{"L", "T", std::nullopt, std::string(" n "), std::string("  "), std::string("needsAction")};
  EXPECT_EQ(json::write(updated_task_document(read, update)),
            R"({"completed":"2025-01-01T00:00:00.000Z","due":null,"notes":" n ","status":"needsAction","title":"old","x-unknown":{"a":2,"z":1}})");
  update = {"L", "T", std::string("new"), std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(json::write(updated_task_document(read, update)),
            R"({"completed":"2025-01-01T00:00:00.000Z","due":"2024-01-01T00:00:00.000Z","status":"completed","title":"new","x-unknown":{"a":2,"z":1}})");
  EXPECT_EQ(json::write(updated_task_document(*json::parse("[1]"), update)), R"({"title":"new"})");
}

}  // namespace
}  // namespace vornu::google_tasks
