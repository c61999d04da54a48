#pragma once
// Moves a start-at-logon entry kept under the product's former name ("Pelmarinth")
// to the current one ("Vornu"), once per start.
#include <memory>
#include <string_view>

#include "common/app_handle.h"
#include "platform/autostart_registry.h"
#include "shell/shell.h"

namespace vornu::lib {

inline constexpr std::string_view kAutostartName = "Vornu";
inline constexpr std::string_view kLegacyAutostartName = "Pelmarinth";
inline constexpr std::string_view kMigrationErrorPrefix = "Vornu startup migration: ";

// When the legacy entry is switched on: the autostart plugin's manager enables the
// current entry, then the legacy entry is removed. Any failure (executable path,
// is_enabled, enable, disable) ends it with one line "Vornu startup migration: TEXT"
// on standard error; nothing is returned.
void migrate_legacy_autostart(shell::Shell& shell, const AppHandle& app);

// The autostart plugin's manager over a registry: the plugin's own entry (its name,
// the running executable, its arguments).
std::shared_ptr<shell::AutostartManager> make_registry_autostart_manager(std::shared_ptr<AutostartRegistry> registry,
                                                                         const shell::AutostartPlugin& plugin);

}  // namespace vornu::lib
