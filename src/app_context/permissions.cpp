/*
 * Decides whether a window may call a command, using the grants listed under the command's exact
 * name. A denying grant is looked at first and wins over an allowing one; a command without a
 * covering grant is refused. Grants are compared by page origin and then by label patterns, where
 * one match on either the window or the web view is enough. The updater prefix test is separate
 * and consults no grants.
 */
#include "app_context/permissions.h"

#include <fnmatch.h>

namespace vornu::app_context {

namespace {

// An empty pattern list matches nothing, so a grant without web view patterns rests on its window
// patterns alone.
bool any_pattern_matches(const std::vector<std::string>& patterns, std::string_view label) {
  for (const auto& pattern : patterns) {
    if (label_pattern_matches(pattern, label)) return true;
  }
  return false;
}

bool grant_covers(const CommandGrant& grant, std::string_view window_label, std::string_view webview_label,
                  bool origin_is_local) {
  // A remote grant would match the page's address against its pattern; none exists,
  // so a page off the local origin is never covered.
  if (grant.local_origin != origin_is_local) return false;
  // Reached with a remote page only when the grant is remote too; the equality test above lets
  // that pair through.
  if (!origin_is_local) return false;
  return any_pattern_matches(grant.window_patterns, window_label) ||
         any_pattern_matches(grant.webview_patterns, webview_label);
}

bool any_grant_covers(const std::vector<CommandGrant>& grants, std::string_view window_label,
                      std::string_view webview_label, bool origin_is_local) {
  for (const auto& grant : grants) {
    if (grant_covers(grant, window_label, webview_label, origin_is_local)) return true;
  }
  return false;
}

}  // namespace

bool label_pattern_matches(std::string_view pattern, std::string_view label) {
  // fnmatch needs NUL-terminated text, which a string_view does not promise, hence the copies.
  const std::string p(pattern);
  const std::string l(label);
  // fnmatch stops at a NUL; a label with one can only be a forgery and matches nothing.
  if (p.size() != std::char_traits<char>::length(p.c_str()) ||
      l.size() != std::char_traits<char>::length(l.c_str())) {
    return false;
  }
  // The whole label must match: "main" does not cover "main-2", but "main*" does. With no flags
  // set, "*" also matches "/" and a leading dot.
  return fnmatch(p.c_str(), l.c_str(), 0) == 0;
}

std::string command_refused_text(std::string_view command) {
  std::string text = "Command ";
  text += command;
  text += " not allowed by ACL";
  return text;
}

Status check_command_permission(const CommandPermissionTable& table, std::string_view command,
                                std::string_view window_label, std::string_view webview_label,
                                bool origin_is_local) {
  const std::string key(command);
  // A denied entry refuses only when one of its grants covers this caller; otherwise the allowed
  // table still decides.
  if (auto denied = table.denied.find(key); denied != table.denied.end()) {
    if (any_grant_covers(denied->second, window_label, webview_label, origin_is_local)) {
      return fail(command_refused_text(command));
    }
  }
  const auto allowed = table.allowed.find(key);
  if (allowed == table.allowed.end()) return fail(command_refused_text(command));
  if (!any_grant_covers(allowed->second, window_label, webview_label, origin_is_local)) {
    return fail(command_refused_text(command));
  }
  return {};
}

std::optional<std::string> withheld_plugin_command(std::string_view command) {
  // The prefix includes the bar, so "plugin:updater2|x" is not caught.
  if (command.starts_with("plugin:updater|")) return std::string(kUpdaterPluginUnavailable);
  return std::nullopt;
}

}  // namespace vornu::app_context
