// Google's task records: strict decoding, conversion into the cache's record, the
// due rule, the create body and the update document.
#include <gtest/gtest.h>

#include "common/json.h"
#include "google_tasks/task_mutations.h"
#include "google_tasks/task_page_reader.h"
#include "google_tasks/task_records.h"

namespace vornu::google_tasks {
namespace {

// These tests call the decoding and body-building functions on literal text, with no server
// involved. A page body goes through a decode function, which yields either a page of items or a
// fault text, and convert_google_task then turns an item and its list id into the cache's record.
// Decoding has two readers behind it: the direct one gives no value for a body it does not take,
// and the general one then decides the result or the fault. In the other direction,
// normalize_task_due settles the due text, and the create body and the update document follow the
// same rule.
TEST(GoogleTaskRecords, ConvertWithDefaults) {
  auto page = decode_tasks_response(R"({"items":[
     {"id":"t1"},
     {"id":"t2","title":"x","notes":"","due":"2025-03-09T00:00:00.000Z","status":"completed","parent":"p","position":"001","completed":"2025-03-10T01:02:03.000Z","etag":"e","links":[{"x":1}]},
     {"id":"t3","status":"Completed"}],"nextPageToken":null})");
  ASSERT_TRUE(page.has_value()) << page.error();
  EXPECT_FALSE(page->next_page_token);
  // With just an id, the title becomes an empty string and the status needsAction, while the other
  // members stay null. The list id comes from the caller, as the item does not carry it.
  EXPECT_EQ(sync_engine::serialize_task_record(convert_google_task(page->items[0], "list a")),
            R"({"id":"t1","task_list_id":"list a","title":"","notes":null,"due":null,"status":"needsAction",)"
            R"("parent":null,"position":null,"completed":false,"completed_at":null})");
  // Empty notes stay "" and do not turn into null, so the record keeps "empty" apart from
  // "absent". Members the record has no place for, such as etag and links, are dropped.
  EXPECT_EQ(sync_engine::serialize_task_record(convert_google_task(page->items[1], "L")),
            R"({"id":"t2","task_list_id":"L","title":"x","notes":"","due":"2025-03-09T00:00:00.000Z","status":"completed",)"
            R"("parent":"p","position":"001","completed":true,"completed_at":"2025-03-10T01:02:03.000Z"})");
  // The status is compared exactly, so "Completed" with a capital letter does not count as
  // completed.
  EXPECT_FALSE(convert_google_task(page->items[2], "L").completed);
}

TEST(GoogleTaskRecords, DecodingIsStrict) {
  // Objects may also be written as arrays, with the members given by position. The array must then
  // have the full length: 8 for a task, so ["a"] fails with length 1, and 2 for a page, so three
  // elements fail.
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
  // A list must have a title, unlike a task. The position is the end of the whole text, column 22,
  // and not the brace at column 20 that closes the incomplete entry.
  EXPECT_EQ(lists.error(), "missing field `title` at line 1 column 22");
  // The positional form that is accepted: the page is [items, next token] and each list is [id,
  // title].
  auto positional = decode_task_lists_response(R"([[["a","A"]],"next"])");
  ASSERT_TRUE(positional.has_value()) << positional.error();
  EXPECT_EQ(positional->items.at(0).title, "A");
  EXPECT_EQ(positional->next_page_token, "next");
}

