#pragma once
// Creating, updating, moving and deleting one task on Google. The first three
// answer with Google's task converted into the cache's record, whose list id is
// always the input's.
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/google_failure.h"
#include "common/result.h"
#include "google_tasks/token_cache.h"
#include "sync_engine/mutation_inputs.h"
#include "sync_engine/records.h"

namespace vornu {
struct AppHandle;
}

namespace vornu::google_tasks {

// The due value sent to Google: none for none or blank; the trimmed text (an RFC 3339
// date-time's "t" and "z" in upper case) when it holds a capital "T"; otherwise the
// trimmed text and "T00:00:00.000Z".
std::optional<std::string> normalize_task_due(const std::optional<std::string>& due);

// The create body: title always, notes when given, due when normalize_task_due gives one.
json::Json create_task_body(const sync_engine::CreateTaskInput& input);
// Google's task as read, with the members the input gives replaced (a blank due as
// null). A read value that is not an object starts as an empty object.
json::Json updated_task_document(json::Json read, const sync_engine::UpdateTaskInput& input);

// POST {tasks base}/lists/{list}/tasks[?parent=…&previous=…]. Label "新增 Google 任务失败".
GoogleResult<sync_engine::TaskRecord> google_create_task(const AppHandle& ctx, GoogleTasksState& state,
                                                   const sync_engine::CreateTaskInput& input);
// GET the task ("读取 Google 任务详情失败"; nothing written on failure), then PUT the
// changed document back ("更新 Google 任务失败"). Unknown members go back unchanged.
GoogleResult<sync_engine::TaskRecord> google_update_task(const AppHandle& ctx, GoogleTasksState& state,
                                                   const sync_engine::UpdateTaskInput& input);
// POST {task url}/move[?parent=…&previous=…] with an empty body. Label "移动 Google 任务失败".
GoogleResult<sync_engine::TaskRecord> google_move_task(const AppHandle& ctx, GoogleTasksState& state,
                                                 const sync_engine::MoveTaskInput& input);
// DELETE the task; a 2xx reply body is dropped. Label "删除 Google 任务失败".
GoogleStatus google_delete_task(const AppHandle& ctx, GoogleTasksState& state, const std::string& task_list_id,
                          const std::string& task_id);

}  // namespace vornu::google_tasks
