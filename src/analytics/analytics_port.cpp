/*
 * Forwards each port call to the free analytics function of the same name, adding the service that
 * the port holds. The AppHandle is ignored throughout, because the service was bound when the port
 * was made. No state is kept and no lock is taken here; that is left to the functions called.
 */
#include "analytics/analytics_port.h"

#include "analytics/event_queue.h"
#include "analytics/setting_events.h"
#include "analytics/task_events.h"
#include "analytics/window_interaction.h"

namespace vornu::analytics {

std::optional<std::string> AnalyticsServicePort::current_analytics_epoch(const AppHandle&) {
  // The namespace qualifier is needed: without it the name would find this member function and not
  // the free one.
  return analytics::current_analytics_epoch(*service_);
}

sync_engine::MutationAnalytics AnalyticsServicePort::build_task_analytics_context(
    const AppHandle&, std::string_view window_label, const std::optional<sync_engine::MutationOptions>& options,
    bool subtask) {
  return analytics::build_task_analytics_context(*service_, window_label, options, subtask);
}

void AnalyticsServicePort::record_window_interaction(const AppHandle&, std::string_view surface) {
  analytics::record_window_interaction(*service_, surface);
}

void AnalyticsServicePort::enqueue_task_event(const sync_engine::MutationAnalytics& context, const AppHandle&,
                                              std::string_view event, json::Json params) {
  // The free function takes the context before the service, unlike its neighbours. params is this
  // call's own copy, so it can be moved on.
  analytics::enqueue_task_event(context, *service_, event, std::move(params));
}

void AnalyticsServicePort::enqueue_native_event(const AppHandle&, const std::optional<std::string>& epoch,
                                                std::string_view event, json::Json params,
                                                std::string_view surface) {
  analytics::enqueue_native_event(*service_, epoch, event, params, surface);
}

void AnalyticsServicePort::record_setting_changed(const AppHandle&, std::string_view key,
                                                  const std::optional<std::string>& value) {
  analytics::record_setting_changed(*service_, key, value);
}

}  // namespace vornu::analytics
