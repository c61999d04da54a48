#pragma once
// Google's task and task-list records as the Tasks API sends them, their
// conversion into the cache's records, and the address of one task.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "sync_engine/records.h"

namespace vornu {
struct AppHandle;
}

namespace vornu::google_tasks {

struct GoogleTaskListItem {
  std::string id;
  std::string title;
};

struct TaskListsResponse {
  std::vector<GoogleTaskListItem> items;
  std::optional<std::string> next_page_token;
  std::optional<std::string> kind;  // "tasks#taskLists" when the page is Google's
};

struct GoogleTaskItem {
  std::string id;
  std::optional<std::string> title;
  std::optional<std::string> notes;
  std::optional<std::string> due;
  std::optional<std::string> status;
  std::optional<std::string> parent;
  std::optional<std::string> position;
  std::optional<std::string> completed;
  std::optional<std::string> updated;  // Google's time of the task's last change

  bool operator==(const GoogleTaskItem&) const = default;
};

struct TasksResponse {
  std::vector<GoogleTaskItem> items;
  std::optional<std::string> next_page_token;
  std::optional<std::string> kind;  // "tasks#tasks" when the page is Google's

  bool operator==(const TasksResponse&) const = default;
};

// A page of a listing that includes deleted tasks: each item with Google's flag.
struct ListedTasksResponse {
  std::vector<std::pair<GoogleTaskItem, bool>> items;  // the item, whether it is deleted
  std::optional<std::string> next_page_token;
  std::optional<std::string> kind;

  bool operator==(const ListedTasksResponse&) const = default;
};

// Strict decoders of reply bodies; a failure is the reader's message with its position.
Result<TaskListsResponse> decode_task_lists_response(std::string_view body);
Result<TasksResponse> decode_tasks_response(std::string_view body);
Result<ListedTasksResponse> decode_listed_tasks_response(std::string_view body);
Result<GoogleTaskItem> decode_google_task_item(std::string_view body);
// The same two listings through the general reader alone (a tree of values, then the
// records): what the direct reader of task_page_reader.h must agree with.
Result<TasksResponse> decode_tasks_response_generally(std::string_view body);
Result<ListedTasksResponse> decode_listed_tasks_response_generally(std::string_view body);

// The cache's record of a Google task in the given (unencoded) list: title "" and
// status "needsAction" when Google sends none; completed exactly for "completed".
sync_engine::TaskRecord convert_google_task(GoogleTaskItem item, const std::string& task_list_id);

// {tasks base}/lists/{list}/tasks/{task}, both ids form-encoded.
std::string google_task_url(const AppHandle& ctx, std::string_view task_list_id, std::string_view task_id);

}  // namespace vornu::google_tasks
