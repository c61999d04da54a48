/*
 * Loads a generated account into the fake Google server as task JSON, then builds an app handle
 * whose folder, endpoints and token state belong to the rig, so a pass can run without a sign-in
 * step.
 */
#include "stand_in_rig.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "google_tasks/token_cache.h"
#include "platform/app_paths.h"
#include "sync_engine/null_ports.h"

namespace vornu::bench {

namespace fs = std::filesystem;

StandInRig::StandInRig(const Account& account, const std::string& name) {
  dir = fs::temp_directory_path() / ("vornu-bench-" + name + "-" + std::to_string(::getpid()));
  // Clears what an ended process with the same id may have left, so the rig starts with an empty
  // folder.
  fs::remove_all(dir);
  fs::create_directories(dir);
  tasks.set_page_size(100);
  for (const auto& list : account.lists) tasks.add_list(list.id, list.title);
  for (const auto& t : account.tasks) {
    // The position is dereferenced unchecked, so each task in the account must have one.
    nlohmann::ordered_json task = {{"kind", "tasks#task"}, {"id", t.id}, {"title", t.title},
                                   {"status", t.status}, {"position", *t.position}};
    // Optional fields that are unset are left out of the JSON, not sent as null.
    if (t.notes) task["notes"] = *t.notes;
    if (t.due) task["due"] = *t.due;
    if (t.parent) task["parent"] = *t.parent;
    if (t.completed_at) task["completed"] = *t.completed_at;
    tasks.add_task(t.task_list_id, task);
  }
  app.paths = make_fixed_app_paths(dir);
  app.clock = system_clock();
  app.endpoints.google = google.endpoints();
  // The port is given the same state object that receives the token below.
  app.google = std::make_shared<google_tasks::GoogleClientPort>(state);
  app.analytics = std::make_shared<sync_engine::NullAnalyticsPort>();
  app.tray = std::make_shared<sync_engine::NullTrayPort>();
  (void)google_tasks::cache_access_token(*state, *app.clock, "bench-token", 3600);
  // Must match the string cached above, since that is the token the client holds.
  google.accept_access_token("bench-token");
}

StandInRig::~StandInRig() { fs::remove_all(dir); }

}  // namespace vornu::bench
