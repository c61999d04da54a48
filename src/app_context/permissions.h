#pragma once
// Which window may call which command. The table is resolved from the permission
// manifests and the capability grants in config/ when the program is built, and is
// fixed data at run time: nothing adds, removes or changes a grant.
//
// The shell calls check_command_permission for every IPC call before the
// dispatcher sees it; a refused call fails at once with the returned text.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace vornu::app_context {

// One grant of one command: the calling web view's window label (or the web view's
// own label) must match one of the patterns (file-name wildcard patterns, matched
// with case), and the page must come from the grant's origin.
struct CommandGrant {
  std::vector<std::string> window_patterns;
  std::vector<std::string> webview_patterns;
  bool local_origin = true;    // every grant here covers the application's local pages only
  std::string remote_pattern;  // address pattern of a remote grant (none here)
};

// Command names are an application command's own name ("sync_create_task") or, for
// the shell and its plugins, "plugin:NS|CMD" with core namespaces written without
// "core:" ("plugin:window|close").
struct CommandPermissionTable {
  std::map<std::string, std::vector<CommandGrant>> allowed;  // ordered by name (byte order)
  std::map<std::string, std::vector<CommandGrant>> denied;   // empty here
};

struct PermissionEntry {
  std::string identifier;
  std::vector<std::string> commands_allowed;
  std::vector<std::string> commands_denied;
};

struct DefaultPermissionSet {
  std::string identifier = "default";
  std::string description;
  // Entries of the same manifest or, in "core", other namespaces' default sets.
  std::vector<std::string> permissions;
};

struct PermissionManifest {
  std::optional<DefaultPermissionSet> default_set;
  std::map<std::string, PermissionEntry> permissions;          // by identifier
  std::map<std::string, std::vector<std::string>> named_sets;  // empty here
};

// The data built into the program (generated from config/ at build time).
const CommandPermissionTable& embedded_command_permissions();
const std::map<std::string, PermissionManifest>& embedded_permission_manifests();

// The check made before every IPC call. Allowed: success. Refused: the text
// "Command NAME not allowed by ACL", NAME as called (full "plugin:" form for the
// shell's and plugins' commands).
Status check_command_permission(const CommandPermissionTable& table, std::string_view command,
                                std::string_view window_label, std::string_view webview_label,
                                bool origin_is_local);

// The refusal text of the table for `command`.
std::string command_refused_text(std::string_view command);

// The updater plugin's commands stay granted to the main window, but they would skip
// the application's own install guards (unsaved drafts, pending synchronisation), so
// every such call that passes the table is answered with kUpdaterPluginUnavailable.
// Returns that text for a "plugin:updater|…" command, std::nullopt for any other.
inline constexpr std::string_view kUpdaterPluginUnavailable =
    "Updater plugin commands are not available; updates go through check_product_update";
std::optional<std::string> withheld_plugin_command(std::string_view command);

// File-name wildcard match ("*", "?", "[...]"), case-sensitive, as grants use it.
bool label_pattern_matches(std::string_view pattern, std::string_view label);

}  // namespace vornu::app_context
