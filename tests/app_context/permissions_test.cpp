/*
 * Checks the embedded permission table, the manifests behind it and the lookup that decides
 * whether a window may call a command. A hand-written table is compared with the embedded one in
 * both directions and then drives the lookup for several window labels. Further cases go through
 * check_command_permission with chosen labels, origins and small tables built in the test. The
 * last test adds withheld_plugin_command, a second check that the table knows nothing about. A new
 * or removed grant has to be entered in expected_table and in the counts as well.
 */
#include "app_context/permissions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <tuple>
#include <sstream>
#include <string>
#include <vector>

namespace vornu::app_context {
namespace {

// The order matters: it is compared element by element with the patterns of each grant.
const std::vector<std::string> kBoth = {"main", "quick-add"};
const std::vector<std::string> kMain = {"main"};

// Splits on any run of white space, so the adjacent literals below only need a blank at each join.
std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Every command of the table with its windows, written out by hand.
std::map<std::string, std::vector<std::string>> expected_table() {
  std::map<std::string, std::vector<std::string>> table;
  // These 37 names and the 5 below make up the 42 application commands counted later. A missing
  // blank at the end of a piece would fuse two names into one and change the count.
  const std::string both_app =
      "analytics_interaction analytics_set_enabled analytics_status analytics_track exit_application "
      "google_auth_status google_calendar_events google_calendar_lists google_create_task "
      "google_delete_calendar_event google_delete_task google_forget_invalid_auth google_move_task "
      "google_oauth_login google_proxy_config google_save_client_credentials google_save_client_id "
      "google_save_proxy_config google_sign_out google_task_lists google_tasks google_update_calendar_event "
      "google_update_task hide_main_window_to_tray sync_app_settings sync_cached_snapshot sync_create_task "
      "sync_delete_task sync_google_now sync_move_task sync_open_diagnostic_log_folder sync_purge_archived_tasks "
      "sync_queue_status sync_record_diagnostic_event sync_set_app_setting sync_update_task toggle_main_window";
  const std::string main_app =
      "check_product_update download_product_update install_product_update open_product_page submit_feedback";
  for (const auto& c : words(both_app)) table[c] = kBoth;
  for (const auto& c : words(main_app)) table[c] = kMain;

  // Each entry gives a plugin name, its windows and its commands. The shell plugin has a manifest
  // but no entry here, because none of its commands is granted.
  const std::vector<std::tuple<std::string, std::vector<std::string>, std::string>> plugins = {
      {"app", kBoth,
       "bundle_type identifier name register_listener remove_listener supports_multiple_windows version "
       "shell_version"},
      {"event", kBoth, "emit emit_to listen unlisten"},
      {"image", kBoth, "from_bytes from_path new rgba size"},
      {"menu", kBoth,
       "append create_default get insert is_checked is_enabled items new popup prepend remove remove_at "
       "set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu "
       "set_as_windows_menu_for_nsapp set_checked set_enabled set_icon set_text text"},
      {"path", kBoth, "basename dirname extname is_absolute join normalize resolve resolve_directory"},
      {"resources", kBoth, "close"},
      {"tray", kBoth,
       "get_by_id new remove_by_id set_icon set_icon_as_template set_icon_with_as_template set_menu "
       "set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip set_visible"},
      {"webview", kBoth,
       "create_webview_window get_all_webviews internal_toggle_devtools webview_position webview_size"},
      {"window", kBoth,
       "activity_name available_monitors close create current_monitor cursor_position get_all_windows hide "
       "inner_position inner_size internal_toggle_maximize is_always_on_top is_closable is_decorated is_enabled "
       "is_focused is_fullscreen is_maximizable is_maximized is_minimizable is_minimized is_resizable is_visible "
       "monitor_from_point outer_position outer_size primary_monitor scale_factor scene_identifier set_focus "
       "show start_dragging theme title"},
      {"autostart", kBoth, "disable enable is_enabled"},
      {"global-shortcut", kBoth, "is_registered register unregister"},
      {"process", kMain, "exit restart"},
      {"updater", kMain, "check download download_and_install install"},
  };
  for (const auto& [ns, windows, commands] : plugins) {
    // Builds names such as "plugin:window|close". The name has no "core:" part, although the
    // manifest for it is called core:window.
    for (const auto& c : words(commands)) table["plugin:" + ns + "|" + c] = windows;
  }
  return table;
}

TEST(CommandPermissionTable, HoldsExactlyTheGrantedCommandsWithOneLocalGrantEach) {
  const auto expected = expected_table();
  // 42 application and 111 plugin commands. The map drops duplicates, so a name entered twice by
  // mistake shows up here as a wrong count.
  ASSERT_EQ(expected.size(), 153u);
  const auto& table = embedded_command_permissions();
  EXPECT_TRUE(table.denied.empty());

  std::vector<std::string> names;
  for (const auto& [name, grants] : table.allowed) {
    names.push_back(name);
    // Stops the test before grants[0] is read from an empty list. More than one grant would also
    // need a look, since only the first is compared.
    ASSERT_EQ(grants.size(), 1u) << name;
    const auto it = expected.find(name);
    // Guards the use of the iterator below; at the end of the map it must not be dereferenced.
    ASSERT_NE(it, expected.end()) << "granted but not expected: " << name;
    EXPECT_EQ(grants[0].window_patterns, it->second) << name;
    // An empty list here means the grant rests on the window label alone, which
    // GrantsMatchWindowLabelsNotWebViewLabels depends on.
    EXPECT_TRUE(grants[0].webview_patterns.empty()) << name;
    EXPECT_TRUE(grants[0].local_origin) << name;
  }
  // The loop above finds commands that are granted but not expected; this one finds the opposite.
  for (const auto& [name, _] : expected) EXPECT_TRUE(table.allowed.contains(name)) << "missing: " << name;

  std::size_t app_commands = 0;
  // Anything without the "plugin:" prefix counts as an application command.
  for (const auto& name : names) app_commands += name.starts_with("plugin:") ? 0 : 1;
  EXPECT_EQ(app_commands, 42u);
  // Cannot wrap around, because the application commands are a subset of the names.
  EXPECT_EQ(names.size() - app_commands, 111u);
}

TEST(CommandPermissionTable, EveryNameIsAllowedForItsWindowsAndRefusedElsewhere) {
  const auto& table = embedded_command_permissions();
  for (const auto& [name, windows] : expected_table()) {
    // The first two labels hold grants; the other two appear in no expected list and must be
    // refused for all 153 commands.
    for (const std::string label : {"main", "quick-add", "analytics-sender", "settings"}) {
      const bool granted = std::find(windows.begin(), windows.end(), label) != windows.end();
      // The same label serves as window and web view, the plain case of a window with a single
      // view.
      const auto status = check_command_permission(table, name, label, label, true);
      EXPECT_EQ(status.has_value(), granted) << name << " from " << label;
      if (!granted) {
        // The text is pinned in full, so a change to the wording breaks this test.
        EXPECT_EQ(status.error(), "Command " + name + " not allowed by ACL");
      }
    }
  }
}

// One lookup and its expected outcome. The first field is only printed on failure, and window is
// passed as the web view label too.
struct CheckCase {
  const char* what;
  std::string command;
  std::string window;
  bool local;
  bool allowed;
};

TEST(CommandPermissionTable, Check) {
  // The cases sit next to a border: a granted name beside a similar one that is not, such as
  // register and register_all, or the same command from another window, in other letter case or
  // off the local origin. They show that names and labels are matched whole.
  const std::vector<CheckCase> cases = {
      {"quick-add may not check for updates", "check_product_update", "quick-add", true, false},
      {"exit passes the table from quick-add", "exit_application", "quick-add", true, true},
      {"the sender holds nothing", "analytics_status", "analytics-sender", true, false},
      {"the sender holds nothing (task)", "sync_create_task", "analytics-sender", true, false},
      {"the sender holds nothing (window)", "plugin:window|show", "analytics-sender", true, false},
      {"a third window holds nothing", "analytics_status", "settings", true, false},
      {"a third window holds nothing (event)", "plugin:event|listen", "about", true, false},
      {"labels match with case", "analytics_status", "Main", true, false},
      {"labels match with case (quick-add)", "sync_create_task", "Quick-Add", true, false},
      {"a page off the local origin", "analytics_status", "main", false, false},
      {"a page off the local origin (plugin)", "plugin:window|close", "quick-add", false, false},
      {"shell open is refused to main", "plugin:shell|open", "main", true, false},
      {"shell open is refused to quick-add", "plugin:shell|open", "quick-add", true, false},
      {"updater check for main", "plugin:updater|check", "main", true, true},
      {"updater check not for quick-add", "plugin:updater|check", "quick-add", true, false},
      {"process exit for main", "plugin:process|exit", "main", true, true},
      {"process exit not for quick-add", "plugin:process|exit", "quick-add", true, false},
      {"register is granted", "plugin:global-shortcut|register", "quick-add", true, true},
      {"register_all is not", "plugin:global-shortcut|register_all", "main", true, false},
      {"unregister_all is not", "plugin:global-shortcut|unregister_all", "main", true, false},
      {"start_dragging is granted", "plugin:window|start_dragging", "main", true, true},
      {"set_size is not", "plugin:window|set_size", "main", true, false},
      {"core prefix is not part of the name", "plugin:core:window|close", "main", true, false},
      {"unknown command", "sync_everything", "main", true, false},
      {"empty label", "analytics_status", "", true, false},
  };
  const auto& table = embedded_command_permissions();
  for (const auto& c : cases) {
    const auto status = check_command_permission(table, c.command, c.window, c.window, c.local);
    EXPECT_EQ(status.has_value(), c.allowed) << c.what;
    // An expectation does not stop the loop, so the second condition keeps error() from being read
    // when the lookup unexpectedly succeeded.
    if (!c.allowed && !status) {
      EXPECT_EQ(status.error(), "Command " + c.command + " not allowed by ACL") << c.what;
    }
  }
}

// The arguments after the command are the window label and then the web view label. Swapping them
// at a call site would compile and give wrong answers, which these two calls would reveal.
TEST(CommandPermissionTable, GrantsMatchWindowLabelsNotWebViewLabels) {
  const auto& table = embedded_command_permissions();
  // A web view inside the main window counts as the main window.
  EXPECT_TRUE(check_command_permission(table, "analytics_status", "main", "embedded-view", true));
  // A web view labelled "main" in another window is not the main window.
  EXPECT_FALSE(check_command_permission(table, "analytics_status", "analytics-sender", "main", true));
}

// Uses a table of its own, since the embedded one has no denied commands and could not show this
// rule.
TEST(CommandPermissionTable, DeniedCommandsWinOverGrants) {
  CommandPermissionTable table;
  table.allowed["x"] = {CommandGrant{{"main"}, {}, true, {}}};
  table.denied["x"] = {CommandGrant{{"main"}, {}, true, {}}};
  // A denied command gives the same text as one that was never granted, so the caller cannot tell
  // the two apart.
  EXPECT_EQ(check_command_permission(table, "x", "main", "main", true).error(), "Command x not allowed by ACL");
  // The denial now names another window. It no longer applies to main, so the grant counts again:
  // a denial works per window and not for the command as a whole.
  table.denied["x"] = {CommandGrant{{"other"}, {}, true, {}}};
  EXPECT_TRUE(check_command_permission(table, "x", "main", "main", true));
}

TEST(LabelPattern, WildcardsMatchWithCase) {
  EXPECT_TRUE(label_pattern_matches("main", "main"));
  EXPECT_FALSE(label_pattern_matches("main", "MAIN"));
  // The star stands for "add" here, while the question mark in the next line stands for the single
  // letter "i".
  EXPECT_TRUE(label_pattern_matches("quick-*", "quick-add"));
  EXPECT_TRUE(label_pattern_matches("w?n", "win"));
  // The length 6 keeps the zero byte and the x in the label. Without it the string would end at
  // "main" and match, and a comparison that stops at a zero byte would wrongly accept the full
  // label too.
  EXPECT_FALSE(label_pattern_matches("main", std::string("main\0x", 6)));
}

TEST(PermissionManifests, HoldTheSixteenNamespacesAndTheApplicationEntries) {
  const auto& manifests = embedded_permission_manifests();
  std::vector<std::string> names;
  for (const auto& [ns, _] : manifests) names.push_back(ns);
  // The list is in byte order: the underscore comes before lower-case letters, and "core" before
  // the longer names that begin with it.
  EXPECT_EQ(names, (std::vector<std::string>{"__app-acl__", "autostart", "core", "core:app", "core:event",
                                             "core:image", "core:menu", "core:path", "core:resources", "core:tray",
                                             "core:webview", "core:window", "global-shortcut", "process", "shell",
                                             "updater"}));
  const auto& app = manifests.at("__app-acl__");
  // With no default set and no named sets, application commands can only be granted by naming
  // their permissions.
  EXPECT_FALSE(app.default_set.has_value());
  EXPECT_TRUE(app.named_sets.empty());
  // Two for each of the 42 application commands, one that allows it and one that denies it.
  EXPECT_EQ(app.permissions.size(), 84u);
  const auto& allow = app.permissions.at("allow-sync-create-task");
  // The permission name uses hyphens, the command keeps its underscores.
  EXPECT_EQ(allow.commands_allowed, std::vector<std::string>{"sync_create_task"});
  EXPECT_TRUE(allow.commands_denied.empty());
  EXPECT_EQ(app.permissions.at("deny-sync-create-task").commands_denied, std::vector<std::string>{"sync_create_task"});

  const auto& core = manifests.at("core");
  // Has to stop the test, because the default set is dereferenced below.
  ASSERT_TRUE(core.default_set.has_value());
  EXPECT_TRUE(core.permissions.empty());
  // The core manifest has no permissions of its own and only refers to the default sets of the
  // nine core: manifests. The list is not sorted, so the order in which it was declared must be
  // kept.
  EXPECT_EQ(core.default_set->permissions,
            (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"}));
}

// The table allows these four commands to main, yet each has a message that withholds it. Code
// that runs plugin commands therefore has to ask both functions; the table alone would let them
// through.
TEST(UpdaterPluginCommands, PassTheTableButAreWithheld) {
  const auto& table = embedded_command_permissions();
  for (const std::string cmd : {"check", "download", "download_and_install", "install"}) {
    const std::string name = "plugin:updater|" + cmd;
    EXPECT_TRUE(check_command_permission(table, name, "main", "main", true)) << name;
    EXPECT_EQ(withheld_plugin_command(name),
              "Updater plugin commands are not available; updates go through check_product_update");
  }
  // No value means only that the command is not withheld. Whether a window may call it is still
  // decided by the table.
  EXPECT_EQ(withheld_plugin_command("plugin:process|exit"), std::nullopt);
  EXPECT_EQ(withheld_plugin_command("check_product_update"), std::nullopt);
}

}  // namespace
}  // namespace vornu::app_context
