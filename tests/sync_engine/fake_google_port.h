#pragma once
// An in-process Google for the engine's tests: task lists and tasks in memory,
// answers in the Google client's real forms (ids of its own, due dates completed
// with "T00:00:00.000Z", refusals of kind kHttp whose text is
// "<label>：HTTP 404 Not Found，{…}"), scripted failures per operation, and a log of
// every call. Error codes come from the client's own classifier.
//
//   auto google = std::make_shared<FakeGooglePort>();
//   google->add_list("L1", "Inbox");
//   google->fail_next("create_task", FakeGooglePort::http_failure(kCreateLabel, 403), 1);
//   app.google = google;
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/google_failure_testing.h"
#include "sync_engine/google_port.h"

namespace vornu::testing {

// The Google client's failure labels.
inline constexpr std::string_view kListsLabel = "获取 Google 任务列表失败";
inline constexpr std::string_view kTasksLabel = "获取 Google 任务失败";
inline constexpr std::string_view kCreateLabel = "新增 Google 任务失败";
inline constexpr std::string_view kReadLabel = "读取 Google 任务详情失败";
inline constexpr std::string_view kUpdateLabel = "更新 Google 任务失败";
inline constexpr std::string_view kMoveLabel = "移动 Google 任务失败";
inline constexpr std::string_view kDeleteLabel = "删除 Google 任务失败";

class FakeGooglePort final : public sync_engine::GooglePort {
 public:
  // One call as the engine made it. `operation` is one of "task_lists", "tasks",
  // "tasks_updated_since" (task_id holds the time),
  // "create_task", "update_task", "move_task", "delete_task", "clear_access_token";
  // the other fields hold what the call named (empty when it names nothing).
  struct Call {
    std::string operation;
    std::string task_list_id;
    std::string task_id;                // update, move, delete
    std::optional<std::string> parent;  // create, move
    std::optional<std::string> previous;
    std::optional<std::string> title;   // create, update
  };

  // A refusal: kind kHttp with the status and reason, text
  // "<label>：HTTP <code> <phrase>，<body>" with Google's JSON error body (the reason
  // in error.errors[] when given).
  static GoogleFailure http_failure(std::string_view label, int status, std::string_view reason = {});
  // Google's JSON error for the request with the body's parts as given (google_json set).
  static GoogleFailure google_error(std::string_view label, int status, GoogleErrorBody body);
  // A page of a proxy, captive portal or gateway (not Google's JSON) with this status.
  static GoogleFailure page_failure(std::string_view label, int status);
  // What the client answers an update whose read shows the task flagged deleted.
  static GoogleFailure deleted_task_failure(std::string_view label);
  // No connection: kind kConnect, never connected, "<label>：无法连接 Google 服务：<detail>".
  static GoogleFailure offline_failure(std::string_view label);
  // The request went out and the connection closed without an answer: kind kConnect,
  // "<label>：无法连接 Google 服务：Empty reply from server".
  static GoogleFailure connection_lost_failure(std::string_view label);

  // Google's state.
  void add_list(std::string id, std::string title);
  // Adds a task to its list (task.task_list_id), as if made elsewhere; `updated` now
  // by Google's clock unless given.
  void add_task(sync_engine::TaskRecord task);
  // Changes a live task as another device would (its `updated` now).
  void edit_task(const std::string& task_id, const std::function<void(sync_engine::TaskRecord&)>& edit);
  // Adds a task already deleted (on another device, when its `updated` says).
  void add_deleted_task(sync_engine::TaskRecord task);
  // Deletes a task, as if on another device: Google keeps it flagged deleted, lists it
  // only when deleted ones are asked for, and serves it by id.
  void remove_task(const std::string& task_id);
  // Removes a list and its tasks, as if deleted on another device.
  void remove_list(const std::string& list_id);
  // Whether a delete takes the task's subtasks with it, or leaves them (default).
  void set_delete_removes_subtasks(bool removes);
  // The live tasks (deleted ones left out).
  std::vector<sync_engine::TaskRecord> tasks_of(const std::string& task_list_id) const;
  std::optional<sync_engine::TaskRecord> task(const std::string& task_id) const;
  std::size_t task_count() const;

  // The next `times` calls of `operation` fail so (before touching the state).
  void fail_next(const std::string& operation, GoogleFailure failure, int times = 1);
  // Every call that `matches` fails so from now on (before touching the state), ahead
  // of the scripted failures: one task Google keeps failing on, say.
  void fail_every(std::function<bool(const Call&)> matches, GoogleFailure failure);
  // The next `times` creates make their task and then fail so, as when the answer
  // is lost on the way back.
  void lose_next_create_answer(GoogleFailure failure, int times = 1);
  // Runs before every call with the call's record (clock moves, races, blocking).
  void set_before_call(std::function<void(const Call&)> hook);
  // Makes clear_access_token fail with this text from now on.
  void set_clear_token_failure(std::optional<std::string> text);
  // How many lists a pass fetches side by side (1 unless set).
  void set_list_concurrency(std::size_t lists) { list_concurrency_ = lists; }

  std::vector<Call> calls() const;
  std::vector<Call> calls_of(std::string_view operation) const;
  int clear_token_count() const;

  // GooglePort
  GoogleResult<std::vector<sync_engine::TaskListRecord>> google_task_lists(const AppHandle& app) override;
  GoogleResult<std::vector<sync_engine::TaskRecord>> google_tasks(const AppHandle& app,
                                                            const std::string& task_list_id) override;
  // The list's tasks that changed at or after `updated_min` by Google's clock (the
  // real one; an empty bound gives every task), deleted ones flagged.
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
  std::size_t list_concurrency() const override { return list_concurrency_; }
  // The real clock, moved on by advance_google_clock: every answer is dated by it.
  std::optional<std::int64_t> google_clock_now() override;
  // Moves Google's clock (its `updated` times and its dates) on.
  void advance_google_clock(std::chrono::seconds by);

 private:
  // Logs the call, runs the hook, and answers a scripted failure when one is due.
  std::optional<GoogleFailure> begin_call(const Call& call);
  sync_engine::TaskRecord* find_locked(const std::string& task_id);  // live ones
  sync_engine::TaskRecord* find_any_locked(const std::string& task_id);
  GoogleResult<std::vector<sync_engine::TaskRecord>> google_tasks_of_list(const std::string& task_list_id);

  mutable std::mutex mutex_;
  std::vector<sync_engine::TaskListRecord> lists_;
  std::vector<sync_engine::TaskRecord> tasks_;  // all lists, in insertion order
  std::map<std::string, std::deque<GoogleFailure>> scripted_;
  std::vector<std::pair<std::function<bool(const Call&)>, GoogleFailure>> persistent_;
  std::deque<GoogleFailure> lost_create_answers_;
  std::function<void(const Call&)> before_call_;
  std::optional<std::string> clear_token_failure_;
  std::vector<Call> calls_;
  int clear_token_count_ = 0;
  std::uint64_t next_id_ = 1;
  bool delete_removes_subtasks_ = false;
  std::size_t list_concurrency_ = 1;
  std::atomic<std::int64_t> clock_offset_{0};  // seconds Google's clock is ahead of the real one
  // The tasks deleted (kept, flagged, as Google keeps them).
  std::set<std::string> deleted_;
};

}  // namespace vornu::testing
