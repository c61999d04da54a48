#pragma once
// The engine's port to the Google client: the one header the client implements.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/app_handle.h"
#include "common/google_failure.h"
#include "common/result.h"
#include "sync_engine/mutation_inputs.h"
#include "sync_engine/records.h"

namespace vornu::sync_engine {

// The Google client's task operations. Every call blocks on the caller's thread and
// first obtains an access token from the client's token cache (the implementation
// holds its GoogleTasksState itself). A failure carries its kind beside its text: the
// token step's own, or the operation's label joined with one of the client's four
// failure patterns ("：无法连接 Google 服务：…", "：HTTP <status> <reason>，<body>",
// "：无法读取 Google 响应：…", "：响应解析失败：…"). The engine decides by the kind
// (read_failure, sync_errors.h) and shows the text unchanged.
class GooglePort {
 public:
  virtual ~GooglePort() = default;

  // Every page of the user's task lists, in Google's order.
  // Failure label "获取 Google 任务列表失败".
  virtual GoogleResult<std::vector<TaskListRecord>> google_task_lists(const AppHandle& app) = 0;

  // Every page of one list's tasks, completed and hidden included, each with
  // task_list_id = the given id, title "" and status "needsAction" when Google gives
  // none, completed exactly when status is "completed", completed_at Google's
  // completion text. Failure label "获取 Google 任务失败".
  virtual GoogleResult<std::vector<TaskRecord>> google_tasks(const AppHandle& app, const std::string& task_list_id) = 0;

  // Every page of the list's tasks that changed at or after `updated_min` (an RFC 3339
  // time; empty: every task of the list), hidden and deleted ones included, each converted as google_tasks does and
  // flagged when Google marks it deleted. Failure label "获取 Google 任务失败".
  virtual GoogleResult<std::vector<ListedTask>> google_tasks_updated_since(const AppHandle& app,
                                                                           const std::string& task_list_id,
                                                                           const std::string& updated_min) = 0;

  // Creates the task in input.task_list_id (due trimmed; blank left out; without a
  // "T" sent with "T00:00:00.000Z" appended), under parent and after previous when
  // each is present and not empty. Returns Google's task, whose id is Google's.
  // Failure label "新增 Google 任务失败".
  virtual GoogleResult<TaskRecord> google_create_task(const AppHandle& app, const CreateTaskInput& input) = 0;

  // Reads the task ("读取 Google 任务详情失败"), replaces the title, notes, status and
  // due that the input gives (a blank due written as null), writes it back
  // ("更新 Google 任务失败") and returns Google's answer. completed_at is untouched.
  virtual GoogleResult<TaskRecord> google_update_task(const AppHandle& app, const UpdateTaskInput& input) = 0;

  // Moves the task under parent and after previous (each passed only when present
  // and not empty). Failure label "移动 Google 任务失败".
  virtual GoogleResult<TaskRecord> google_move_task(const AppHandle& app, const MoveTaskInput& input) = 0;

  // Deletes the task. Failure label "删除 Google 任务失败".
  virtual GoogleStatus google_delete_task(const AppHandle& app, const std::string& task_list_id,
                                    const std::string& task_id) = 0;

  // Forgets the cached access token and its expiry under the token cache's lock, so
  // the next call obtains a new one. Fails only with the lock's text when broken.
  virtual Status clear_access_token() = 0;

  // Forgets the access token that the calling thread's last call was handed and Google
  // refused, unless another call has already replaced it: concurrent refusals of one
  // token cost one refresh and never drop its replacement. Fails as clear_access_token.
  virtual Status discard_refused_access_token() { return clear_access_token(); }

  // The analytics error code of a failure: "cancelled", "timeout", "unauthorized",
  // "rate_limited", "permission", "storage", "network" or "unknown", by its kind (a
  // kLocal failure by the client's fixed rules on its text). Never fails.
  virtual std::string classify_error_kind(const GoogleFailure& failure) = 0;

  // The connections that one pass's Google operations share, the flush's and the
  // download's alike, with the route of the proxy setting read once for the pass
  // (the pass puts them into the handle it gives those operations). Null: each
  // operation connects on its own.
  virtual std::shared_ptr<http::ConnectionPool> open_connections(const AppHandle& app);

  // Google's clock now, in Unix seconds, as the last answer the calling thread received
  // told it (its Date header, plus the time since it arrived); none before any. A
  // create is timed by it: what the create makes on Google is changed no earlier.
  virtual std::optional<std::int64_t> google_clock_now() { return std::nullopt; }

  // How many lists' tasks a pass's download fetches at once: 1 is one list after
  // another on the pass's thread; more is only for a port whose google_tasks may run
  // on several threads at the same time.
  virtual std::size_t list_concurrency() const { return 1; }
};

inline std::shared_ptr<http::ConnectionPool> GooglePort::open_connections(const AppHandle&) { return nullptr; }

}  // namespace vornu::sync_engine
