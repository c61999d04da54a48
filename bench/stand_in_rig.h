#pragma once
// What a signed-in user's pass meets in the benchmarks: the stand-in Google holding
// one account (pages of 100, as Google serves them), a cache folder of the rig's own,
// an access token cached and accepted, and null analytics and tray. Endpoints point at
// the stand-in directly; a rig that goes through a proxy repoints them.
#include <filesystem>
#include <memory>
#include <string>

#include "account_generator.h"
#include "common/app_handle.h"
#include "fakes/fake_google_server.h"
#include "fakes/fake_google_tasks_api.h"
#include "google_tasks/google_port.h"

namespace vornu::bench {

struct StandInRig {
  testing::FakeGoogleServer google;
  testing::FakeTasksApi tasks{google};
  std::filesystem::path dir;
  AppHandle app;
  std::shared_ptr<google_tasks::GoogleTasksState> state = std::make_shared<google_tasks::GoogleTasksState>();

  // `name` tells this rig's folder from other live rigs' in the temporary folder.
  StandInRig(const Account& account, const std::string& name);
  ~StandInRig();
  StandInRig(const StandInRig&) = delete;
  StandInRig& operator=(const StandInRig&) = delete;
};

}  // namespace vornu::bench
