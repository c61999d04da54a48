#pragma once
// The main-window rules: bring the window labelled "main" forward, put it away to
// the tray, send it to the tray when it is minimised, and show it on a second launch.
// The window is looked up anew by its label at every call; no handle is kept.
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "common/window_labels.h"
#include "shell/shell.h"

namespace vornu::lib {

// "未找到 main 窗口": no window labelled "main" exists.
inline constexpr std::string_view kMainWindowMissing = "未找到 main 窗口";

// Taskbar button back, unminimise, show, focus; stops at the first failure and
// returns its text (the steps already done stay done).
Status show_main_window(shell::Shell& shell);

// Taskbar button off, hide; stops at the first failure. Also the body of the command
// of the same name, which answers null or this text.
Status hide_main_window_to_tray(shell::Shell& shell);

// The window-event listener: a resize of "main" that leaves it minimised hides it
// (skip-taskbar, then hide, each failure dropped). Every other event is ignored.
void handle_main_window_event(shell::Window& window, const shell::WindowEvent& event);

// The single-instance callback: shows the main window; the launch's arguments and
// working directory are ignored, and a failure is dropped.
void on_second_instance(shell::Shell& shell, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace vornu::lib
