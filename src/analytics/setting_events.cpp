/*
 * Translates a stored setting into the schema's names through one constant table, then queues the
 * event. A key or value the table lacks ends the call before any state changes. The language key
 * also updates the shared state, under a lock that is released before the enqueue.
 */
#include "analytics/setting_events.h"

#include <array>
#include <utility>

#include "analytics/event_queue.h"

namespace vornu::analytics {

namespace {

struct SettingMapping {
  std::string_view key;
  std::string_view setting_name;
  // Stored value and the value reported for it.
  std::array<std::pair<std::string_view, std::string_view>, 3> values;
};

constexpr std::string_view kLanguageKey = "pelmarinthLanguage";

// The reported names and values must also stand in the schema's lists, or validation refuses the
// event.
constexpr std::array<SettingMapping, 6> kMappings = {{
    {"pelmarinthTheme", "theme", {{{"light", "light"}, {"dark", "dark"}, {"system", "system"}}}},
    {kLanguageKey, "language", {{{"zh", "zh"}, {"en", "en"}}}},
    {"pelmarinthShowTaskCount", "show_task_count", {{{"true", "on"}, {"false", "off"}}}},
    {"pelmarinthShowCompletedTasks", "show_completed", {{{"true", "on"}, {"false", "off"}}}},
    {"pelmarinthLaunchMinimizedOnStart", "minimize_on_launch", {{{"true", "on"}, {"false", "off"}}}},
    {"pelmarinthCloseButtonBehavior", "close_behavior", {{{"exit", "exit"}, {"minimizeToTray", "tray"}}}},
}};

}  // namespace

void record_setting_changed(AnalyticsService& service, std::string_view key, const std::optional<std::string>& value) {
  if (!value) return;
  const SettingMapping* mapping = nullptr;
  for (const auto& m : kMappings) {
    if (m.key == key) mapping = &m;
  }
  if (mapping == nullptr) return;
  // Still empty after the loop means the stored value is not in the mapping. For
  // pelmarinthShowTaskCount, "true" gives "on", while "TRUE" matches no slot and sends nothing.
  std::string_view reported;
  for (const auto& [stored, shown] : mapping->values) {
    // An unused slot is empty, and an empty stored value is no value of any setting.
    if (!stored.empty() && stored == *value) reported = shown;
  }
  if (reported.empty()) return;

  if (key == kLanguageKey) {
    // If the lock cannot be had, the language stays as it was and the enqueue below is still
    // reached.
    if (auto guard = service.state_lock.lock()) service.state.ui_language = *value;
  }
  enqueue_native_event(service, std::nullopt, "vrn_setting_changed",
                       json::Json{{"setting_name", std::string(mapping->setting_name)}, {"setting_value", std::string(reported)}}, "settings");
}

}  // namespace vornu::analytics
