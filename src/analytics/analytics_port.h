/*
 * Lets callers that know only the abstract port reach the analytics functions without depending on
 * the service type. The port shares ownership of the service, so the service lives at least as
 * long as the port does.
 */
#pragma once
// The engine's and the Google client's way into analytics (sync_engine::AnalyticsPort),
// served by the one AnalyticsService.
#include <memory>

#include "analytics/analytics_service.h"
#include "sync_engine/ports.h"

namespace vornu::analytics {

class AnalyticsServicePort final : public sync_engine::AnalyticsPort {
 public:
  // The service must not be null, since the methods dereference it unchecked.
  explicit AnalyticsServicePort(std::shared_ptr<AnalyticsService> service) : service_(std::move(service)) {}

  std::optional<std::string> current_analytics_epoch(const AppHandle& app) override;
  sync_engine::MutationAnalytics build_task_analytics_context(
      const AppHandle& app, std::string_view window_label,
      const std::optional<sync_engine::MutationOptions>& options, bool subtask) override;
  void record_window_interaction(const AppHandle& app, std::string_view surface) override;
  void enqueue_task_event(const sync_engine::MutationAnalytics& context, const AppHandle& app,
                          std::string_view event, json::Json params) override;
  void enqueue_native_event(const AppHandle& app, const std::optional<std::string>& epoch, std::string_view event,
                            json::Json params, std::string_view surface) override;
  void record_setting_changed(const AppHandle& app, std::string_view key,
                              const std::optional<std::string>& value) override;

  // For code that needs the service itself. The reference is good only while the port or another
  // owner keeps the service alive.
  AnalyticsService& service() { return *service_; }

 private:
  // Set once in the constructor and not replaced afterwards by this class.
  std::shared_ptr<AnalyticsService> service_;
};

}  // namespace vornu::analytics
