/*
 * Checks an event against constant tables: event_table says which parameters it may carry,
 * kind_table how each is read, and single_lists, event_lists and setting_values which texts an
 * enumeration allows. validate_analytics_event walks the members, and enum_list picks the list by
 * parameter alone, by event, or by the setting named beside it. The first rule broken decides the
 * message. The tables are function-local statics, built once on first use and only read
 * afterwards, so concurrent calls need no lock. A new parameter needs an entry in each table that
 * applies to it, or events carrying it are refused.
 */
#include "analytics_schema/analytics_schema.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "common/semver.h"

namespace vornu::analytics_schema {

namespace {

using Names = std::vector<std::string_view>;

// A name in neither list is refused, so a parameter must stand in one of them before a sender may
// add it.
struct EventParameters {
  Names required;
  Names optional;
};

// The string_view keys and names refer to string literals, which live as long as the program; text
// built at run time must not be put here.
const std::map<std::string_view, EventParameters>& event_table() {
  static const std::map<std::string_view, EventParameters> table = {
      {"vrn_first_seen", {{"baseline_kind"}, {}}},
      {"vrn_app_launch", {{"launch_mode"}, {}}},
      {"vrn_app_active", {{"activation_reason"}, {}}},
      {"vrn_active_time", {{"active_ms"}, {}}},
      {"vrn_auth_started", {{"entry_point", "account_state"}, {}}},
      {"vrn_auth_result", {{"result", "error_code", "duration_bucket"}, {}}},
      {"vrn_view_opened", {{"view_name"}, {}}},
      {"vrn_search_used", {{"result_count_bucket"}, {}}},
      {"vrn_filter_selected", {{"filter_name"}, {}}},
      {"vrn_workspace_ready", {{"data_source", "account_state"}, {}}},
      {"vrn_setting_changed", {{"setting_name", "setting_value"}, {}}},
      {"vrn_task_create_attempt", {{"entry_point", "task_kind"}, {}}},
      {"vrn_task_create_local", {{"entry_point", "task_kind", "save_mode"}, {}}},
      {"vrn_task_create_failed", {{"entry_point", "task_kind", "error_code"}, {}}},
      {"vrn_task_complete_local", {{"entry_point", "task_kind", "save_mode"}, {}}},
      {"vrn_task_edit_local", {{"change_kind", "task_kind", "save_mode"}, {}}},
      {"vrn_task_move_local", {{"move_kind", "task_kind", "save_mode"}, {}}},
      {"vrn_task_reopen_local", {{"task_kind", "save_mode"}, {}}},
      {"vrn_task_delete_local", {{"task_kind", "save_mode"}, {}}},
      {"vrn_task_cloud_result", {{"operation", "result", "error_code", "retry_bucket"}, {}}},
      {"vrn_sync_finished",
       {{"trigger", "result", "error_code", "pending_bucket", "processed_bucket", "duration_bucket"}, {}}},
      {"vrn_calendar_result", {{"operation", "result", "error_code"}, {}}},
      {"vrn_operation_failed", {{"operation", "error_code"}, {}}},
      {"vrn_version_observed", {{"previous_version", "transition"}, {}}},
      {"vrn_update_check", {{"trigger", "result", "error_code"}, {"target_version"}}},
      {"vrn_update_started", {{"target_version", "entry_point"}, {}}},
      {"vrn_update_stage", {{"target_version", "stage", "result", "error_code"}, {}}},
      {"vrn_update_failed", {{"target_version", "stage", "error_code"}, {}}},
      {"vrn_update_verified", {{"previous_version", "target_version", "result"}, {}}},
      {"vrn_update_unverified", {{"target_version", "observed_version", "reason"}, {}}},
  };
  return table;
}

// A version goes to the semver check and an enumeration to a list of texts. The one duration,
// active_ms, is settled by its name before the kind is looked up.
enum class Kind { enumeration, version, duration };

// Has to cover the string parameters of event_table: one that is missing here is refused with
// kUnexpectedField, even where the event requires it.
const std::map<std::string_view, Kind>& kind_table() {
  static const std::map<std::string_view, Kind> table = {
      {"baseline_kind", Kind::enumeration},     {"launch_mode", Kind::enumeration},
      {"activation_reason", Kind::enumeration}, {"active_ms", Kind::duration},
      {"entry_point", Kind::enumeration},       {"account_state", Kind::enumeration},
      {"result", Kind::enumeration},            {"error_code", Kind::enumeration},
      {"duration_bucket", Kind::enumeration},   {"view_name", Kind::enumeration},
      {"result_count_bucket", Kind::enumeration}, {"filter_name", Kind::enumeration},
      {"data_source", Kind::enumeration},       {"setting_name", Kind::enumeration},
      {"setting_value", Kind::enumeration},     {"task_kind", Kind::enumeration},
      {"save_mode", Kind::enumeration},         {"change_kind", Kind::enumeration},
      {"move_kind", Kind::enumeration},         {"operation", Kind::enumeration},
      {"retry_bucket", Kind::enumeration},      {"trigger", Kind::enumeration},
      {"pending_bucket", Kind::enumeration},    {"processed_bucket", Kind::enumeration},
      {"previous_version", Kind::version},      {"transition", Kind::enumeration},
      {"target_version", Kind::version},        {"stage", Kind::enumeration},
      {"observed_version", Kind::version},      {"reason", Kind::enumeration},
  };
  return table;
}

// Copied into the lists of result_count_bucket, pending_bucket and processed_bucket, so a change
// here reaches all three.
const Names kCountBuckets = {"0", "1", "2_5", "6_20", "21_100", "gt_100"};

// Parameters with one list of values.
const std::map<std::string_view, Names>& single_lists() {
  static const std::map<std::string_view, Names> table = {
      {"baseline_kind", {"existing_install", "fresh_install", "unknown"}},
      {"launch_mode", {"interactive", "autostart", "unknown"}},
      {"activation_reason", {"foreground_10s", "interaction"}},
      {"account_state", {"none", "some"}},
      {"error_code",
       {"none", "network", "timeout", "offline", "unauthorized", "rate_limited", "permission", "storage", "conflict",
        "cancelled", "invalid_input", "updater", "unknown"}},
      {"duration_bucket", {"lt_1s", "s1_3", "s3_10", "s10_30", "gt_30s"}},
      {"view_name", {"list", "board", "calendar", "manage", "archive", "trash", "sync_status", "settings", "about"}},
      {"result_count_bucket", kCountBuckets},
      {"pending_bucket", kCountBuckets},
      {"processed_bucket", kCountBuckets},
      {"retry_bucket", {"0", "1", "2_5", "gt_5"}},
      {"filter_name", {"today", "tomorrow", "past", "all", "custom_list"}},
      {"data_source", {"cache", "cloud", "empty"}},
      {"setting_name",
       {"theme", "language", "autostart", "minimize_on_launch", "show_completed", "show_task_count",
        "shortcut_enabled", "close_behavior"}},
      {"task_kind", {"task", "subtask"}},
      {"save_mode", {"queued"}},
      {"change_kind", {"content", "due_date", "multiple"}},
      {"move_kind", {"reorder", "between_lists"}},
      {"transition", {"baseline", "upgrade", "downgrade", "other"}},
      {"reason", {"same_version", "rollback", "different_version"}},
  };
  return table;
}

// `by_event` holds the exceptions, `otherwise` applies to an event not listed there. For
// entry_point, vrn_update_started allows just "settings", while vrn_task_create_local takes the
// four general values.
struct EventDependentList {
  std::map<std::string_view, Names> by_event;
  Names otherwise;
};

// Parameters whose list depends on the event.
const std::map<std::string_view, EventDependentList>& event_lists() {
  // An event's own list replaces the general one and is not merged with it, so it must be
  // complete: for result, vrn_update_check refuses "success" although the general list has it.
  static const std::map<std::string_view, EventDependentList> table = {
      {"entry_point",
       {{{"vrn_auth_started", {"main_button", "settings"}},
         {"vrn_update_started", {"settings"}},
         {"vrn_task_complete_local", {"main_button", "shortcut", "task_detail"}}},
        {"main_button", "quick_add", "shortcut", "task_detail"}}},
      {"result",
       {{{"vrn_auth_result", {"success", "cancelled", "failure"}},
         {"vrn_update_check", {"available", "up_to_date", "failure"}},
         {"vrn_update_stage", {"started", "completed", "failure", "cancelled"}},
         {"vrn_sync_finished", {"success", "partial", "failure", "noop"}},
         {"vrn_update_verified", {"success"}},
         {"vrn_task_cloud_result", {"success", "terminal_failure"}}},
        {"success", "failure"}}},
      {"operation",
       {{{"vrn_calendar_result", {"update", "delete"}},
         {"vrn_operation_failed",
          {"load_cache", "load_tasks", "load_calendar", "setting_save", "archive_cleanup", "task_edit",
           "task_complete", "task_reopen", "task_delete", "task_move"}}},
        {"create", "update", "delete", "move"}}},
      {"trigger",
       {{{"vrn_update_check", {"manual", "automatic"}}},
        {"manual", "interval", "focus", "startup", "mutation", "network_return"}}},
      {"stage",
       {{{"vrn_update_failed", {"download", "install", "restart", "download_install_unknown"}}},
        {"download", "install", "restart"}}},
  };
  return table;
}

// A name without a list of its own gets on and off, as autostart does. An unknown name gets them
// too, but validation has refused it by then, since setting_name sorts before setting_value.
const Names& setting_values(std::string_view setting_name) {
  static const Names theme = {"light", "dark", "system"};
  static const Names language = {"zh", "en"};
  static const Names close_behavior = {"tray", "exit"};
  static const Names on_off = {"on", "off"};
  if (setting_name == "theme") return theme;
  if (setting_name == "language") return language;
  if (setting_name == "close_behavior") return close_behavior;
  return on_off;
}

bool contains(const Names& names, std::string_view value) {
  return std::find(names.begin(), names.end(), value) != names.end();
}

// The list for an enumeration parameter of `event`; nullptr when the tables hold none.
const Names* enum_list(std::string_view event, std::string_view param, const json::Json& params) {
  // Handled ahead of the tables, since its list depends on a sibling parameter: beside the setting
  // name theme, "dark" passes and "on" does not.
  if (param == "setting_value") {
    const auto name = params.find("setting_name");
    // A missing or non-string name reads as empty text instead of throwing, and so leads to the
    // on/off list.
    const std::string text = (name != params.end() && name->is_string()) ? name->get<std::string>() : std::string();
    return &setting_values(text);
  }
  // This table is asked first, so a parameter entered in both would ignore its per-event lists.
  if (const auto it = single_lists().find(param); it != single_lists().end()) return &it->second;
  if (const auto it = event_lists().find(param); it != event_lists().end()) {
    const auto by_event = it->second.by_event.find(event);
    return by_event != it->second.by_event.end() ? &by_event->second : &it->second.otherwise;
  }
  return nullptr;
}

bool valid_duration(const json::Json& value) {
  // The JSON library keeps unsigned and signed integers apart: a parsed 5 is unsigned, an int set
  // in code is signed. Both branches apply the same range, in which 1 and 60000 pass while 0 and
  // 60001 fail; the upper end equals kReportCapMs of the session thread.
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    return v >= 1 && v <= 60000;
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    return v >= 1 && v <= 60000;
  }
  return false;  // fractions, exponent forms and everything that is not a number
}

bool valid_version(std::string_view param, const std::string& text) {
  // Counts bytes and comes first, so an overlong text does not reach the parser.
  if (text.size() > 32) return false;
  // Just previous_version may say "unknown"; for target_version and observed_version that text
  // goes to the semver parser like any other.
  if (param == "previous_version" && text == "unknown") return true;
  return parse_semver(text).has_value();
}

}  // namespace

