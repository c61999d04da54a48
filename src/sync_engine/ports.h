#pragma once
// The services the engine uses of other subsystems, behind interfaces held in the
// AppHandle: the Google client, usage analytics and the tray. Each owner implements
// its port; null_ports.h has stand-ins for while an owner is not done.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/app_handle.h"
#include "common/json.h"
#include "common/result.h"
#include "sync_engine/mutation_inputs.h"
#include "sync_engine/records.h"

namespace vornu::sync_engine {

// The Google client's task operations. Every call blocks on the caller's thread and
// first obtains an access token from the client's token cache (the implementation
// holds its GoogleTasksState itself). A failure is one text: the token step's own, or
// the operation's label joined with one of the client's four failure patterns
// ("：无法连接 Google 服务：…", "：HTTP <status> <reason>，<body>", "：无法读取 Google 响应：…",
// "：响应解析失败：…"). The engine reads these texts only through classify_sync_error
// and classify_error_kind, so a 401 refusal must contain "HTTP 401" and an
// unreachable service "无法连接".
class GooglePort {
 public:
  virtual ~GooglePort() = default;

  // Every page of the user's task lists, in Google's order.
  // Failure label "获取 Google 任务列表失败".
  virtual Result<std::vector<TaskListRecord>> google_task_lists(const AppHandle& app) = 0;

  // Every page of one list's tasks, completed and hidden included, each with
  // task_list_id = the given id, title "" and status "needsAction" when Google gives
  // none, completed exactly when status is "completed", completed_at Google's
  // completion text. Failure label "获取 Google 任务失败".
  virtual Result<std::vector<TaskRecord>> google_tasks(const AppHandle& app, const std::string& task_list_id) = 0;

  // Creates the task in input.task_list_id (due trimmed; blank left out; without a
  // "T" sent with "T00:00:00.000Z" appended), under parent and after previous when
  // each is present and not empty. Returns Google's task, whose id is Google's.
  // Failure label "新增 Google 任务失败".
  virtual Result<TaskRecord> google_create_task(const AppHandle& app, const CreateTaskInput& input) = 0;

  // Reads the task ("读取 Google 任务详情失败"), replaces the title, notes, status and
  // due that the input gives (a blank due written as null), writes it back
  // ("更新 Google 任务失败") and returns Google's answer. completed_at is untouched.
  virtual Result<TaskRecord> google_update_task(const AppHandle& app, const UpdateTaskInput& input) = 0;

  // Moves the task under parent and after previous (each passed only when present
  // and not empty). Failure label "移动 Google 任务失败".
  virtual Result<TaskRecord> google_move_task(const AppHandle& app, const MoveTaskInput& input) = 0;

  // Deletes the task. Failure label "删除 Google 任务失败".
  virtual Status google_delete_task(const AppHandle& app, const std::string& task_list_id,
                                    const std::string& task_id) = 0;

  // Forgets the cached access token and its expiry under the token cache's lock, so
  // the next call obtains a new one. Fails only with the lock's text when broken.
  virtual Status clear_access_token() = 0;

  // The analytics error code of an error text: "cancelled", "timeout",
  // "unauthorized", "rate_limited", "permission", "storage", "network" or "unknown",
  // by the client's fixed rules on the ASCII-lower-cased text. Never fails.
  virtual std::string classify_error_kind(std::string_view error_text) = 0;
};

// What the engine uses of usage analytics. Nothing here fails or reports back: an
// event analytics does not take is dropped, and the engine never depends on it.
class AnalyticsPort {
 public:
  virtual ~AnalyticsPort() = default;

  // The current consent epoch when analytics is enabled and an epoch is set;
  // nullopt otherwise (also when the analytics lock is broken).
  virtual std::optional<std::string> current_analytics_epoch(const AppHandle& app) = 0;

  // The context of one mutation. surface "quick_add" for the window label exactly
  // "quick-add", else "main"; entry_point the option's when it is one of "shortcut",
  // "quick_add", "main_button", "task_detail", else "quick_add"/"main_button" by
  // surface; task_kind "subtask" when `subtask`, else "task"; epoch absent when the
  // options say suppress, else current_analytics_epoch.
  virtual MutationAnalytics build_task_analytics_context(const AppHandle& app, std::string_view window_label,
                                                         const std::optional<MutationOptions>& options,
                                                         bool subtask) = 0;

  // Counts one user interaction when the surface's window ("quick-add" for
  // "quick_add", else "main") exists, is visible, not minimised and in the
  // foreground; otherwise (and on a failing window query) does nothing.
  virtual void record_window_interaction(const AppHandle& app, std::string_view surface) = 0;

  // Sends a task event with the context: sets entry_point from the context for names
  // beginning "vrn_task_create_" and for "vrn_task_complete_local", task_kind for
  // every name; drops it when the context has no epoch; otherwise hands it to
  // enqueue_native_event with the context's epoch and surface.
  virtual void enqueue_task_event(const MutationAnalytics& context, const AppHandle& app, std::string_view event,
                                  json::Json params) = 0;

  // Validates and queues one event (e.g. "vrn_task_cloud_result", "vrn_sync_finished"
  // with surface "background"). Dropped when analytics is off, the sender failed,
  // the lock is broken, or `epoch` is given and is not the current consent epoch.
  virtual void enqueue_native_event(const AppHandle& app, const std::optional<std::string>& epoch,
                                    std::string_view event, json::Json params, std::string_view surface) = 0;

  // Reports a changed setting (nullopt: deleted). Only the known keys and values
  // become "vrn_setting_changed"; "zh"/"en" for pelmarinthLanguage also becomes the
  // analytics language.
  virtual void record_setting_changed(const AppHandle& app, std::string_view key,
                                      const std::optional<std::string>& value) = 0;
};

// What the engine uses of the shell.
class TrayPort {
 public:
  virtual ~TrayPort() = default;

  // Relabels the tray menu (new task, open home, quit) for a language: "zh" gives
  // the Chinese texts, any other text the English ones. Succeeds without doing
  // anything when the tray is not registered yet; fails with the text of the first
  // item that cannot be set (earlier items keep their new texts).
  virtual Status apply_tray_menu_language(const AppHandle& app, std::string_view language) = 0;
};

}  // namespace vornu::sync_engine