// Google's pages take a direct reader, anything else the general one: the two must give
// the same records, or the general reader's own fault. `direct` says which reader the
// body is for, so that a body meant for the direct one cannot pass by falling back.
TEST(GoogleTaskRecords, DirectPageReaderAgreesWithTheGeneralReader) {
  // One page with what the direct reader must handle by itself: mixed line ends and spacing, each
  // JSON escape including a surrogate pair, unknown members with nested values, integers, nulls
  // for optional members, and an empty id.
  const std::string google_page =
      "{\"kind\": \"tasks#tasks\", \"etag\": \"\\\"p\\\"\",\n \"nextPageToken\": \"CgwI\",\r\n \"items\": [\n"
      R"(  {"kind":"tasks#task","id":"t1","etag":"\"e\"","title":"买菜 \"x\" \\ \/ \b\f\n\r\t \u00e9\u4E2D\ud83d\ude00",)"
      R"("updated":"2026-12-16T08:00:00.000Z","selfLink":"https://x/t1","position":"00000000000000000001",)"
      R"("status":"needsAction","notes":"line one\nline two","due":"2026-12-17T00:00:00.000Z",)"
      R"("links":[{"type":"email","description":"d","link":"l"}],"hidden":false,"n":[-12,0,7,{}],"z":{"a":{"b":[[]]}}},)"
      "\t{ \"id\" : \"t2\" , \"parent\":\"t1\",\"status\":\"completed\",\"completed\":\"2026-12-15T01:02:03.000Z\","
      R"("deleted":true,"title":null,"notes":null,"due":null,"position":null,"u":"\u0000"},)"
      R"({"id":"","deleted":null},{"id":"t4","deleted":false,"deleted_x":"y"}] } )";
  // `direct` is the expected outcome of the listed-tasks reader. A false does not mean that the
  // body is invalid: an id key spelled with an escape is good JSON, but is left to the general
  // reader.
  const struct {
    std::string body;
    bool direct;
  } cases[] = {
      {google_page, true},
      {R"({})", true},
      {R"({"items":[],"nextPageToken":null})", true},
      {R"({"items":null,"nextPageToken":""})", true},
      {R"({"items":[{"id":"a","deleted":"yes"}]})", false},  // fine as a task, wrong as a listed one
      // Valid, but not the shape the direct reader takes.
      {R"([[["a"]],"n"])", false},
      {R"({"items":[["a",null,null,null,null,null,null,null]]})", false},
      {R"({"items":[{"\u0069d":"a"}]})", false},
      {R"({"items":[{"id":"a","x":1.5}]})", false},
      {R"({"items":[{"id":"a","x":1e3}]})", false},
      {R"({"items":[{"id":"a","x":123456789012345678901234567890}]})", false},
      // Faults: the general reader's wording.
      {R"({"items":[{"id":"a","x":{"k":1,"k":2}}]})", false},
      {R"({"items":[{"id":"a"}],"items":[]})", false},
      {R"({"items":[{"id":null}]})", false},
      {R"({"items":[{"id":"a","title":7}]})", false},
      {R"({"items":[{"id":"a"},]})", false},
      {R"({"items":[{"id":"a",}]})", false},
      {R"({"items":[{"id":"a","x":01}]})", false},
      {R"({"items":[{"id":"a","x":1e999}]})", false},
      {R"({"items":[{"id":"a","x":"\ud800"}]})", false},
      {R"({"items":[{"id":"a","x":"\udc00"}]})", false},
      {R"({"items":[{"id":"a","x":"\ud800\u0041"}]})", false},
      {R"({"items":[{"id":"a","x":"\q"}]})", false},
      {R"({"items":[{"id":"a","x":"\u12"}]})", false},
      {"{\"items\":[{\"id\":\"a\tb\"}]}", false},
      {"{\"items\":[{\"id\":\"a\xff\"}]}", false},
      {"{\"items\":[{\"id\":\"a\",\"x\":\"\xc0\x80\"}]}", false},
      {"{\"items\":[{\"id\":\"a\",\"x\":\"\xed\xa0\x80\"}]}", false},
      {"{\"items\":[{\"id\":\"a\",\"x\":\"\xf4\x90\x80\x80\"}]}", false},
      {"{\"items\":[{\"id\":\"\xe4\xb8\"}]}", false},
      {"{\"items\":[{\"id\":\"a\"}]}\xe4\xb8\xad", false},
      {"\xef\xbb\xbf{}", false},
      {R"({} x)", false},
      {R"({"items":[{"id":"a","x":tru}]})", false},
      {R"({"items":[{"id":"a")", false},
      {std::string(200, '[') + std::string(200, ']'), false},
      {R"({"x":)" + std::string(130, '[') + std::string(130, ']') + "}", false},
      {"", false},
  };
  for (const auto& c : cases) {
    // The listed reader also decodes `deleted`, so the two can part ways: "deleted":"yes" is an
    // unknown member to the plain task reader and a wrong type to the listed one. For that reason
    // the plain reader is checked only where `direct` is true.
    const bool tasks_direct = read_tasks_page_directly(c.body).has_value();
    const bool listed_direct = read_listed_tasks_page_directly(c.body).has_value();
    EXPECT_EQ(listed_direct, c.direct) << c.body;
    if (c.direct) {
      EXPECT_TRUE(tasks_direct) << c.body;
    }
    // The whole results are compared, so for a faulty body the error texts must be equal too, not
    // merely both be failures.
    EXPECT_EQ(decode_tasks_response(c.body), decode_tasks_response_generally(c.body)) << c.body;
    EXPECT_EQ(decode_listed_tasks_response(c.body), decode_listed_tasks_response_generally(c.body)) << c.body;
  }
  // Agreement alone would not notice both readers making the same mistake, so the decoded values
  // are checked against literals as well. Each item is a pair of the task and its deleted flag.
  auto page = decode_listed_tasks_response(google_page);
  ASSERT_TRUE(page.has_value()) << page.error();
  ASSERT_EQ(page->items.size(), 4U);
  EXPECT_EQ(page->next_page_token, "CgwI");
  EXPECT_EQ(page->items[0].first.title, "买菜 \"x\" \\ / \b\f\n\r\t é中😀");
  EXPECT_EQ(page->items[0].first.notes, "line one\nline two");
  EXPECT_FALSE(page->items[0].second);
  EXPECT_EQ(page->items[1].first.parent, "t1");
  // A null title decodes as no title, the same as a missing one.
  EXPECT_FALSE(page->items[1].first.title);
  EXPECT_TRUE(page->items[1].second);
  // An empty id is present and therefore accepted; only a missing or null id is a fault. On the
  // same item, a null `deleted` reads as false.
  EXPECT_EQ(page->items[2].first.id, "");
  EXPECT_FALSE(page->items[2].second);
}

