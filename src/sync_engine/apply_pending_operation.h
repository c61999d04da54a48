#pragma once
// Carries one queued operation to Google and writes Google's answer into the cache.
// Called only by the queue flush, once per attempt, under the synchronisation lock.
#include <cstdint>
#include <optional>
#include <string>

#include "common/app_handle.h"
#include "common/google_failure.h"
#include "common/result.h"
#include "common/sqlite.h"
#include "sync_engine/local_id_map.h"
#include "sync_engine/pending_queue.h"
#include "sync_engine/ports.h"

namespace vornu::sync_engine {

struct ApplyOutcome {
  // True exactly when a Google call for the item succeeded, or Google had already
  // answered it (a creation remembered in local_id_map). A task Google no longer has
  // did not take the change: false.
  bool reached_google = false;
  // Google's answer to keep in the row's last_error although the row completes:
  // the refusal of an update, move or delete whose task Google no longer has.
  std::optional<std::string> note;
};

// Decodes the item's payload, resolves its one looked-up id through `ids`, calls
// Google (once more after clearing the access token when the first call needs a
// new sign-in) and writes the answer back. A creation already in `ids` is not sent
// again: its stored answer is written back instead. An update, move or delete whose
// final answer is "not found" succeeds with Google's text as the note. An unknown
// operation, or a delete of a task that never reached Google, succeeds without a
// call. Failure: the payload reader's, Google's, the token clearing's or the
// database's text. Never changes pending_queue rows.
GoogleResult<ApplyOutcome> apply_pending_operation(const AppHandle& app, sqlite::Database& db, GooglePort& google,
                                             const PendingOperation& item, LocalIdMap& ids);

// Whether a delete_task row above `item_id`, in any state but completed, names
// `task_id` by task_id or local_id. SQLite's text on failure.
Result<bool> has_later_delete(sqlite::Database& db, std::int64_t item_id, const std::string& task_id);

// Whether a queue row above `item_id`, in any state but completed, names `task_id`
// by task_id or local_id. SQLite's text on failure.
Result<bool> has_newer_pending_operation(sqlite::Database& db, std::int64_t item_id, const std::string& task_id);

// google_delete_task with these arguments, its result unchanged.
GoogleStatus delete_remote_task(const AppHandle& app, GooglePort& google, const std::string& task_list_id,
                          const std::string& task_id);

}  // namespace vornu::sync_engine
