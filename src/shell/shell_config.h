#pragma once
// What the shell needs to build the application (made by start-up from the
// embedded application context).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/ipc.h"
#include "shell/plugins.h"
#include "shell/tray.h"
#include "shell/windows.h"

namespace vornu {
class AppPaths;
}

namespace vornu::shell {

struct ShellConfig {
  std::string identifier;      // "com.halvo.pelmarinth"
  std::string product_name;    // "Vornu"
  std::string version;         // package version
  std::vector<WindowOptions> windows;  // created at start, the main window first
  std::optional<Icon> default_window_icon;
  std::shared_ptr<AppPaths> paths;     // the path resolver
  // The content-security policy sent with every local page.
  std::string content_security_policy;
  // Local pages: path → (content type, body), or nothing when absent.
  std::function<std::optional<std::pair<std::string, std::string>>(const std::string& path)> assets;
  PermissionCheck permission_check;
  // Opens a web address in the system browser (a link the user clicked in a
  // front-end window); empty: such links are ignored.
  std::function<void(const std::string& url)> open_in_browser;
  // What the updater plugin's commands answer (an error text), and where its own
  // settings live; the application's update flow does not use the plugin.
  std::string updater_plugin_error;
  // Makes the autostart plugin's manager; empty: the implementation's default.
  std::function<std::shared_ptr<AutostartManager>(const AutostartPlugin& plugin)> autostart_factory;
};

}  // namespace vornu::shell
