// Prepares a signed-in start for the start-up benchmark: a cache of N generated tasks
// in the application's own data folder and a stored sign-in in the Secret Service of
// the running session. Run inside the same session bus as the program it prepares.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "account_generator.h"
#include "common/app_handle.h"
#include "common/clock.h"
#include "google_tasks/credential_entries.h"
#include "platform/app_paths.h"
#include "platform/libsecret_credential_store.h"
#include "sync_engine/cache_database.h"
#include "sync_engine/null_ports.h"
#include "sync_engine/snapshot_merge.h"

int main(int argc, char** argv) {
  using namespace vornu;
  const int total = argc > 1 ? std::atoi(argv[1]) : 10000;
  AppHandle app;
  app.paths = make_xdg_app_paths("com.halvo.pelmarinth");
  app.clock = system_clock();
  app.credentials = make_libsecret_credential_store();
  app.google = std::make_shared<sync_engine::NullGooglePort>();
  app.analytics = std::make_shared<sync_engine::NullAnalyticsPort>();
  app.tray = std::make_shared<sync_engine::NullTrayPort>();

  if (total > 0) {
    bench::AccountShape shape;
    shape.lists = total >= 10000 ? 20 : 10;
    shape.tasks_per_list = total / shape.lists;
    const auto account = bench::generate_account(shape);
    auto db = sync_engine::open_cache_database(app);
    if (!db) {
      std::fprintf(stderr, "cache: %s\n", db.error().c_str());
      return 1;
    }
    if (auto merged = sync_engine::apply_remote_snapshot(*db, *app.clock, account.lists, account.tasks); !merged) {
      std::fprintf(stderr, "merge: %s\n", merged.error().c_str());
      return 1;
    }
  }
  // A refresh token that Google would refuse: the start shows the cached view, and the
  // first pass fails on the network (only loopback is reachable).
  if (auto stored = google_tasks::store_refresh_token(app, "bench-refresh-token"); !stored) {
    std::fprintf(stderr, "token: %s\n", stored.error().c_str());
    return 1;
  }
  google_tasks::StoredUserProfile profile{"Bench User", "bench@example.com", std::nullopt};
  if (auto stored = google_tasks::store_user_profile(app, profile); !stored) {
    std::fprintf(stderr, "profile: %s\n", stored.error().c_str());
    return 1;
  }
  return 0;
}
