/*
 * Creates the analytics service and settles at start-up whether analytics is on and under which
 * epoch. Initialisation reads the stored record, picks the one to use and writes it back before
 * the run relies on it. Later reads take the state lock and treat a broken lock as analytics being
 * off.
 */
#include "analytics/analytics_service.h"

#include <algorithm>
#include <system_error>

#include "analytics/persisted_state.h"
#include "common/random_id.h"
#include "platform/app_paths.h"

namespace vornu::analytics {

// The clock is read from the parameter before host is moved: state is declared ahead of host_, so
// it is initialised first.
AnalyticsService::AnalyticsService(AnalyticsHost host)
    : state((host.clock ? host.clock : system_clock())->monotonic()), host_(std::move(host)) {
  // Fills in the clock for good, because now() dereferences it without a check.
  if (!host_.clock) host_.clock = system_clock();
}

std::shared_ptr<AnalyticsService> new_analytics_service(AnalyticsHost host) {
  return std::make_shared<AnalyticsService>(std::move(host));
}

std::string new_analytics_epoch() { return random_alphanumeric(32); }

bool is_epoch_form(std::string_view text) {
  // Plain ranges, so the result does not depend on the locale.
  return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
         });
}

std::optional<std::string> current_analytics_epoch(AnalyticsService& service) {
  auto guard = service.state_lock.lock();
  if (!guard) return std::nullopt;
  if (!service.state.persisted.enabled) return std::nullopt;
  return service.state.persisted.epoch;
}

void initialize_analytics_state(AnalyticsService& service) {
  auto guard = service.state_lock.lock();
  if (!guard) return;
  AnalyticsState& state = service.state;
  if (!service.host().paths) return;
  auto folder = service.host().paths->app_data_dir();
  if (!folder) return;

  std::error_code ec;
  // An error while looking counts as "unknown", not as an existing install.
  state.baseline_kind = std::filesystem::exists(*folder / kCacheDatabaseFile, ec) && !ec ? "existing_install" : "unknown";

  const std::filesystem::path path = *folder / kStateFile;
  const LoadedState loaded = load_persisted_state(path);
  // Stays the default record unless a case below fills it. An enabled record with a 31-character
  // epoch fails is_epoch_form() and ends up here too.
  Persisted chosen;
  switch (loaded.outcome) {
    case LoadOutcome::missing:
      chosen.enabled = true;
      chosen.epoch = new_analytics_epoch();
      break;
    case LoadOutcome::unusable:
      break;
    case LoadOutcome::loaded:
      // An enabled record must carry a valid epoch; a disabled one keeps whatever it has.
      if (!loaded.record.enabled || (loaded.record.epoch && is_epoch_form(*loaded.record.epoch))) {
        chosen = loaded.record;
      }
      break;
  }
  state.persisted = std::move(chosen);
  state.state_path = path;
  if (!save_analytics_state(state.persisted, state.state_path)) state.persisted = Persisted{};
}

void apply_startup_language(AnalyticsService& service, const std::optional<std::string>& language) {
  // Without a stored language the lock is not even taken.
  if (!language) return;
  auto guard = service.state_lock.lock();
  if (!guard) return;
  service.state.ui_language = *language;
}

}  // namespace vornu::analytics
