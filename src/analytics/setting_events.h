#pragma once
// A changed setting that the native core knows, reported as vrn_setting_changed with
// the schema's names for the setting and its value; the language setting also
// switches the language of every later event.
#include <optional>
#include <string>
#include <string_view>

#include "analytics/analytics_service.h"

namespace vornu::analytics {

// For a key and new value of the mapping (compared exactly): "zh"/"en" of the
// language key replace ui_language (also with analytics off), then the event is
// enqueued with surface "settings". Anything else, and an absent value, does
// nothing. Any thread that does not hold the state lock.
void record_setting_changed(AnalyticsService& service, std::string_view key, const std::optional<std::string>& value);

}  // namespace vornu::analytics
