#pragma once
// A small application context for the Google client's account tests: an in-memory
// credential store, a fixed data folder in a temporary directory, a settable clock,
// fake built-in OAuth client credentials, and no proxy or client-id environment.
#include <memory>
#include <optional>
#include <string>

#include "common/app_handle.h"
#include "common/clock.h"
#include "common/endpoints.h"
#include "google_tasks/credential_entries.h"
#include "google_tasks/legacy_auth_file.h"
#include "platform/app_paths.h"
#include "platform/credential_store.h"
#include "support/temp_dir.h"
#include "twins/platform_twins.h"

namespace vornu::google_tasks {

// The documented shapes: 12 digits, "-", 32 letters and digits, the domain suffix;
// and Google's secret prefix with 28 letters and digits.
inline constexpr const char* kFakeClientId = "123456789012-abcdefghijklmnopqrstuvwxyz012345.apps.googleusercontent.com";
inline constexpr const char* kFakeClientSecret = "GOCSPX-abcdefghijklmnopqrstuvwxyz01";

class AccountTestbed {
 public:
  AccountTestbed() {
    ctx.paths = make_fixed_app_paths(dir.path());
    ctx.credentials = store;
    ctx.clock = clock;
    ctx.endpoints = default_endpoints();
    ctx.oauth_defaults = {kFakeClientId, kFakeClientSecret};
  }

  void put(std::string_view user, const std::string& value) {
    (void)store->write(std::string(kCredentialService), std::string(user), value);
  }
  std::optional<std::string> get(std::string_view user) const {
    auto value = store->read(std::string(kCredentialService), std::string(user));
    return value ? *value : std::nullopt;
  }
  std::filesystem::path legacy_file() const { return dir.path() / std::string(kLegacyAuthFileName); }
  void write_legacy(const std::string& content) const { testing::write_file(legacy_file(), content); }
  bool legacy_exists() const { return std::filesystem::exists(legacy_file()); }

  testing::TempDir dir;
  std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  AppHandle ctx;

 private:
  testing::ScopedEnv env_id_{"GOOGLE_TASKS_CLIENT_ID", std::nullopt};
  testing::ScopedEnv env_secret_{"GOOGLE_TASKS_CLIENT_SECRET", std::nullopt};
  testing::ScopedEnv proxy1_{"http_proxy", std::nullopt};
  testing::ScopedEnv proxy2_{"HTTP_PROXY", std::nullopt};
  testing::ScopedEnv proxy3_{"https_proxy", std::nullopt};
  testing::ScopedEnv proxy4_{"HTTPS_PROXY", std::nullopt};
  testing::ScopedEnv proxy5_{"all_proxy", std::nullopt};
  testing::ScopedEnv proxy6_{"ALL_PROXY", std::nullopt};
  testing::ScopedEnv proxy7_{"no_proxy", std::nullopt};
  testing::ScopedEnv proxy8_{"NO_PROXY", std::nullopt};
};

}  // namespace vornu::google_tasks
