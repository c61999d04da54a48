#pragma once
// The shell's built-in and plugin commands ("plugin:NS|CMD") that pages may call once
// the permission table grants them: window creation and the granted window
// operations, events, app identity, autostart, global shortcuts, process exit and
// restart, and the withheld updater plugin. Shared by every Shell implementation.
#include "shell/shell.h"

namespace vornu::shell {

// Answers `request` when it names one of these commands and returns true; false
// (unanswered) for any other name.
bool run_builtin_command(Shell& shell, InvokeRequest& request);

// Reads the window options of plugin:window|create / plugin:webview|create_webview_window
// ({options: {label, url, title, width, height, resizable, decorations, alwaysOnTop,
// skipTaskbar, center, visible, focus}}).
Result<WindowOptions> read_window_options(const Payload& payload, std::string_view command);

}  // namespace vornu::shell
