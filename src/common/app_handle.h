#pragma once
// The application handle: the platform services, the ports through which one
// subsystem calls another, and the runtime, locks and waits the application holds
// once. Built at start-up (and by each test with fakes); passed to every command body.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/breakable_mutex.h"
#include "common/clock.h"
#include "common/endpoints.h"
#include "common/runtime.h"
#include "common/wake_pipes.h"

namespace vornu {

class AppPaths;
class CredentialStore;
class Opener;
class ForegroundProbe;
class AutostartRegistry;
class InstallerLauncher;
class FileLocks;

namespace http {
class ConnectionPool;  // connections kept for a run of requests
}  // namespace http

namespace sync_engine {
class GooglePort;      // the Google client's task operations, token clearing, error kinds
class AnalyticsPort;   // task, sync and setting events, window interactions
class TrayPort;        // relabelling the tray menu when the language is stored
}  // namespace sync_engine

struct OAuthClientDefaults {
  std::string client_id;      // build-time default, empty in the repository
  std::string client_secret;  // build-time default, empty in the repository; never logged
};

// What one application holds once, whichever copy of its handle a body has: the
// copies share it, and a second handle (another test in the same process) has its own.
struct AppLocks {
  BreakableMutex sync_pass;       // held by a pass from its start to its answer
  BreakableMutex diagnostic_log;  // held for each whole write of the diagnostic log
  // Around the refresh-token and profile entries and the legacy sign-in file; never
  // held together with the Google client's state lock.
  BreakableMutex credential_store;
};

// What this run found of its data folder and its cache file, so that the page can be
// told: a damaged cache set aside at the run's first open, a folder that cannot be
// written (the cache then opens read-only), a folder whose lock another process holds
// or whose lock cannot be taken (this one then neither sends the queue nor merges).
// What a set-aside cache's queue gave back: its unfinished rows queued again in the
// new cache, and the rows that could not be read.
struct RecoveredQueue {
  std::int64_t recovered = 0;
  std::int64_t unreadable = 0;
  // The main file was older than its own log (a backup restored beside it): changes
  // made after that backup may be missing.
  bool backup_restored = false;
};

struct DataFolderState {
  std::mutex mutex;
  bool cache_checked = false;   // the first open of the run has checked the file
  std::string cache_set_aside;  // the damaged file's new name in the folder, or empty
  RecoveredQueue cache_recovered;  // with cache_set_aside
  bool cache_notice_shown = false;  // a snapshot has carried the set-aside notice
  // A cache a later release wrote (its schema version above this release's): read only.
  bool cache_newer = false;
  // The full check found the cache damaged beyond repair: it is set aside at the next start.
  std::atomic<bool> cache_damaged{false};
  std::atomic<bool> read_only{false};
  std::atomic<bool> held_elsewhere{false};
  std::atomic<bool> lock_failed{false};
  std::string lock_failure;  // why the folder's lock could not be taken (with lock_failed)
  int lock_fd = -1;  // the folder's lock, held until the process ends
};

struct AppHandle {
  std::shared_ptr<AppPaths> paths;
  std::shared_ptr<Clock> clock;
  std::shared_ptr<Opener> opener;
  std::shared_ptr<CredentialStore> credentials;
  std::shared_ptr<ForegroundProbe> foreground;
  std::shared_ptr<AutostartRegistry> autostart;
  std::shared_ptr<InstallerLauncher> installer;
  // The data folder's lock; unset: the operating system's.
  std::shared_ptr<FileLocks> file_locks;
  Endpoints endpoints;
  OAuthClientDefaults oauth_defaults;
  // The configuration text that the update verifier reads its public key from;
  // unset: the embedded configuration. Tests and the harness bring their own key.
  std::optional<std::string> updater_config_text;

  std::shared_ptr<sync_engine::GooglePort> google;
  // Set only on the copy of the handle that a synchronisation pass hands to its Google
  // operations: their clients share these connections and the route read when the
  // pass began. Unset, each Google client reads the proxy setting and connects anew.
  std::shared_ptr<http::ConnectionPool> connections;
  std::shared_ptr<sync_engine::AnalyticsPort> analytics;
  std::shared_ptr<sync_engine::TrayPort> tray;

  // The worker and blocking pools the commands run on. A pool's threads keep what
  // their jobs hold, so a handle may go while a detached task still runs.
  std::shared_ptr<Runtime> runtime = std::make_shared<Runtime>();
  std::shared_ptr<AppLocks> locks = std::make_shared<AppLocks>();
  std::shared_ptr<DataFolderState> data_folder = std::make_shared<DataFolderState>();
  // The sign-in's waits for the browser's redirect; waking them abandons the sign-in.
  std::shared_ptr<WakePipes> sign_in_waits = std::make_shared<WakePipes>();
  // The pause between a pass's tries of one queued change; unset: the thread sleeps
  // for it. A test host shortens it.
  std::function<void(std::chrono::seconds)> retry_pause;
};

}  // namespace vornu
