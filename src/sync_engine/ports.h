#pragma once
// The services the engine uses of other subsystems, behind interfaces held in the
// AppHandle: the Google client (google_port.h), usage analytics and the tray. Each
// owner implements its port; null_ports.h has stand-ins for while an owner is not done.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/app_handle.h"
#include "common/json.h"
#include "common/result.h"
#include "sync_engine/google_port.h"
#include "sync_engine/mutation_inputs.h"
#include "sync_engine/records.h"

namespace vornu::sync_engine {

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
