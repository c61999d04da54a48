/*
 * Adapts the engine's port to the free functions of this namespace, passing the shared state to
 * the operations that need it. Connections are settled separately: open_connections either hands
 * out the kept multiplexed pool or makes a new one and keeps it for the next pass. The clock
 * reading depends on the calling thread, because it rests on the last dated reply which that same
 * thread received.
 */
#include "google_tasks/google_port.h"

#include "google_tasks/access_token.h"
#include "google_tasks/error_kind.h"
#include "google_tasks/google_request.h"
#include "google_tasks/http_client.h"
#include "google_tasks/task_mutations.h"
#include "google_tasks/task_reading.h"

namespace vornu::google_tasks {
// Gives null when the proxy route cannot be read, so callers must test the result. The route is
// read before the lock is taken, so that a slow lookup does not hold up other callers. The age
// test is strict: with 45 seconds of warm idle, a pool last used 44 seconds ago is reused and one
// last used 45 seconds ago is replaced.
std::shared_ptr<http::ConnectionPool> GoogleClientPort::open_connections(const AppHandle& app) {
  if (!multiplexing_) return open_pass_connections(app);
  auto route = proxy_route(app);
  if (!route) return nullptr;
  std::lock_guard lock(kept_lock_);
  // The last pass's pool while it is warm and goes the same way; a dead connection in
  // it costs a GET a new connection and a POST a lost answer, never a second send.
  if (kept_ && kept_->route && kept_->route->kind == route->kind && kept_->route->url == route->url &&
      std::chrono::steady_clock::now() - kept_->last_used() < warm_idle_) {
    return kept_;
  }
  // A copy, so that the idle limit goes into the new pool without changing the setting itself.
  auto max_idle = *multiplexing_;
  max_idle.max_idle = warm_idle_;
  // This drops only the port's own reference; a pass still holding the earlier pool keeps it
  // alive.
  kept_ = http::ConnectionPool::create(max_idle);
  // Stored for the comparison above; a kept pool without a route would not be reused.
  kept_->route = std::move(*route);
  return kept_;
}

GoogleResult<std::vector<sync_engine::TaskListRecord>> GoogleClientPort::google_task_lists(const AppHandle& app) {
  return google_tasks::google_task_lists(app, *state_);
}

GoogleResult<std::vector<sync_engine::TaskRecord>> GoogleClientPort::google_tasks(const AppHandle& app,
                                                                            const std::string& task_list_id) {
  return google_tasks::google_tasks(app, *state_, task_list_id);
}

GoogleResult<std::vector<sync_engine::ListedTask>> GoogleClientPort::google_tasks_updated_since(
    const AppHandle& app, const std::string& task_list_id, const std::string& updated_min) {
  return google_tasks::google_tasks_updated_since(app, *state_, task_list_id, updated_min);
}

GoogleResult<sync_engine::TaskRecord> GoogleClientPort::google_create_task(const AppHandle& app,
                                                                     const sync_engine::CreateTaskInput& input) {
  return google_tasks::google_create_task(app, *state_, input);
}

GoogleResult<sync_engine::TaskRecord> GoogleClientPort::google_update_task(const AppHandle& app,
                                                                     const sync_engine::UpdateTaskInput& input) {
  return google_tasks::google_update_task(app, *state_, input);
}

GoogleResult<sync_engine::TaskRecord> GoogleClientPort::google_move_task(const AppHandle& app,
                                                                   const sync_engine::MoveTaskInput& input) {
  return google_tasks::google_move_task(app, *state_, input);
}

GoogleStatus GoogleClientPort::google_delete_task(const AppHandle& app, const std::string& task_list_id,
                                            const std::string& task_id) {
  return google_tasks::google_delete_task(app, *state_, task_list_id, task_id);
}

Status GoogleClientPort::clear_access_token() { return google_tasks::clear_access_token(*state_); }

Status GoogleClientPort::discard_refused_access_token() {
  return google_tasks::discard_access_token(*state_, access_token_serial_on_this_thread());
}

std::string GoogleClientPort::classify_error_kind(const GoogleFailure& failure) {
  // The namespace qualifier matters: without it the name would find this member, which would call
  // itself without end.
  return std::string(google_tasks::classify_error_kind(failure));
}

std::optional<std::int64_t> GoogleClientPort::google_clock_now() { return server_clock_now(); }

}  // namespace vornu::google_tasks
