#pragma once
// What the hidden analytics sender is built with: the Google Analytics measurement
// id, the tag library's origin, the collection origins its page may reach, the fixed
// page address it reports, and the page script with those written in. A build
// without a measurement id has no sender, so every accepted event is dropped.
#include <string>
#include <string_view>

namespace vornu::analytics {

struct SenderSettings {
  std::string measurement_id;     // empty: no sender is ever made
  std::string tag_origin;         // one HTTPS origin, no trailing slash
  std::string collection_source;  // one CSP source covering the collection hosts
  std::string page_location;      // the page address every event reports
  // The page script with the origin and page address in place; the configuration
  // and audit placeholders are left for each served page.
  std::string script_template;
};

inline constexpr std::string_view kSenderConfigPlaceholder = "__VORNU_ANALYTICS_CONFIG__";
inline constexpr std::string_view kSenderAuditPlaceholder = "__VORNU_ANALYTICS_AUDIT__";

// Writes the tag origin and the page address into the page script once, each as a
// JSON string, so no served page can be made to run them as code.
SenderSettings make_sender_settings(std::string measurement_id, std::string tag_origin, std::string collection_source,
                                    std::string page_location);

// The settings this program was built with (VORNU_GA_MEASUREMENT_ID, VORNU_GA_TAG_ORIGIN,
// VORNU_GA_COLLECTION_SOURCE, VORNU_ANALYTICS_PAGE_LOCATION).
SenderSettings build_sender_settings();

// The page script as compiled in, before make_sender_settings.
std::string_view sender_page_source();

}  // namespace vornu::analytics
