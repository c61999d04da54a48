#pragma once
// When a create was last sent without an answer that settles it, kept in the cache
// table create_attempts. A create whose answer was lost (the process ended, the
// reply timed out or broke off) may have made the task on Google; before sending it
// again, the engine looks for that task among the ones Google changed since.
#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"
#include "common/sqlite.h"
#include "sync_engine/mutation_inputs.h"
#include "sync_engine/records.h"

namespace vornu::sync_engine {

// The Unix seconds of the first unsettled attempt of the local id's create, if any.
Result<std::optional<std::int64_t>> read_create_attempt(sqlite::Database& db, const std::string& local_id);

// Records an attempt sent at `unix_seconds`; an earlier record is kept.
Status record_create_attempt(sqlite::Database& db, const std::string& local_id, std::int64_t unix_seconds);

// Forgets the local id's attempt (its create is settled).
Status forget_create_attempt(sqlite::Database& db, const std::string& local_id);

// Whether Google's `task` is what an attempt of the create (its parent given by
// Google's id) would have made: open, with the same title, notes, parent and due
// day. Whether another task already claims it is the caller's to ask.
bool made_by_create(const CreateTaskInput& input, const TaskRecord& task);

// Whether this device already knows the Google task by its id: it is cached, it was
// cached once (table departed_tasks), a local id maps to it, or a delete names it. A
// look-alike so known is another task, never what a lost create attempt made.
Result<bool> known_to_this_device(sqlite::Database& db, const std::string& google_id);

// Run at every read-write open of the cache, once its tables exist. Keeps the record
// of Google tasks that left the cache (departed_tasks, filled by triggers on tasks
// and local_id_map). At the first open by an engine that keeps that record, an earlier
// engine may have cached Google's copy of a create whose answer was lost beside its
// local row: each such cached task that matches an unsettled create's attempt, in its
// list, and that no local id maps to or delete names, is mapped to that create, which
// then adopts it instead of sending again. SQLite's text on failure.
Status prepare_create_attempt_records(sqlite::Database& db);

}  // namespace vornu::sync_engine
