#include "sync_engine/sync_commands.h"

#include <utility>

#include "common/blocking.h"
#include "sync_engine/ports.h"
#include "sync_engine/queue_status.h"
#include "sync_engine/sync_pass.h"

namespace vornu::sync_engine {

Result<json::Text> sync_google_now(std::optional<std::string> trigger, std::optional<std::string> task_list_id,
                                   const AppHandle& app) {
  Sleeper sleep = app.retry_pause ? Sleeper(app.retry_pause) : thread_sleeper();
  return sync_google_now(std::move(trigger), std::move(sleep), app, std::move(task_list_id));
}

Result<json::Text> sync_google_now(std::optional<std::string> trigger, Sleeper sleep, const AppHandle& app,
                                   std::optional<std::string> task_list_id) {
  std::string word = normalize_sync_trigger(trigger);
  // Read now: a pass reports its outcome only when analytics was on as it was asked for.
  std::optional<std::string> epoch = app.analytics ? app.analytics->current_analytics_epoch(app) : std::nullopt;
  auto outcome = run_on_blocking_pool(app,
      [app, word = std::move(word), epoch = std::move(epoch), sleep = std::move(sleep),
       task_list_id = std::move(task_list_id)]() { return run_sync_pass(app, word, epoch, sleep, task_list_id); });
  if (!outcome) return fail(std::move(outcome.error()));
  return sync_result_text(*outcome);
}

Result<json::OrderedJson> sync_queue_status(const AppHandle& app) {
  auto status = fetch_queue_status(app);
  if (!status) return fail(status.error());
  return queue_status_json(*status);
}

}  // namespace vornu::sync_engine
