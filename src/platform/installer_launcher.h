#pragma once
// Starting a verified update installer. The product's Windows forms (Windows
// Installer through msiexec, an executable through ShellExecuteW) are kept as pure
// functions that build what would be started; on Linux nothing is started, since
// the product server offers Windows installers only.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace vornu {

inline constexpr std::string_view kInstallFailed = "INSTALL_FAILED";

class InstallerLauncher {
 public:
  virtual ~InstallerLauncher() = default;
  // Starts the installer of `type` ("msi" or "exe") without waiting for it;
  // "INSTALL_FAILED" when it cannot be started.
  virtual Status launch(const std::filesystem::path& installer, const std::string& type) = 0;
};

// Linux: starts nothing, reads no environment, and answers "INSTALL_FAILED".
std::shared_ptr<InstallerLauncher> make_linux_installer_launcher();

// ---- The Windows forms (nothing runs them yet) ---------------------------------

inline constexpr std::uint32_t kCreateNoWindow = 0x08000000;
inline constexpr int kShowNormal = 1;  // SW_SHOWNORMAL

// A Windows path that does not depend on the working directory: a drive letter
// followed by ":\" or ":/", or a "\\" network path. std::filesystem on Linux cannot
// tell (it takes "C:\Windows" as relative).
bool is_windows_absolute_path(std::string_view path);

// The Windows Installer program below "SystemRoot": "System32/msiexec.exe" appended
// as a path component (a backslash unless the value already ends in "\" or "/").
// Unset, empty or relative (the program would then be looked up from the working
// directory): std::nullopt, which the launcher answers with "INSTALL_FAILED".
std::optional<std::string> msiexec_program(std::optional<std::string_view> system_root);

// The five arguments for an "msi" installer, in order.
std::vector<std::string> msiexec_arguments(const std::string& installer);
// A Windows command line of a program and its arguments: the program always quoted,
// an argument quoted when it is empty or holds a space or tab, backslashes before a
// quotation mark doubled.
std::string windows_command_line(const std::string& program, const std::vector<std::string>& arguments);

// What ShellExecuteW is handed for an "exe" installer.
struct ShellExecuteCall {
  std::string verb;        // "open"
  std::string file;        // the installer path
  std::string parameters;  // "/P /R /UPDATE"
  int show = kShowNormal;
};
ShellExecuteCall exe_installer_call(const std::string& installer);
// ShellExecuteW's result means success above 32.
inline bool shell_execute_succeeded(std::intptr_t result) { return result > 32; }

}  // namespace vornu
