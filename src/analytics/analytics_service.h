#pragma once
// The one object that holds all usage-analytics state of the process, behind two
// breakable locks: `state_lock` over `state`, and `switch_lock`, which guards no
// data and serialises a consent switch with the session thread's first sender
// creation. `switch_lock` is always taken before `state_lock`, never while it is
// held; `state_lock` is never held while a window query is waited for, an event is
// emitted or an event is enqueued.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "analytics/analytics_state.h"
#include "analytics/sender_settings.h"
#include "common/breakable_mutex.h"
#include "common/clock.h"

namespace vornu {
class AppPaths;
class ForegroundProbe;
namespace shell {
class Shell;
}
}  // namespace vornu

namespace vornu::analytics {

// Sent to a window whose analytics state changed (consent switched, sender ready).
inline constexpr std::string_view kAnalyticsChangedEvent = "vornu://analytics-changed";

struct ProfileRemoval;

// What analytics uses of the running application.
struct AnalyticsHost {
  shell::Shell* shell = nullptr;  // windows, events and scripts; outlives the service
  std::string app_version;        // the embedded configuration's version
  // How an ended epoch's sender profile is removed; nullptr: the real file system and threads.
  std::shared_ptr<const ProfileRemoval> profile_removal;
  std::shared_ptr<AppPaths> paths;
  std::shared_ptr<Clock> clock;   // monotonic instants
  std::shared_ptr<ForegroundProbe> foreground;
  SenderSettings sender;          // no measurement id: no sender
};

inline constexpr std::string_view kAnalyticsUnavailable = "Analytics unavailable";
// The bodies check the caller once more, beside the declarations' window rule.
inline constexpr std::string_view kAnalyticsWindowError = "Analytics command is not available to this window";
inline constexpr const char* kCacheDatabaseFile = "google_tasks_cache.sqlite3";
inline constexpr const char* kStateFile = "analytics-state.json";

// Made by new_analytics_service; the sender's handlers hold it weakly.
class AnalyticsService : public std::enable_shared_from_this<AnalyticsService> {
 public:
  explicit AnalyticsService(AnalyticsHost host);
  AnalyticsService(const AnalyticsService&) = delete;
  AnalyticsService& operator=(const AnalyticsService&) = delete;

  const AnalyticsHost& host() const { return host_; }
  Instant now() const { return host_.clock->monotonic(); }

  BreakableMutex state_lock;
  AnalyticsState state;  // only under state_lock
  BreakableMutex switch_lock;

 private:
  AnalyticsHost host_;
};

// A service with free locks and the constructed values (analytics off); the two
// instants are taken now. A host without a clock gets the system clock.
std::shared_ptr<AnalyticsService> new_analytics_service(AnalyticsHost host);

// 32 characters drawn uniformly from the 62 ASCII letters and digits (OS-seeded).
std::string new_analytics_epoch();

// True for exactly 32 ASCII letters and digits.
bool is_epoch_form(std::string_view text);

// A copy of the epoch while analytics is on; nothing when it is off or the lock is broken.
std::optional<std::string> current_analytics_epoch(AnalyticsService& service);

// Once at start-up, before the cache database is opened: the install baseline from
// the database file's existence, the state file loaded (missing: switched on with a
// new epoch; unusable or an enabled record without a valid epoch: the default
// record), saved back at once (a failed save leaves analytics off for the run).
void initialize_analytics_state(AnalyticsService& service);

// The start-up language step: a stored language replaces ui_language unchanged.
void apply_startup_language(AnalyticsService& service, const std::optional<std::string>& language);

}  // namespace vornu::analytics