TEST(TaskDue, NormalizesADateOrDateTime) {
  // The text is trimmed first, the wide space U+3000 included, and nothing left means no due. Text
  // with a capital T is taken to have a time already, so "Tomorrow" passes unchanged, while "next
  // week" has none and gets midnight appended. The lower-case t in "next" is not taken for a
  // separator; the one after a date is, and is raised. Text that is no date is passed on and not
  // rejected.
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \u3000\t", std::nullopt},
      {"2025-03-09", "2025-03-09T00:00:00.000Z"},
      {"  2025-03-09T08:30:00Z \n", "2025-03-09T08:30:00Z"},
      {"Tomorrow", "Tomorrow"},
      // RFC 3339 allows the separator and the zone in lower case; Google wants them upper.
      {"2024-05-03t10:00:00z", "2024-05-03T10:00:00Z"},
      {"2024-05-03t10:00:00.5+02:00", "2024-05-03T10:00:00.5+02:00"},
      {"2024-05-03T10:00:00z", "2024-05-03T10:00:00Z"},
      {"next week", "next weekT00:00:00.000Z"},
  };
  for (const auto& [due, expected] : cases) EXPECT_EQ(normalize_task_due(due), expected) << due.value_or("<none>");
}

TEST(TaskBodies, CreateBodyBytesAndUpdateDocument) {
  sync_engine::CreateTaskInput create{"L", "x", std::string(), std::string("2025-03-09"), std::nullopt, std::nullopt};
  EXPECT_EQ(json::write(create_task_body(create)), R"({"due":"2025-03-09T00:00:00.000Z","notes":"","title":"x"})");
  // Absent notes and a blank due are left out of the create body altogether, while the title is
  // written even when empty.
  create.notes.reset();
  create.due = "   ";
  create.title = "";
  EXPECT_EQ(json::write(create_task_body(create)), R"({"title":""})");

  const auto read = *json::parse(
      R"({"status":"completed","completed":"2025-01-01T00:00:00.000Z","due":"2024-01-01T00:00:00.000Z","title":"old","x-unknown":{"z":1,"a":2}})");
  // Notes keep their outer spaces, unlike the due text. A blank due becomes null here, where the
  // create body omits it: the document already holds a due, and leaving the key alone would keep
  // the old date.
  sync_engine::UpdateTaskInput update{"L", "T", std::nullopt, std::string(" n "), std::string("  "), std::string("needsAction")};
  EXPECT_EQ(json::write(updated_task_document(read, update)),
            R"({"completed":"2025-01-01T00:00:00.000Z","due":null,"notes":" n ","status":"needsAction","title":"old","x-unknown":{"a":2,"z":1}})");
  // Only the title is given, so the due, status and completion time come out as they were read.
  // The result is built from `read`, which the earlier call left unchanged.
  update = {"L", "T", std::string("new"), std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(json::write(updated_task_document(read, update)),
            R"({"completed":"2025-01-01T00:00:00.000Z","due":"2024-01-01T00:00:00.000Z","status":"completed","title":"new","x-unknown":{"a":2,"z":1}})");
  // If what was read is not an object, there is nothing to keep, and the document starts empty
  // with just the given members.
  EXPECT_EQ(json::write(updated_task_document(*json::parse("[1]"), update)), R"({"title":"new"})");
}

}  // namespace
}  // namespace vornu::google_tasks
