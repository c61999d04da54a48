#pragma once
// The tray icon and its menu: "New task", "Open home", a separator, "Quit", in the
// interface language ("zh" exactly gives Chinese, anything else English).
#include <memory>
#include <string>
#include <string_view>

#include "common/app_handle.h"
#include "common/result.h"
#include "shell/shell.h"

namespace vornu::lib {

inline constexpr std::string_view kTrayId = "main-tray";
inline constexpr std::string_view kTrayTooltip = "Vornu";
inline constexpr std::string_view kTrayNewTaskId = "tray-new-task";
inline constexpr std::string_view kTrayOpenHomeId = "tray-open-home";
inline constexpr std::string_view kTrayQuitId = "tray-quit";
inline constexpr std::string_view kTrayOpenHomeEvent = "pelmarinth://tray-open-home";
inline constexpr std::string_view kTrayNewTaskEvent = "pelmarinth://tray-new-task";

struct TrayTexts {
  std::string_view new_task;
  std::string_view open_home;
  std::string_view quit;
};
// The menu texts of `language`.
TrayTexts tray_texts(std::string_view language);

// Managed state: the very items shown in the tray menu, so a text set through them
// shows at once. Registered by build_tray, never replaced.
struct TrayMenuItems {
  std::shared_ptr<shell::MenuItem> new_task;
  std::shared_ptr<shell::MenuItem> open_home;
  std::shared_ptr<shell::MenuItem> quit;
};

// Builds the items in the stored interface language, the menu, registers
// TrayMenuItems (before the icon, so they exist even when the icon fails), then the
// icon. No default window icon: success, nothing built. A failure is the shell's text.
Status build_tray(shell::Shell& shell, const AppHandle& app);

// "tray-open-home": show main (error dropped), then the open-home event to "main";
// "tray-new-task": only the new-task event; "tray-quit": exit 0; anything else: nothing.
void handle_tray_menu_event(shell::Shell& shell, const std::string& item_id);

// A left click released over the icon, or a left double click, shows main.
void handle_tray_icon_event(shell::Shell& shell, const shell::TrayIconEvent& event);

// Sets the three texts of `language` in order, stopping at the first failure. Without
// TrayMenuItems (tray not built): success, nothing changed. Callable from any thread:
// each change runs on the main thread while the caller waits.
Status apply_tray_menu_language(shell::Shell& shell, const std::string& language);

// The sync engine's tray port over apply_tray_menu_language. Holds the shell by
// address: the shell lives until the process ends.
std::shared_ptr<sync_engine::TrayPort> make_shell_tray_port(shell::Shell& shell);

}  // namespace vornu::lib
