#pragma once
// The synchronisation engine's Google port, served by this client.
#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "common/http_client.h"

#include "google_tasks/token_cache.h"
#include "sync_engine/google_port.h"

namespace vornu::google_tasks {

// Lists whose tasks a pass fetches at once over connections of their own: six
// connections to one host, as browsers keep over HTTP/1.1.
inline constexpr std::size_t kListConcurrency = 6;

// Streams a multiplexed pass keeps in flight at once: every list's first page of a
// large account together (Google takes 100 streams on a connection), the threads that
// wait for them few enough for a desktop program. Behind a server or proxy that
// speaks only HTTP/1.1 they share its six connections.
inline constexpr std::size_t kMultiplexedStreams = 64;

// A pass's connections kept after it for the next pass (Google closes idle
// connections itself after a few minutes; passes come seconds after a change).
inline constexpr std::chrono::seconds kWarmIdle{45};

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
  Status discard_refused_access_token() override;
  std::string classify_error_kind(const GoogleFailure& failure) override;
  std::optional<std::int64_t> google_clock_now() override;
  // The pass's connections: the proxy setting read once, connections kept from one
  // operation to the next and from list to list.
  std::shared_ptr<http::ConnectionPool> open_connections(const AppHandle& app) override;
  std::size_t list_concurrency() const override { return list_concurrency_; }
  // 1 fetches the lists one after another (as a comparison in tests does).
  void set_list_concurrency(std::size_t lists) { list_concurrency_ = lists == 0 ? 1 : lists; }
  // The passes' transfers multiplexed on one driver (HTTP/2 by ALPN, an HTTP/1.1 pool
  // for servers and proxies that speak nothing else), as many lists at once as it
  // carries streams; unset: a connection per concurrent operation, kListConcurrency
  // lists at once. The stream bound is settable for tests.
  void set_multiplexing(std::optional<http::ConnectionPool::Multiplexing> multiplexing) {
    multiplexing_ = multiplexing;
    list_concurrency_ = multiplexing ? std::max<std::size_t>(1, multiplexing->max_streams) : kListConcurrency;
  }
  // How long a multiplexed pool is kept after its last transfer for the next pass.
  void set_warm_idle(std::chrono::seconds idle) { warm_idle_ = idle; }

  GoogleTasksState& state() const { return *state_; }

 private:
  std::shared_ptr<GoogleTasksState> state_;
  std::size_t list_concurrency_ = kMultiplexedStreams;
  std::optional<http::ConnectionPool::Multiplexing> multiplexing_ =
      http::ConnectionPool::Multiplexing{.max_streams = kMultiplexedStreams};
  std::chrono::seconds warm_idle_ = kWarmIdle;
  std::mutex kept_lock_;
  std::shared_ptr<http::ConnectionPool> kept_;  // under kept_lock_
};

}  // namespace vornu::google_tasks