bool is_known_event(std::string_view name) { return event_table().contains(name); }

Result<json::Json> validate_analytics_event(std::string_view name, const json::Json& params) {
  const auto event = event_table().find(name);
  if (event == event_table().end()) return fail(std::string(kUnknownEvent));
  if (!params.is_object()) return fail(std::string(kParamsNotObject));
  const EventParameters& spec = event->second;
  // Presence alone counts here: a required member set to null gets past this loop and is refused
  // below for its type.
  for (const auto required : spec.required) {
    if (!params.contains(required)) return fail(std::string(kMissingParameter));
  }
  // json::Json keeps members in ascending byte order of their names.
  for (const auto& [key, value] : params.items()) {
    // Refuses extra members. vrn_update_check may carry target_version, its optional one, while
    // vrn_app_launch may not.
    if (!contains(spec.required, key) && !contains(spec.optional, key)) {
      return fail(std::string(kUnexpectedParameter));
    }
    // The one numeric parameter is taken out before the string test below, which would refuse it.
    if (key == "active_ms") {
      if (!valid_duration(value)) return fail(std::string(kInvalidActiveDuration));
      continue;
    }
    if (!value.is_string()) return fail(std::string(kValueNotEnum));
    const auto kind = kind_table().find(key);
    if (kind == kind_table().end()) return fail(std::string(kUnexpectedField));
    const std::string& text = value.get_ref<const std::string&>();
    if (kind->second == Kind::version) {
      if (!valid_version(key, text)) return fail(std::string(kInvalidVersion));
    } else {
      const Names* list = enum_list(name, key, params);
      // Reached for an enumeration that kind_table knows but neither list table holds.
      if (list == nullptr) return fail(std::string(kUnexpectedField));
      if (!contains(*list, text)) return fail(std::string(kInvalidEnum));
    }
  }
  if (name == "vrn_update_check") {
    // at() finds its member: result is required for this event, and its presence was checked
    // above.
    const bool available = params.at("result") == "available";
    // The rule holds both ways: "available" without a target is refused, and so is "up_to_date"
    // with one.
    if (available != params.contains("target_version")) return fail(std::string(kUpdateTargetMismatch));
  }
  return json::Json(params);
}

}  // namespace vornu::analytics_schema
