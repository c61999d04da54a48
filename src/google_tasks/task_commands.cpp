/*
 * Connects the task commands to the operations that talk to Google. Each command runs one
 * operation, then turns its records into ordered JSON or its failure into plain text. Nothing is
 * cached or retried here, and the shared state is only passed through to the operation.
 */
#include "google_tasks/task_commands.h"

#include "google_tasks/task_mutations.h"
#include "google_tasks/task_reading.h"
#include "sync_engine/records.h"

namespace vornu::google_tasks {
namespace {

Result<json::OrderedJson> task_answer(GoogleResult<sync_engine::TaskRecord> task) {
  // The failure also carries details such as the HTTP status and the deleted-task mark; only its
  // text goes into the answer, so code that must branch on those details has to call the operation
  // directly.
  if (!task) return fail(std::move(task.error().text));
  return sync_engine::task_record_json(*task);
}

}  // namespace

Result<json::OrderedJson> google_task_lists_command(const AppHandle& ctx, GoogleTasksState& state) {
  auto lists = google_task_lists(ctx, state);
  if (!lists) return fail(std::move(lists.error().text));
  // Created as an array up front so that an account with no lists answers [] and not null; the
  // order of the lists is kept.
  json::OrderedJson out = json::OrderedJson::array();
  for (const auto& list : *lists) out.push_back(sync_engine::task_list_record_json(list));
  return out;
}

Result<json::OrderedJson> google_tasks_command(const AppHandle& ctx, GoogleTasksState& state,
                                               const std::string& task_list_id) {
  auto tasks = google_tasks(ctx, state, task_list_id);
  if (!tasks) return fail(std::move(tasks.error().text));
  // As with the lists, an empty task list answers [], and one failure replaces the whole answer,
  // never a partial array.
  json::OrderedJson out = json::OrderedJson::array();
  for (const auto& task : *tasks) out.push_back(sync_engine::task_record_json(task));
  return out;
}

Result<json::OrderedJson> google_create_task_command(const AppHandle& ctx, GoogleTasksState& state,
                                                     const sync_engine::CreateTaskInput& input) {
  return task_answer(google_create_task(ctx, state, input));
}

Result<json::OrderedJson> google_update_task_command(const AppHandle& ctx, GoogleTasksState& state,
                                                     const sync_engine::UpdateTaskInput& input) {
  return task_answer(google_update_task(ctx, state, input));
}

Result<json::OrderedJson> google_move_task_command(const AppHandle& ctx, GoogleTasksState& state,
                                                   const sync_engine::MoveTaskInput& input) {
  return task_answer(google_move_task(ctx, state, input));
}

Result<json::OrderedJson> google_delete_task_command(const AppHandle& ctx, GoogleTasksState& state,
                                                     const std::string& task_list_id, const std::string& task_id) {
  // Deletion yields a status without a record, so it cannot share task_answer.
  if (auto deleted = google_delete_task(ctx, state, task_list_id, task_id); !deleted) {
    return fail(std::move(deleted.error().text));
  }
  return json::OrderedJson(nullptr);
}

}  // namespace vornu::google_tasks
