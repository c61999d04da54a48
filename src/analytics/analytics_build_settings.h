#pragma once
// Build-time settings of the analytics sender: the Google Analytics measurement id
// and the address of the tag library, both empty unless a build sets them
// (VORNU_GA_MEASUREMENT_ID, VORNU_GA_TAG_URL). With either empty the sender is
// never created, so every accepted event is dropped.
#include <string_view>

namespace vornu::analytics {

struct AnalyticsBuildSettings {
  std::string_view measurement_id;
  std::string_view tag_url;
  bool sender_configured() const { return !measurement_id.empty() && !tag_url.empty(); }
};

AnalyticsBuildSettings analytics_build_settings();

}  // namespace vornu::analytics
