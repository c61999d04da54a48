/*
 * Turns the build values into the settings that sender pages are made from. Values fixed for the
 * whole build are written into the script here, while the placeholders that a served page fills
 * are left in place.
 */
#include "analytics/sender_settings.h"

#include "analytics/sender_build_values.h"
#include "common/json.h"

namespace vornu::analytics {

namespace {

constexpr std::string_view kTagOriginPlaceholder = "__VORNU_TAG_ORIGIN__";
constexpr std::string_view kPageLocationPlaceholder = "__VORNU_PAGE_LOCATION__";

void replace_once(std::string& text, std::string_view placeholder, const std::string& value) {
  const auto at = text.find(placeholder);
  if (at != std::string::npos) text.replace(at, placeholder.size(), value);
}

}  // namespace

SenderSettings make_sender_settings(std::string measurement_id, std::string tag_origin, std::string collection_source,
                                    std::string page_location) {
  // The braces fill the members in declaration order, so reordering the strings in SenderSettings
  // would mix them up unnoticed.
  SenderSettings settings{std::move(measurement_id), std::move(tag_origin), std::move(collection_source),
                          std::move(page_location), std::string(sender_page_source())};
  // Reads the value from `settings`, since the parameter was moved from above. The JSON text
  // brings its own quotes and escapes.
  replace_once(settings.script_template, kTagOriginPlaceholder, json::write(json::Json(settings.tag_origin)));
  replace_once(settings.script_template, kPageLocationPlaceholder, json::write(json::Json(settings.page_location)));
  return settings;
}

SenderSettings build_sender_settings() {
  return make_sender_settings(kBuildMeasurementId, kBuildTagOrigin, kBuildCollectionSource, kBuildPageLocation);
}

}  // namespace vornu::analytics
