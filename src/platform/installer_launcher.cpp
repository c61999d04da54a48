/*
 * Builds the strings Windows would need to start an installer, without starting anything; the
 * launcher made here answers each launch with INSTALL_FAILED. msiexec_program and
 * msiexec_arguments give the parts that windows_command_line can join into one line, while
 * exe_installer_call fills the separate fields of a shell call.
 */
#include "platform/installer_launcher.h"

namespace vornu {
namespace {

class LinuxInstallerLauncher final : public InstallerLauncher {
 public:
  Status launch(const std::filesystem::path&, const std::string&) override { return fail(std::string(kInstallFailed)); }
};

void append_argument(std::string& out, std::string_view arg, bool always_quote) {
  const bool quote = always_quote || arg.empty() || arg.find_first_of(" \t") != std::string_view::npos;
  if (quote) out += '"';
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes escape only before a quotation mark, which is escaped itself.
    if (c == '"') backslashes = backslashes * 2 + 1;
    out.append(backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  if (quote) {
    out.append(backslashes * 2, '\\');  // before the closing quotation mark
    out += '"';
  } else {
    out.append(backslashes, '\\');
  }
}

}  // namespace

std::shared_ptr<InstallerLauncher> make_linux_installer_launcher() { return std::make_shared<LinuxInstallerLauncher>(); }

bool is_windows_absolute_path(std::string_view path) {
  if (path.starts_with("\\\\")) return true;
  if (path.size() < 3) return false;
  const char d = path[0];
  const bool letter = (d >= 'A' && d <= 'Z') || (d >= 'a' && d <= 'z');
  // C:temp fails here: without the slash it is relative to the current folder of that drive.
  return letter && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

std::optional<std::string> msiexec_program(std::optional<std::string_view> system_root) {
  if (!system_root || !is_windows_absolute_path(*system_root)) return std::nullopt;
  std::string program(*system_root);
  if (!program.ends_with('\\') && !program.ends_with('/')) program += '\\';
  return program + "System32/msiexec.exe";
}

std::vector<std::string> msiexec_arguments(const std::string& installer) {
  return {"/i", installer, "/passive", "/promptrestart", "AUTOLAUNCHAPP=True"};
}

std::string windows_command_line(const std::string& program, const std::vector<std::string>& arguments) {
  std::string line;
  append_argument(line, program, /*always_quote=*/true);
  for (const auto& arg : arguments) {
    line += ' ';
    append_argument(line, arg, /*always_quote=*/false);
  }
  return line;
}

ShellExecuteCall exe_installer_call(const std::string& installer) {
  return ShellExecuteCall{"open", installer, "/P /R /UPDATE", kShowNormal};
}

}  // namespace vornu
