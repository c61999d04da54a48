/*
 * Implements the Google, analytics and tray interfaces without doing any outside work. Requests to
 * Google fail with one fixed text, while the tray call and the clearing of the token report
 * success, so a caller sees a missing Google service as an error and a missing tray as nothing to
 * do. The analytics port still fills in a context, and its recording calls are empty. The classes
 * hold no data, so an object may be made for a single call, as the mutation commands do.
 */
#pragma once
// Ports that do nothing, for a handle that lacks the real one (the engine falls back
// on them, and the benches and many tests run on them): analytics that is always
// off, a tray that is never registered, and a Google client that is not available.
#include <memory>
#include <string>

#include "sync_engine/ports.h"

namespace vornu::sync_engine {

inline constexpr std::string_view kGoogleUnavailableText = "Google 服务不可用";

// Requests fail instead of answering empty: an empty list of tasks would look like an account that
// has none.
class NullGooglePort final : public GooglePort {
 public:
  GoogleResult<std::vector<TaskListRecord>> google_task_lists(const AppHandle&) override {
    return fail(std::string(kGoogleUnavailableText));
  }
  GoogleResult<std::vector<TaskRecord>> google_tasks(const AppHandle&, const std::string&) override {
    return fail(std::string(kGoogleUnavailableText));
  }
  GoogleResult<std::vector<ListedTask>> google_tasks_updated_since(const AppHandle&, const std::string&,
                                                                   const std::string&) override {
    return fail(std::string(kGoogleUnavailableText));
  }
  GoogleResult<TaskRecord> google_create_task(const AppHandle&, const CreateTaskInput&) override {
    return fail(std::string(kGoogleUnavailableText));
  }
  GoogleResult<TaskRecord> google_update_task(const AppHandle&, const UpdateTaskInput&) override {
    return fail(std::string(kGoogleUnavailableText));
  }
  GoogleResult<TaskRecord> google_move_task(const AppHandle&, const MoveTaskInput&) override {
    return fail(std::string(kGoogleUnavailableText));
  }
  GoogleStatus google_delete_task(const AppHandle&, const std::string&, const std::string&) override {
    return fail(std::string(kGoogleUnavailableText));
  }
  // Succeeds because this port holds no token, so there is nothing left to clear.
  Status clear_access_token() override { return {}; }
  std::string classify_error_kind(const GoogleFailure&) override { return "unknown"; }
};

// Builds contexts by the analytics rules with analytics switched off (no epoch);
// sends nothing.
class NullAnalyticsPort final : public AnalyticsPort {
 public:
  // Agrees with the context built below, whose epoch is never set; save_queue_analytics_context
  // stores nothing for such a context.
  std::optional<std::string> current_analytics_epoch(const AppHandle&) override { return std::nullopt; }
  MutationAnalytics build_task_analytics_context(const AppHandle&, std::string_view window_label,
                                                 const std::optional<MutationOptions>& options,
                                                 bool subtask) override {
    MutationAnalytics context;
    // The window label has a hyphen, the surface an underscore. Any label other than "quick-add"
    // counts as main.
    context.surface = window_label == "quick-add" ? "quick_add" : "main";
    const std::optional<std::string> entry = options ? options->entry_point : std::nullopt;
    // An entry point outside these four is replaced, not refused: "menu" from the quick-add window
    // becomes "quick_add", from another window "main_button". options->suppress is not read, since
    // the epoch stays absent either way.
    if (entry && (*entry == "shortcut" || *entry == "quick_add" || *entry == "main_button" || *entry == "task_detail")) {
      context.entry_point = *entry;
    } else {
      context.entry_point = context.surface == "quick_add" ? "quick_add" : "main_button";
    }
    context.task_kind = subtask ? "subtask" : "task";
    return context;
  }
  void record_window_interaction(const AppHandle&, std::string_view) override {}
  void enqueue_task_event(const MutationAnalytics&, const AppHandle&, std::string_view, json::Json) override {}
  void enqueue_native_event(const AppHandle&, const std::optional<std::string>&, std::string_view, json::Json,
                            std::string_view) override {}
  void record_setting_changed(const AppHandle&, std::string_view, const std::optional<std::string>&) override {}
};

class NullTrayPort final : public TrayPort {
 public:
  Status apply_tray_menu_language(const AppHandle&, std::string_view) override { return {}; }
};

}  // namespace vornu::sync_engine
