#pragma once
// The shell's plugins and the services they manage.
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "common/result.h"

namespace vornu::shell {

class Shell;

// The single-instance callback: a later launch's arguments and working directory,
// delivered on the main thread of the running instance.
using SecondInstanceHandler =
    std::function<void(Shell& shell, const std::vector<std::string>& args, const std::string& cwd)>;

// The autostart plugin's manager, registered as managed state when the plugin is set
// up: switches the plugin's own entry (the name and arguments given to the plugin).
class AutostartManager {
 public:
  virtual ~AutostartManager() = default;
  virtual Result<bool> is_enabled() = 0;
  virtual Status enable() = 0;
  virtual Status disable() = 0;
};

// Global shortcuts that pages register; a press and a release each call `on_event`
// with the accelerator and "Pressed" or "Released".
class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  using OnEvent = std::function<void(const std::string& accelerator, const std::string& state)>;
  virtual Status register_shortcut(const std::string& accelerator, OnEvent on_event) = 0;
  virtual Status unregister_shortcut(const std::string& accelerator) = 0;
  virtual Result<bool> is_registered(const std::string& accelerator) = 0;
};

struct SingleInstancePlugin { SecondInstanceHandler on_second_instance; };
struct ProcessPlugin {};
struct UpdaterPlugin {};
struct AutostartPlugin {
  std::string app_name;
  std::vector<std::string> args;
};
struct GlobalShortcutPlugin {};
struct ShellOpenPlugin {};

using Plugin = std::variant<SingleInstancePlugin, ProcessPlugin, UpdaterPlugin, AutostartPlugin,
                            GlobalShortcutPlugin, ShellOpenPlugin>;

// The shell's name of a plugin: "single-instance", "process", "updater", "autostart",
// "global-shortcut", "shell".
std::string plugin_name(const Plugin& plugin);

}  // namespace vornu::shell
