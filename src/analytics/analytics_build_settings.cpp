/*
 * Hands out the analytics build constants as string views in one settings record.
 */
#include "analytics/analytics_build_settings.h"

#include "analytics/analytics_build_values.h"

namespace vornu::analytics {

AnalyticsBuildSettings analytics_build_settings() {
  return AnalyticsBuildSettings{kBuildMeasurementId, kBuildTagUrl};
}

}  // namespace vornu::analytics
