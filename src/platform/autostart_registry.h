#pragma once
// Start-at-logon entries by name. On Linux an entry is an XDG autostart file,
// $XDG_CONFIG_HOME/autostart/NAME.desktop (default ~/.config/autostart); an entry
// the user switched off carries Hidden=true or X-GNOME-Autostart-enabled=false.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"

namespace vornu {

struct AutostartEntry {
  std::string name;             // the entry's name; also its file name without ".desktop"
  std::string executable_path;  // the program the entry starts
  std::vector<std::string> arguments;
};

class AutostartRegistry {
 public:
  virtual ~AutostartRegistry() = default;
  // True when the entry exists and is not switched off; an error only when the
  // entries cannot be read at all.
  virtual Result<bool> is_enabled(const AutostartEntry& entry) = 0;
  // Writes the entry, switched on (replacing an entry of that name, switched off or not).
  virtual Status enable(const AutostartEntry& entry) = 0;
  // Removes the entry; a missing entry is not an error.
  virtual Status disable(const AutostartEntry& entry) = 0;
};

// XDG autostart files; the folder is resolved anew at every call, so tests may
// point XDG_CONFIG_HOME at a temporary folder.
std::shared_ptr<AutostartRegistry> make_xdg_autostart_registry();

// The autostart folder: $XDG_CONFIG_HOME/autostart, else $HOME/.config/autostart.
Result<std::filesystem::path> xdg_autostart_dir();

// The text of a desktop entry that starts `entry` (Exec quoted by the desktop-entry rules).
std::string autostart_desktop_file(const AutostartEntry& entry);

// The full path of the running executable.
Result<std::filesystem::path> current_executable_path();

}  // namespace vornu
