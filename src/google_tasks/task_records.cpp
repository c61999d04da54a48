/*
 * Reply bodies become typed records here, and Google's task items become the cache's records. The
 * two task listings try the direct page reader first and fall back to the general JSON reader,
 * while task lists and single tasks use the general reader alone. The per-item readers are shared:
 * the listed form builds on the plain task reader and adds the deleted flag. Conversion is a
 * separate step that consumes the decoded item and fills in defaults for a missing title or
 * status.
 */
#include "google_tasks/task_records.h"

#include "common/app_handle.h"
#include "google_tasks/form_encoding.h"
#include "google_tasks/reply_page.h"
#include "google_tasks/task_page_reader.h"

namespace vornu::google_tasks {
namespace {

using json::Json;
using json::RecordReader;

// Both fields are required here, unlike a task's title. The numbers passed to the reader are
// positions in the key list given to open, so 0 is "id" and 1 is "title"; reordering the keys
// means renumbering the reads.
Result<GoogleTaskListItem> read_list_item(const Json& value) {
  auto fields = RecordReader::open(value, {.name = "GoogleTaskListItem"}, {"id", "title"});
  if (!fields) return fail(fields.error());
  GoogleTaskListItem item;
  VORNU_TRY_ASSIGN(item.id, fields->required_text(0));
  VORNU_TRY_ASSIGN(item.title, fields->required_text(1));
  return item;
}

Result<GoogleTaskItem> read_task_item(const Json& value) {
  auto fields = RecordReader::open(value, {.name = "GoogleTaskItem"},
                                   {"id", "title", "notes", "due", "status", "parent", "position", "completed"});
  if (!fields) return fail(fields.error());
  GoogleTaskItem item;
  // Only the id is required. The other fields stay empty optionals when absent, so defaults are
  // left to convert_google_task and a missing title can still be told from an empty one.
  VORNU_TRY_ASSIGN(item.id, fields->required_text(0));
  VORNU_TRY_ASSIGN(item.title, fields->optional_text(1));
  VORNU_TRY_ASSIGN(item.notes, fields->optional_text(2));
  VORNU_TRY_ASSIGN(item.due, fields->optional_text(3));
  VORNU_TRY_ASSIGN(item.status, fields->optional_text(4));
  VORNU_TRY_ASSIGN(item.parent, fields->optional_text(5));
  VORNU_TRY_ASSIGN(item.position, fields->optional_text(6));
  VORNU_TRY_ASSIGN(item.completed, fields->optional_text(7));
  // Google's time of the last change, read from the object form only.
  if (value.is_object()) {
    // A second reader with its own one-key list, so "updated" is index 0 here and the positions 0
    // to 7 above are unaffected. For a value that is not an object, `updated` stays empty.
    auto updated = RecordReader::open(value, {.name = "GoogleTaskItem"}, {"updated"});
    if (!updated) return fail(updated.error());
    VORNU_TRY_ASSIGN(item.updated, updated->optional_text(0));
  }
  return item;
}

// The item and its "deleted" flag (absent or null: not deleted).
Result<std::pair<GoogleTaskItem, bool>> read_listed_task_item(const Json& value) {
  // The plain fields are read first, so a fault in one of them is reported ahead of a fault in
  // "deleted".
  auto item = read_task_item(value);
  if (!item) return fail(item.error());
  bool deleted = false;
  if (value.is_object()) {
    auto fields = RecordReader::open(value, {.name = "GoogleTaskItem"}, {"deleted"});
    if (!fields) return fail(fields.error());
    auto flag = fields->optional_bool(0);
    if (!flag) return fail(flag.error());
    deleted = flag->value_or(false);
  }
  return std::pair{std::move(*item), deleted};
}


}  // namespace

Result<TaskListsResponse> decode_task_lists_response(std::string_view body) {
  return json::decode_document<TaskListsResponse>(
      body, [](const Json& v) { return read_page<TaskListsResponse>(v, "TaskListsResponse", read_list_item); });
}

// Google's pages take the direct reader; anything it leaves (another valid shape, or a
// fault to be worded) goes through the general reader.
Result<TasksResponse> decode_tasks_response(std::string_view body) {
  // An empty result is not an error: the same body is then read again from its start, and the
  // general reader decides between a page and a failure message.
  if (auto page = read_tasks_page_directly(body)) return std::move(*page);
  return decode_tasks_response_generally(body);
}

Result<ListedTasksResponse> decode_listed_tasks_response(std::string_view body) {
  if (auto page = read_listed_tasks_page_directly(body)) return std::move(*page);
  return decode_listed_tasks_response_generally(body);
}

Result<TasksResponse> decode_tasks_response_generally(std::string_view body) {
  return json::decode_document<TasksResponse>(
      body, [](const Json& v) { return read_page<TasksResponse>(v, "TasksResponse", read_task_item); });
}

Result<ListedTasksResponse> decode_listed_tasks_response_generally(std::string_view body) {
  return json::decode_document<ListedTasksResponse>(body, [](const Json& v) {
    // The page name given is the same as for the plain listing; only the item reader differs.
    return read_page<ListedTasksResponse>(v, "TasksResponse", read_listed_task_item);
  });
}

Result<GoogleTaskItem> decode_google_task_item(std::string_view body) {
  return json::decode_document<GoogleTaskItem>(body, read_task_item);
}

// The item is taken by value so its strings can be moved into the record; only the list id is
// copied, as it is shared by every task of the listing.
sync_engine::TaskRecord convert_google_task(GoogleTaskItem item, const std::string& task_list_id) {
  sync_engine::TaskRecord record;
  record.id = std::move(item.id);
  record.task_list_id = task_list_id;
  record.title = item.title ? std::move(*item.title) : std::string();
  record.notes = std::move(item.notes);
  record.due = std::move(item.due);
  record.status = item.status ? std::move(*item.status) : std::string("needsAction");
  record.parent = std::move(item.parent);
  record.position = std::move(item.position);
  // Derived from the record's status, so it must follow the line that sets it; `item.status` has
  // been moved from by then. With no status sent, the record gets "needsAction" and false here,
  // even if a completion time came along and is kept below.
  record.completed = record.status == "completed";
  record.completed_at = std::move(item.completed);
  record.updated = std::move(item.updated);
  return record;
}

std::string google_task_url(const AppHandle& ctx, std::string_view task_list_id, std::string_view task_id) {
  // Each id is encoded on its own, before joining, so that the slashes between the parts remain
  // separators.
  return ctx.endpoints.google.tasks_base + "/lists/" + form_encode(task_list_id) + "/tasks/" + form_encode(task_id);
}

}  // namespace vornu::google_tasks
