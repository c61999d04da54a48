#include "lib/setup.h"

#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <thread>

#include "lib/autostart_migration.h"
#include "lib/tray.h"
#include "platform/credential_store.h"
#include "platform/app_paths.h"
#include "platform/files.h"
#include "sync_engine/app_settings.h"
#include "sync_engine/cache_database.h"
#include "sync_engine/data_folder_lock.h"

namespace vornu::lib {
namespace {

// Long enough for the window's first paint and the start's first pass to go first.
constexpr std::chrono::seconds kCacheCheckDelay{5};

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

  sync_engine::hold_data_folder(*app);
  bool database_ready = false;
  {
    auto db = sync_engine::open_cache_database(*app);
    database_ready = db.has_value();
  }  // closed at once: this open only creates and migrates the database
  // The full check of every page and index reads the whole file (over a second for a
  // large cache): it runs beside the window, after its first paint, never before it.
  if (database_ready) {
    std::thread([app] {
      std::this_thread::sleep_for(kCacheCheckDelay);
      (void)sync_engine::check_cache_integrity(*app);
    }).detach();
  }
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
