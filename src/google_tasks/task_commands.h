#pragma once
// Bodies of the task commands: each takes its decoded arguments and answers with
// one JSON value (records in declaration order) or the operation's error text.
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "google_tasks/token_cache.h"
#include "sync_engine/mutation_inputs.h"

namespace vornu {
struct AppHandle;
}

namespace vornu::google_tasks {

// An array of {id, title}.
Result<json::OrderedJson> google_task_lists_command(const AppHandle& ctx, GoogleTasksState& state);
// An array of task records.
Result<json::OrderedJson> google_tasks_command(const AppHandle& ctx, GoogleTasksState& state,
                                               const std::string& task_list_id);
// One task record each.
Result<json::OrderedJson> google_create_task_command(const AppHandle& ctx, GoogleTasksState& state,
                                                     const sync_engine::CreateTaskInput& input);
Result<json::OrderedJson> google_update_task_command(const AppHandle& ctx, GoogleTasksState& state,
                                                     const sync_engine::UpdateTaskInput& input);
Result<json::OrderedJson> google_move_task_command(const AppHandle& ctx, GoogleTasksState& state,
                                                   const sync_engine::MoveTaskInput& input);
// JSON null.
Result<json::OrderedJson> google_delete_task_command(const AppHandle& ctx, GoogleTasksState& state,
                                                     const std::string& task_list_id, const std::string& task_id);

}  // namespace vornu::google_tasks
