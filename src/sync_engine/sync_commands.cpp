#include "sync_engine/sync_commands.h"

#include <utility>

#include "common/blocking.h"
#include "sync_engine/cache_database.h"
#include "sync_engine/data_folder_lock.h"
#include "sync_engine/task_cache.h"
#include "sync_engine/ports.h"
#include "sync_engine/queue_status.h"
#include "sync_engine/sync_commands_basic.h"
#include "sync_engine/sync_pass.h"

namespace vornu::sync_engine {

Result<json::Text> sync_google_now(std::optional<std::string> trigger, std::optional<std::string> task_list_id,
                                   const AppHandle& app) {
  Sleeper sleep = app.retry_pause ? Sleeper(app.retry_pause) : thread_sleeper();
  return sync_google_now(std::move(trigger), std::move(sleep), app, std::move(task_list_id));
}

namespace {

// A pass this process must not run: the data folder's lock is another process's (two
// processes sending one queue would send its changes twice), or the folder cannot be
// written. The cached snapshot comes back with the reason; nothing is sent or merged.
std::optional<std::string> pass_refusal(const AppHandle& app) {
  if (!app.data_folder) return std::nullopt;
  if (app.data_folder->read_only) return std::string(kDataFolderReadOnlyText);
  if (app.data_folder->cache_newer) return std::string(kCacheNewerText);
  (void)confirm_data_folder_lock(app);
  if (app.data_folder->held_elsewhere) return std::string(kDataFolderInUseText);
  if (app.data_folder->lock_failed) return std::string(kDataFolderLockFailedText);
  return std::nullopt;
}

Result<SyncResult> refused_pass(const AppHandle& app, std::string message,
                                const std::optional<std::string>& task_list_id) {
  auto db = open_cache_database(app);
  if (!db) return fail(db.error());
  SyncResult result;
  result.status = "error";
  result.message = std::move(message);
  result.summary.result = "failure";
  auto snapshot = cache_snapshot_text(*db, false, &result.summary.pending_count, &result.snapshot_tasks, task_list_id);
  if (!snapshot) return fail(snapshot.error());
  result.snapshot_text = std::move(*snapshot);
  append_storage_notices(app, result.snapshot_text);
  return result;
}

}  // namespace

Result<json::Text> sync_google_now(std::optional<std::string> trigger, Sleeper sleep, const AppHandle& app,
                                   std::optional<std::string> task_list_id) {
  if (auto refusal = pass_refusal(app)) {
    auto outcome = run_on_blocking_pool(app, [app, message = std::move(*refusal), task_list_id]() mutable {
      return refused_pass(app, std::move(message), task_list_id);
    });
    if (!outcome) return fail(std::move(outcome.error()));
    return sync_result_text(std::move(*outcome));
  }
  std::string word = normalize_sync_trigger(trigger);
  // Read now: a pass reports its outcome only when analytics was on as it was asked for.
  std::optional<std::string> epoch = app.analytics ? app.analytics->current_analytics_epoch(app) : std::nullopt;
  auto outcome = run_on_blocking_pool(app,
      [app, word = std::move(word), epoch = std::move(epoch), sleep = std::move(sleep),
       task_list_id = std::move(task_list_id)]() {
        auto pass = run_sync_pass(app, word, epoch, sleep, task_list_id);
        // A pass that leaves nothing queued folds the log into the main file, so that
        // the .sqlite3 file alone holds the cache between passes. A reader in the way
        // only defers it to the next idle pass or the exit.
        if (pass && pass->summary.pending_count == 0) (void)fold_cache_log(app);
        // A damaged page met on the way: the index is rebuilt now when that mends it
        // (the next pass then runs), or the file is marked to be set aside at the next
        // start and the page is told.
        if (is_damaged_cache_text(pass ? pass->message : pass.error())) (void)check_cache_integrity(app);
        return pass;
      });
  if (!outcome) return fail(std::move(outcome.error()));
  return sync_result_text(std::move(*outcome));
}

Result<json::OrderedJson> sync_queue_status(const AppHandle& app) {
  auto status = fetch_queue_status(app);
  if (!status) return fail(status.error());
  return queue_status_json(*status);
}

}  // namespace vornu::sync_engine
