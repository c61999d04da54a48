#pragma once
// What the Google commands take from the application handle, with the stand-ins
// for a handle that was built without them.
#include <optional>
#include <string>

#include "common/app_handle.h"
#include "common/clock.h"
#include "sync_engine/ports.h"

namespace vornu::google_tasks {

inline const Clock& clock_of(const AppHandle& ctx) {
  static const SystemClock system;
  return ctx.clock ? *ctx.clock : static_cast<const Clock&>(system);
}

inline std::optional<std::string> analytics_epoch(const AppHandle& ctx) {
  return ctx.analytics ? ctx.analytics->current_analytics_epoch(ctx) : std::nullopt;
}

}  // namespace vornu::google_tasks
