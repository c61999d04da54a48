#pragma once
// Writes Google's downloaded state into the cache in one write transaction.
#include <vector>

#include "common/clock.h"
#include "common/result.h"
#include "common/sqlite.h"
#include "sync_engine/records.h"

namespace vornu::sync_engine {

// Replaces the cached task lists with `lists`; writes every task of `tasks` that no
// unfinished queue row names (by task_id or local_id); then removes each cached task
// that is neither local, nor among `tasks`, nor named by an unfinished queue row.
// A removed task goes alone: its subtasks are judged on their own, so an unsent
// local subtask or one with queued changes stays. All or nothing: on failure the
// cache is as before and the first error's text is returned.
Status apply_remote_snapshot(sqlite::Database& db, const Clock& clock, const std::vector<TaskListRecord>& lists,
                             const std::vector<TaskRecord>& tasks);

}  // namespace vornu::sync_engine
