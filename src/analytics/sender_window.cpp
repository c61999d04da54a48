/*
 * Builds the hidden sender window when the state calls for it. ensure_analytics_sender first
 * decides under state_lock and notes the start, then copies the epoch, derives the profile folder
 * from it and has the shell create the window. From then on the page reports back through the
 * title handler set in the options.
 */
#include "analytics/sender_window.h"

#include "analytics/sender_profile.h"
#include "analytics/sender_rules.h"
#include "analytics/sender_titles.h"
#include "common/window_labels.h"
#include "platform/app_paths.h"
#include "shell/shell.h"

namespace vornu::analytics {

std::string on_sender_build_failed(const std::string&) { return std::string(kSenderBuildFailed); }

shell::WindowOptions new_analytics_sender_builder(AnalyticsService& service, std::filesystem::path profile_folder,
                                                  std::string epoch) {
  shell::WindowOptions options;
  options.label = std::string(kAnalyticsSenderWindowLabel);
  options.url = std::string(kSenderPageAddress);
  options.title = std::string(kSenderWindowTitle);
  options.width = 1;
  options.height = 1;
  options.visible = false;
  options.focus = false;
  options.skip_taskbar = true;
  options.data_directory = std::move(profile_folder);
  options.ipc = false;
  options.drag_and_drop = false;
  options.own_context = true;
  options.navigation_filter = [](const std::string& address) { return filter_analytics_sender_request(address); };
  options.new_window_handler = [](const std::string& address) { return refuse_sender_new_window(address); };
  // The weak pointer keeps the window from prolonging the service's life; titles that arrive after
  // its end are ignored. The epoch is the handler's own copy, by which on_sender_title_changed
  // recognises a window made under an earlier consent.
  options.on_title_changed = [weak = service.weak_from_this(), epoch = std::move(epoch)](const std::string& title) {
    if (auto owner = weak.lock()) on_sender_title_changed(*owner, epoch, title);
  };
  return options;
}

Status ensure_analytics_sender(AnalyticsService& service) {
  shell::Shell* shell = service.host().shell;
  {
    auto guard = service.state_lock.lock();
    if (!guard) return fail(std::string(kAnalyticsUnavailable));
    AnalyticsState& state = service.state;
    if (!state.persisted.enabled || state.sender_failed || service.host().sender.measurement_id.empty() ||
        shell == nullptr) {
      return {};
    }
    // An existing window keeps its recorded start and readiness.
    if (shell->window(std::string(kAnalyticsSenderWindowLabel))) return {};
    // on_ready measures lateness from this instant, so it is set before the page can load.
    state.sender_started_at = service.now();
    state.sender_ready = false;
  }

  std::string epoch;
  {
    auto guard = service.state_lock.lock();
    if (!guard) return fail(std::string(kAnalyticsUnavailable));
    if (!service.state.persisted.epoch) return fail(std::string(kConsentUnavailable));
    epoch = *service.state.persisted.epoch;
  }

  if (!service.host().paths) return fail(std::string(kAnalyticsUnavailable));
  auto local = service.host().paths->app_local_data_dir();
  if (!local) return fail(std::string(kAnalyticsUnavailable));
  const std::filesystem::path profile = sender_profile_folder(*local, epoch);

  // Called without state_lock, which the title handler takes: holding it here could block a title
  // that arrives during the build. The folder has to be derived before `epoch` is moved away.
  auto built = shell->create_window(new_analytics_sender_builder(service, profile, std::move(epoch)));
  if (!built) return fail(on_sender_build_failed(built.error()));
  return {};
}

}  // namespace vornu::analytics
