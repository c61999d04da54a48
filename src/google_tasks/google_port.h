#pragma once
// The synchronisation engine's Google port, served by this client.
#include <memory>

#include "google_tasks/token_cache.h"
#include "sync_engine/google_port.h"

namespace vornu::google_tasks {

class GoogleClientPort final : public sync_engine::GooglePort {
 public:
  // `state` is the application's one GoogleTasksState.
  explicit GoogleClientPort(std::shared_ptr<GoogleTasksState> state) : state_(std::move(state)) {}

  GoogleResult<std::vector<sync_engine::TaskListRecord>> google_task_lists(const AppHandle& app) override;
  GoogleResult<std::vector<sync_engine::TaskRecord>> google_tasks(const AppHandle& app,
                                                            const std::string& task_list_id) override;
  GoogleResult<std::vector<sync_engine::ListedTask>> google_tasks_updated_since(
      const AppHandle& app, const std::string& task_list_id, const std::string& updated_min) override;
  GoogleResult<sync_engine::TaskRecord> google_create_task(const AppHandle& app,
                                                     const sync_engine::CreateTaskInput& input) override;
  GoogleResult<sync_engine::TaskRecord> google_update_task(const AppHandle& app,
                                                     const sync_engine::UpdateTaskInput& input) override;
  GoogleResult<sync_engine::TaskRecord> google_move_task(const AppHandle& app,
                                                   const sync_engine::MoveTaskInput& input) override;
  GoogleStatus google_delete_task(const AppHandle& app, const std::string& task_list_id,
                            const std::string& task_id) override;
  Status clear_access_token() override;
  std::string classify_error_kind(const GoogleFailure& failure) override;
  // One client for the whole download: the proxy setting read once, connections kept
  // from list to list.
  std::unique_ptr<sync_engine::GoogleReads> open_reads(const AppHandle& app) override;

  GoogleTasksState& state() const { return *state_; }

 private:
  std::shared_ptr<GoogleTasksState> state_;
};

}  // namespace vornu::google_tasks
