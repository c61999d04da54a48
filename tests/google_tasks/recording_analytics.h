#pragma once
// An analytics port that records the native events it is handed, with a settable
// consent epoch (none: analytics off).
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sync_engine/null_ports.h"
#include "sync_engine/ports.h"

namespace vornu::google_tasks {

class RecordingAnalytics final : public sync_engine::AnalyticsPort {
 public:
  struct Event {
    std::optional<std::string> epoch;
    std::string name;
    json::Json params;
    std::string surface;
  };

  void set_epoch(std::optional<std::string> epoch) {
    std::lock_guard lock(mutex_);
    epoch_ = std::move(epoch);
  }
  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  std::optional<std::string> current_analytics_epoch(const AppHandle&) override {
    std::lock_guard lock(mutex_);
    return epoch_;
  }
  sync_engine::MutationAnalytics build_task_analytics_context(const AppHandle& app, std::string_view label,
                                                              const std::optional<sync_engine::MutationOptions>& options,
                                                              bool subtask) override {
    return sync_engine::NullAnalyticsPort().build_task_analytics_context(app, label, options, subtask);
  }
  void record_window_interaction(const AppHandle&, std::string_view) override {}
  void enqueue_task_event(const sync_engine::MutationAnalytics&, const AppHandle&, std::string_view, json::Json) override {}
  void enqueue_native_event(const AppHandle&, const std::optional<std::string>& epoch, std::string_view event,
                            json::Json params, std::string_view surface) override {
    std::lock_guard lock(mutex_);
    events_.push_back(Event{epoch, std::string(event), std::move(params), std::string(surface)});
  }
  void record_setting_changed(const AppHandle&, std::string_view, const std::optional<std::string>&) override {}

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> epoch_;
  std::vector<Event> events_;
};

}  // namespace vornu::google_tasks
