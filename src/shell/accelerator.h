#pragma once
// Global-shortcut accelerators: the page writes them as "Ctrl+Alt+N"; the X11
// key grabber reads GTK's "<Ctrl><Alt>N".
#include <optional>
#include <string>
#include <string_view>

namespace vornu::shell {

// "Ctrl+Alt+N" -> "<Ctrl><Alt>N"; modifiers Ctrl (also Control, CommandOrControl,
// CmdOrCtrl), Alt (Option), Shift, Super (Meta, Cmd); the key a letter, a digit,
// F1 to F24 or Space. A text already in GTK's form is kept. Anything else: nullopt.
std::optional<std::string> gtk_accelerator(std::string_view accelerator);

}  // namespace vornu::shell
