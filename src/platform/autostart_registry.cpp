/*
 * Keeps autostart entries as .desktop files in the user's XDG autostart folder. Enabling writes
 * the file, disabling removes it, and the query reads it back and looks for keys that switch it
 * off. Each operation checks the name first, then finds the folder, then forms the path. The
 * registry holds no state, so it sees changes made by other programs.
 */
#include "platform/autostart_registry.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <system_error>
#include <unistd.h>

#include "platform/files.h"

namespace vornu {
namespace fs = std::filesystem;

namespace {

std::string error_text(const std::error_code& error) { return error.message(); }

fs::path entry_path(const fs::path& dir, const AutostartEntry& entry) { return dir / (entry.name + ".desktop"); }

// An entry name becomes a file name: it must not leave the autostart folder.
Status check_name(const std::string& name) {
  // A slash would lead into another folder, and a null byte would cut the path short when it
  // reaches the system.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    return fail("invalid autostart entry name");
  }
  return {};
}

// One Exec argument, double-quoted, with the characters that are special inside
// quotes escaped; then the string-value escapes of the desktop-entry format.
std::string quote_exec_argument(const std::string& argument) {
  // Two passes, in this order: the second also doubles the backslashes the first one added. For
  // a$b the first pass gives "a\$b" and the second "a\\$b"; a single backslash ends up as four.
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    // In an Exec line a percent sign starts a field code, so a literal one is doubled: 100%
    // becomes 100%%.
    if (c == '%') {
      quoted += "%%";
      continue;
    }
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (char c : quoted) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default: value += c;
    }
  }
  return value;
}

// Dropping the carriage return lets files with Windows line ends read the same. Text made only of
// blanks gives an empty string.
std::string trim_ascii(std::string text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Whether the [Desktop Entry] group switches the entry off.
bool switched_off(const std::string& content) {
  std::istringstream lines(content);
  std::string line;
  bool in_main_group = false;
  bool off = false;
  while (std::getline(lines, line)) {
    line = trim_ascii(line);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // Only keys below this exact header count; Hidden=true in another group, such as a desktop
      // action, is ignored.
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    // Splits at the first equals sign, so the value may contain more of them. A line without one
    // is skipped.
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = trim_ascii(line.substr(0, equals));
    const std::string value = trim_ascii(line.substr(equals + 1));
    // Either key is enough, and nothing sets off back to false. Values are compared exactly, so
    // "True" does not match.
    if (key == "Hidden" && value == "true") off = true;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") off = true;
  }
  return off;
}

class XdgAutostartRegistry final : public AutostartRegistry {
 public:
  Result<bool> is_enabled(const AutostartEntry& entry) override {
    if (auto valid = check_name(entry.name); !valid) return fail(valid.error());
    auto dir = xdg_autostart_dir();
    if (!dir) return fail(dir.error());
    std::error_code error;
    const auto dir_status = fs::status(*dir, error);
    // Tested before the error code, because a missing path may set that too. A missing folder just
    // means that nothing is enabled.
    if (dir_status.type() == fs::file_type::not_found) return false;
    if (error) return fail("cannot read the autostart folder " + dir->string() + ": " + error_text(error));
    if (dir_status.type() != fs::file_type::directory) {
      return fail("cannot read the autostart folder " + dir->string() + ": " +
                  error_text(std::make_error_code(std::errc::not_a_directory)));
    }
    const fs::path path = entry_path(*dir, entry);
    // status follows symbolic links: a link to a regular file is accepted, and a dangling link
    // counts as not found.
    const auto file_status = fs::status(path, error);
    if (file_status.type() == fs::file_type::not_found) return false;
    if (error) return fail("cannot read the autostart entry " + path.string() + ": " + error_text(error));
    // Checked before reading, since opening something like a named pipe could block.
    if (file_status.type() != fs::file_type::regular) {
      return fail("cannot read the autostart entry " + path.string() + ": not a regular file");
    }
    auto content = platform::read_whole_file(path);
    if (!content) return fail("cannot read the autostart entry " + content.error());
    return !switched_off(content->value_or(""));
  }

  Status enable(const AutostartEntry& entry) override {
    if (auto valid = check_name(entry.name); !valid) return valid;
    auto dir = xdg_autostart_dir();
    if (!dir) return fail(dir.error());
    std::error_code error;
    // A folder that already exists is not an error here.
    fs::create_directories(*dir, error);
    if (error) return fail("cannot create the autostart folder " + dir->string() + ": " + error_text(error));
    const fs::path path = entry_path(*dir, entry);
    // Written beside the entry and renamed over it, so a crash leaves the old entry or the new one.
    const fs::path next = dir->string() + "/." + entry.name + ".desktop.next";
    // The temporary file sits in the same folder because a rename works only within one
    // filesystem. For the name Foo it is .Foo.desktop.next, whose ending keeps it from being taken
    // for an entry.
    if (auto written = platform::write_file_atomically(path, autostart_desktop_file(entry), next); !written) {
      return fail("cannot write the autostart entry " + written.error());
    }
    return {};
  }

  Status disable(const AutostartEntry& entry) override {
    if (auto valid = check_name(entry.name); !valid) return valid;
    auto dir = xdg_autostart_dir();
    if (!dir) return fail(dir.error());
    const fs::path path = entry_path(*dir, entry);
    std::error_code error;
    // Unlike the query, this does not follow links, so a dangling link is still found and the link
    // itself is removed, not its target. An entry that is already absent is a success.
    const auto file_status = fs::symlink_status(path, error);
    if (file_status.type() == fs::file_type::not_found) return {};
    // Refused explicitly, because fs::remove would delete an empty folder of that name.
    if (file_status.type() == fs::file_type::directory) {
      return fail("cannot remove the autostart entry " + path.string() + ": " +
                  error_text(std::make_error_code(std::errc::is_a_directory)));
    }
    // If the file disappears after the check, remove reports no error and the call still succeeds.
    fs::remove(path, error);
    if (error) return fail("cannot remove the autostart entry " + path.string() + ": " + error_text(error));
    return {};
  }
};

}  // namespace

Result<fs::path> xdg_autostart_dir() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // A relative value is passed over in favour of HOME: /cfg gives /cfg/autostart, while cfg is
  // ignored.
  if (config != nullptr && config[0] == '/') return fs::path(config) / "autostart";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return fs::path(home) / ".config" / "autostart";
  return fail("cannot find the autostart folder: neither XDG_CONFIG_HOME nor HOME is set");
}

std::string autostart_desktop_file(const AutostartEntry& entry) {
  std::string exec = quote_exec_argument(entry.executable_path);
  // Each argument is quoted on its own, so spaces stay inside it: /opt/my app with --min gives
  // "/opt/my app" "--min".
  for (const auto& argument : entry.arguments) exec += " " + quote_exec_argument(argument);
  std::string name;
  // A raw line break would end the Name line and let the rest be read as another key.
  for (char c : entry.name) name += (c == '\n' || c == '\r') ? ' ' : c;
  // The text holds no key that switched_off reacts to, so a freshly written entry reads back as
  // enabled.
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=" + name + "\n"
         "Exec=" + exec + "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

Result<fs::path> current_executable_path() {
  std::error_code error;
  // On Linux this link names the running binary, whatever name or working directory it was started
  // with.
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  if (error) return fail("cannot find the running executable: " + error_text(error));
  return path;
}

std::shared_ptr<AutostartRegistry> make_xdg_autostart_registry() { return std::make_shared<XdgAutostartRegistry>(); }

}  // namespace vornu
