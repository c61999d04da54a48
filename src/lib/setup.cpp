#include "lib/setup.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "lib/autostart_migration.h"
#include "lib/tray.h"
#include "platform/credential_store.h"
#include "platform/app_paths.h"
#include "platform/files.h"
#include "sync_engine/app_settings.h"
#include "sync_engine/cache_database.h"

namespace vornu::lib {

namespace {

// The process that owns the cache holds the data folder's lock for its whole life: two
// processes on one folder (two sessions with different runtime folders, say) would
// otherwise both send the one queue. A process that cannot take it may still read the
// cache, but neither sends nor merges. A folder that cannot be written needs no lock:
// nothing can change there.
void hold_data_folder(const AppHandle& app) {
  if (!app.paths || !app.data_folder) return;
  auto dir = app.paths->app_data_dir();
  if (!dir || !platform::ensure_private_folder(*dir)) return;
  std::lock_guard lock(app.data_folder->mutex);
  if (app.data_folder->lock_fd >= 0) return;
  auto held = platform::try_lock_file_exclusively(*dir / std::string(kDataFolderLockFileName));
  if (!held) return;
  if (!*held) {
    app.data_folder->held_elsewhere = true;
    const std::string line = "another process holds the data folder " + dir->string() +
                             ": this one will not send or merge changes\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return;
  }
  app.data_folder->lock_fd = **held;
}

}  // namespace

Status setup_application(shell::Shell& shell, std::shared_ptr<AppHandle> app, const AnalyticsStartup& analytics) {
  // The window's first question is whether the user is signed in. The keyring commands
  // run off the main thread, one after another, and the first of them would set up the
  // connection to the keyring: that set-up runs now, on a thread of its own, while the
  // web view's process starts, so the first answer does not wait for it.
  if (app->credentials) std::thread([store = app->credentials] { store->prepare(); }).detach();

  // The analytics state reads whether a cache database was left by an earlier run,
  // so it is settled before the database below is created.
  if (analytics.initialize) analytics.initialize(shell, *app);

  hold_data_folder(*app);
  bool database_ready = false;
  {
    auto db = sync_engine::open_cache_database(*app);
    database_ready = db.has_value();
  }  // closed at once: this open only creates and migrates the database
  if (auto language = sync_engine::load_ui_language(*app); language && analytics.set_language) {
    analytics.set_language(shell, *language);
  }

  if (analytics.start_session) {
    if (auto started = analytics.start_session(shell, app, database_ready); !started) {
      const std::string line = "failed to start the analytics session thread: " + started.error() + "\n";
      std::fwrite(line.data(), 1, line.size(), stderr);
      std::fflush(stderr);
      std::_Exit(101);
    }
  }

  migrate_legacy_autostart(shell, *app);
  return build_tray(shell, *app);
}

}  // namespace vornu::lib
