/*
 * Carries a start-at-logon entry over to the current name and supplies the manager that handles
 * the current entry. The migration reaches the legacy entry through the application's registry,
 * but the new one through the manager held as shell state, so that manager must be in place before
 * the migration runs.
 */
#include "lib/autostart_migration.h"

#include <cstdio>
#include <string>

namespace vornu::lib {

namespace {

// The line is assembled first and written with one call, then flushed so that it does not wait in
// a buffer.
void report(const std::string& text) {
  const std::string line = std::string(kMigrationErrorPrefix) + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

class RegistryAutostartManager final : public shell::AutostartManager {
 public:
  RegistryAutostartManager(std::shared_ptr<AutostartRegistry> registry, shell::AutostartPlugin plugin)
      : registry_(std::move(registry)), plugin_(std::move(plugin)) {}

  Result<bool> is_enabled() override {
    auto entry = own_entry();
    if (!entry) return fail(entry.error());
    return registry_->is_enabled(*entry);
  }
  Status enable() override {
    auto entry = own_entry();
    if (!entry) return fail(entry.error());
    return registry_->enable(*entry);
  }
  Status disable() override {
    auto entry = own_entry();
    if (!entry) return fail(entry.error());
    return registry_->disable(*entry);
  }

 private:
  // The executable is read at each call: an updated program may have moved.
  Result<AutostartEntry> own_entry() const {
    // A null registry is accepted at construction and answered here, so each operation fails with
    // a text instead of dereferencing it.
    if (!registry_) return fail("autostart is not available");
    auto path = current_executable_path();
    if (!path) return fail(path.error());
    return AutostartEntry{plugin_.app_name, path->string(), plugin_.args};
  }

  std::shared_ptr<AutostartRegistry> registry_;
  shell::AutostartPlugin plugin_;
};

}  // namespace

void migrate_legacy_autostart(shell::Shell& shell, const AppHandle& app) {
  auto path = current_executable_path();
  if (!path) return report(path.error());
  const AutostartEntry legacy{std::string(kLegacyAutostartName), path->string(), {}};
  if (!app.autostart) return report("autostart is not available");
  auto enabled = app.autostart->is_enabled(legacy);
  if (!enabled) return report(enabled.error());
  // A switched-off legacy entry ends the work silently; this is also the path of later starts once
  // the migration has succeeded.
  if (!*enabled) return;
  auto manager = shell.state<shell::AutostartManager>();
  if (!manager) return report("autostart plugin is not set up");
  // Enabling comes before disabling. If enable fails, the legacy entry is still there and the next
  // start tries again; in the other order a failure could leave no entry at all. If disable fails,
  // both entries remain until a later start succeeds.
  if (auto done = manager->enable(); !done) return report(done.error());
  if (auto done = app.autostart->disable(legacy); !done) return report(done.error());
}

std::shared_ptr<shell::AutostartManager> make_registry_autostart_manager(std::shared_ptr<AutostartRegistry> registry,
                                                                         const shell::AutostartPlugin& plugin) {
  return std::make_shared<RegistryAutostartManager>(std::move(registry), plugin);
}

}  // namespace vornu::lib
