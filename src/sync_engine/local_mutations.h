#pragma once
// The four offline task mutations: each writes the cache (the move excepted) and
// queues its operation in one transaction, then reports to analytics and to the
// diagnostic log. They run on the blocking pool.
#include <string>

#include "common/app_handle.h"
#include "common/result.h"
#include "sync_engine/mutation_inputs.h"
#include "sync_engine/records.h"

namespace vornu::sync_engine {

inline constexpr std::string_view kUpdateTaskNotCachedText = "本地缓存中没有找到要更新的任务";
inline constexpr std::string_view kMoveTaskNotCachedText = "Local cached task not found for move";
// A local id that is neither cached nor mapped to Google's id any more: the task it
// named was sent and written back long ago, or its create ended without Google taking it.
inline constexpr std::string_view kDeleteTaskNotCachedText = "本地缓存中没有找到要删除的任务";
inline constexpr std::string_view kParentTaskNotCachedText = "本地缓存中没有找到上级任务";
inline constexpr std::string_view kPreviousTaskNotCachedText = "本地缓存中没有找到要排在其后的任务";

// "local-" and 16 random letters and digits.
std::string generate_local_task_id();

// Caches a new task under a local id and queues its create_task row. Fails with
// "本地缓存中没有找到上级任务" when the parent is a local id neither cached nor mapped.
Result<TaskRecord> create_task_locally(const AppHandle& app, CreateTaskInput input, const MutationAnalytics& context);
// create_task_locally, then "vrn_task_create_failed" with the error's kind on failure.
Result<TaskRecord> sync_create_task_blocking(const AppHandle& app, CreateTaskInput input, MutationAnalytics context);

// Applies the given fields to the cached task and queues an update_task row.
// Fails with "本地缓存中没有找到要更新的任务" when the task is not cached.
Result<TaskRecord> update_task_locally(const AppHandle& app, UpdateTaskInput input, const MutationAnalytics& context);
Result<TaskRecord> sync_update_task_blocking(const AppHandle& app, UpdateTaskInput input, MutationAnalytics context);

// Removes the task and its direct subtasks and queues a delete_task row; a Google
// task that is not cached is queued all the same. Fails with "本地缓存中没有找到要删除的任务"
// for a local id that is neither cached nor mapped to Google's id.
Status delete_task_locally(const AppHandle& app, const std::string& task_list_id, const std::string& task_id,
                           const MutationAnalytics& context);
Status sync_delete_task_blocking(const AppHandle& app, std::string task_list_id, std::string task_id,
                                 MutationAnalytics context);

// Queues a move_task row for a cached task and returns the task unchanged. Fails
// with "Local cached task not found for move" when it is not cached.
Result<TaskRecord> sync_move_task_blocking(const AppHandle& app, MoveTaskInput input, MutationAnalytics context);

}  // namespace vornu::sync_engine
