#pragma once
// Reading the user's task lists and one list's tasks from the Tasks API, every
// page, into the cache's records. A failure on any page returns only its text.
#include <string>
#include <vector>

#include "common/google_failure.h"
#include "common/http_client.h"
#include "google_tasks/token_cache.h"
#include "sync_engine/records.h"

namespace vornu {
struct AppHandle;
}

namespace vornu::google_tasks {

// Every task list, in Google's order. Failure label "获取 Google 任务列表失败".
// On `client` when given (a download's own), else on a client made for the call.
GoogleResult<std::vector<sync_engine::TaskListRecord>> google_task_lists(const AppHandle& ctx, GoogleTasksState& state,
                                                                         http::HttpClient* client = nullptr);

// Every task of the list, completed and hidden ones included, in Google's order; each
// record carries the unencoded list id. Failure label "获取 Google 任务失败". On
// `client` when given, as above.
GoogleResult<std::vector<sync_engine::TaskRecord>> google_tasks(const AppHandle& ctx, GoogleTasksState& state,
                                                          const std::string& task_list_id,
                                                          http::HttpClient* client = nullptr);

// Every task of the list whose `updated` is at or after `updated_min` (RFC 3339),
// hidden and deleted ones included, each with Google's deleted flag; the same
// page guard as the full listing. Failure label "获取 Google 任务失败".
GoogleResult<std::vector<sync_engine::ListedTask>> google_tasks_updated_since(const AppHandle& ctx,
                                                                             GoogleTasksState& state,
                                                                             const std::string& task_list_id,
                                                                             const std::string& updated_min);

}  // namespace vornu::google_tasks
