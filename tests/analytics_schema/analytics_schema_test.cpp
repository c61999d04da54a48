/*
 * Pins down which analytics events the schema accepts and which error it gives for the rest.
 * validate_analytics_event takes a name and a JSON value and answers with a copy of the parameters
 * or one error, so when an event has several faults the order of the checks decides the outcome.
 * One table holds a valid example for each event name and feeds two tests; a second table holds
 * edge cases with their exact errors. The last tests cover the independence of the copy and
 * numbers built in code instead of parsed from text.
 */
#include "analytics_schema/analytics_schema.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vornu::analytics_schema {
namespace {

// A text that does not parse marks the test as failed and yields a null value, so the caller can
// go on without reading an empty result.
json::Json parse(const std::string& text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Json();
}

// The parameters are kept as JSON text and parsed in the test, so numbers pass through the same
// parser as real input. Each example holds the required parameters of its event, and optional ones
// such as the target version of an update check are left out.
struct Example {
  const char* name;
  const char* params;
};

// One accepted event of each of the 30 names.
const std::vector<Example> kAccepted = {
    {"vrn_first_seen", R"({"baseline_kind":"existing_install"})"},
    {"vrn_app_launch", R"({"launch_mode":"autostart"})"},
    {"vrn_app_active", R"({"activation_reason":"foreground_10s"})"},
    {"vrn_active_time", R"({"active_ms":60000})"},
    {"vrn_auth_started", R"({"entry_point":"settings","account_state":"none"})"},
    {"vrn_auth_result", R"({"result":"cancelled","error_code":"timeout","duration_bucket":"s10_30"})"},
    {"vrn_view_opened", R"({"view_name":"sync_status"})"},
    {"vrn_search_used", R"({"result_count_bucket":"gt_100"})"},
    {"vrn_filter_selected", R"({"filter_name":"custom_list"})"},
    {"vrn_workspace_ready", R"({"data_source":"cache","account_state":"some"})"},
    {"vrn_setting_changed", R"({"setting_name":"close_behavior","setting_value":"tray"})"},
    {"vrn_task_create_attempt", R"({"entry_point":"quick_add","task_kind":"task"})"},
    {"vrn_task_create_local", R"({"entry_point":"shortcut","task_kind":"subtask","save_mode":"queued"})"},
    {"vrn_task_create_failed", R"({"entry_point":"task_detail","task_kind":"task","error_code":"storage"})"},
    {"vrn_task_complete_local", R"({"entry_point":"task_detail","task_kind":"task","save_mode":"queued"})"},
    {"vrn_task_edit_local", R"({"change_kind":"multiple","task_kind":"task","save_mode":"queued"})"},
    {"vrn_task_move_local", R"({"move_kind":"between_lists","task_kind":"subtask","save_mode":"queued"})"},
    {"vrn_task_reopen_local", R"({"task_kind":"task","save_mode":"queued"})"},
    {"vrn_task_delete_local", R"({"task_kind":"subtask","save_mode":"queued"})"},
    {"vrn_task_cloud_result", R"({"operation":"move","result":"terminal_failure","error_code":"conflict","retry_bucket":"gt_5"})"},
    {"vrn_sync_finished", R"({"trigger":"network_return","result":"noop","error_code":"none","pending_bucket":"0","processed_bucket":"2_5","duration_bucket":"lt_1s"})"},
    {"vrn_calendar_result", R"({"operation":"delete","result":"failure","error_code":"offline"})"},
    {"vrn_operation_failed", R"({"operation":"archive_cleanup","error_code":"invalid_input"})"},
    {"vrn_version_observed", R"({"previous_version":"unknown","transition":"baseline"})"},
    {"vrn_update_check", R"({"trigger":"automatic","result":"up_to_date","error_code":"none"})"},
    {"vrn_update_started", R"({"target_version":"0.2.0","entry_point":"settings"})"},
    {"vrn_update_stage", R"({"target_version":"0.2.0-rc.1","stage":"restart","result":"cancelled","error_code":"cancelled"})"},
    {"vrn_update_failed", R"({"target_version":"0.2.0","stage":"download_install_unknown","error_code":"updater"})"},
    {"vrn_update_verified", R"({"previous_version":"0.1.47","target_version":"0.1.48","result":"success"})"},
    {"vrn_update_unverified", R"({"target_version":"0.1.48","observed_version":"0.1.47","reason":"rollback"})"},
};

TEST(AnalyticsSchema, AcceptsOneExampleOfEachEventAndReturnsACopy) {
  // The count guards the table itself: a new event name needs an example here and a new total,
  // otherwise the loops would pass without covering it.
  ASSERT_EQ(kAccepted.size(), 30u);
  for (const auto& e : kAccepted) {
    const json::Json params = parse(e.params);
    auto accepted = validate_analytics_event(e.name, params);
    ASSERT_TRUE(accepted) << e.name << ": " << accepted.error();
    // The comparison shows that validation neither adds defaults nor drops or rewrites members on
    // the way to the copy.
    EXPECT_EQ(*accepted, params) << e.name;
    EXPECT_TRUE(is_known_event(e.name));
  }
}

// Holds because each event has at least one required parameter. An event whose parameters were all
// optional would accept an empty object and break this test.
TEST(AnalyticsSchema, AnEmptyObjectMissesAParameterForEveryEvent) {
  for (const auto& e : kAccepted) {
    EXPECT_EQ(validate_analytics_event(e.name, json::Json::object()).error(), kMissingParameter) << e.name;
  }
}

// The error is compared with the schema's constants, so a row states the precise reason for a
// refusal and not just that there was one.
struct Row {
  const char* what;
  const char* name;
  const char* params;
  std::string_view error;  // empty: accepted
};

// The rows fix the order of the checks: name, then object type, then missing parameters, then the
// members in key order, and last the rule that ties a target version to the result. For example,
// [1] under an unknown name reports the name, and an object with the extra member aaa but without
// duration_bucket reports the missing parameter.
TEST(AnalyticsSchema, Rows) {
  // Members are visited in key order and the first fault wins. With a bogus trigger, the extra
  // member aaa sorts before trigger and gives kUnexpectedParameter, while zzz sorts after it and
  // gives kInvalidEnum. In the same way error_code 7 is reported before a bogus result. A value
  // that is not text gives kValueNotEnum, even for a version, while a text outside the list gives
  // kInvalidEnum.
  const std::vector<Row> rows = {
      {"name in other case", "VRN_APP_LAUNCH", R"({"launch_mode":"unknown"})", kUnknownEvent},
      {"name with a trailing blank", "vrn_app_launch ", R"({"launch_mode":"unknown"})", kUnknownEvent},
      {"unknown name, parameters not an object", "vrn_nothing", R"([1])", kUnknownEvent},
      {"parameters an array", "vrn_app_launch", R"(["launch_mode"])", kParamsNotObject},
      {"parameters null", "vrn_app_launch", "null", kParamsNotObject},
      {"a common parameter", "vrn_app_launch", R"({"launch_mode":"unknown","surface":"main"})", kUnexpectedParameter},
      {"active_ms 1", "vrn_active_time", R"({"active_ms":1})", ""},
      {"active_ms 60000", "vrn_active_time", R"({"active_ms":60000})", ""},
      {"active_ms 0", "vrn_active_time", R"({"active_ms":0})", kInvalidActiveDuration},
      {"active_ms 60001", "vrn_active_time", R"({"active_ms":60001})", kInvalidActiveDuration},
      {"active_ms -5", "vrn_active_time", R"({"active_ms":-5})", kInvalidActiveDuration},
      {"active_ms 1.5", "vrn_active_time", R"({"active_ms":1.5})", kInvalidActiveDuration},
      {"active_ms 5e2", "vrn_active_time", R"({"active_ms":5e2})", kInvalidActiveDuration},
      {"active_ms 500.0", "vrn_active_time", R"({"active_ms":500.0})", kInvalidActiveDuration},
      {"active_ms as text", "vrn_active_time", R"({"active_ms":"500"})", kInvalidActiveDuration},
      {"number for an enum", "vrn_app_launch", R"({"launch_mode":1})", kValueNotEnum},
      {"boolean for an enum", "vrn_app_launch", R"({"launch_mode":true})", kValueNotEnum},
      {"null for an enum", "vrn_app_launch", R"({"launch_mode":null})", kValueNotEnum},
      {"number for a version", "vrn_update_started", R"({"target_version":1,"entry_point":"settings"})", kValueNotEnum},
      {"enum in other case", "vrn_app_launch", R"({"launch_mode":"Unknown"})", kInvalidEnum},
      {"theme on", "vrn_setting_changed", R"({"setting_name":"theme","setting_value":"on"})", kInvalidEnum},
      {"theme dark", "vrn_setting_changed", R"({"setting_name":"theme","setting_value":"dark"})", ""},
      {"autostart on", "vrn_setting_changed", R"({"setting_name":"autostart","setting_value":"on"})", ""},
      {"language zh", "vrn_setting_changed", R"({"setting_name":"language","setting_value":"zh"})", ""},
      {"language on", "vrn_setting_changed", R"({"setting_name":"language","setting_value":"on"})", kInvalidEnum},
      {"language zh-CN", "vrn_setting_changed", R"({"setting_name":"language","setting_value":"zh-CN"})", kInvalidEnum},
      {"close_behavior exit", "vrn_setting_changed", R"({"setting_name":"close_behavior","setting_value":"exit"})", ""},
      {"unknown setting name", "vrn_setting_changed", R"({"setting_name":"volume","setting_value":"on"})", kInvalidEnum},
      {"complete from quick_add", "vrn_task_complete_local",
       R"({"entry_point":"quick_add","task_kind":"task","save_mode":"queued"})", kInvalidEnum},
      {"create from quick_add", "vrn_task_create_local",
       R"({"entry_point":"quick_add","task_kind":"task","save_mode":"queued"})", ""},
      {"auth from quick_add", "vrn_auth_started", R"({"entry_point":"quick_add","account_state":"none"})", kInvalidEnum},
      {"update started from main_button", "vrn_update_started",
       R"({"target_version":"1.2.3","entry_point":"main_button"})", kInvalidEnum},
      {"calendar result cancelled", "vrn_calendar_result",
       R"({"operation":"update","result":"cancelled","error_code":"none"})", kInvalidEnum},
      {"cloud result operation from calendar", "vrn_task_cloud_result",
       R"({"operation":"load_cache","result":"success","error_code":"none","retry_bucket":"0"})", kInvalidEnum},
      {"sync trigger automatic", "vrn_sync_finished",
       R"({"trigger":"automatic","result":"success","error_code":"none","pending_bucket":"0","processed_bucket":"0","duration_bucket":"lt_1s"})",
       kInvalidEnum},
      {"stage download_install_unknown in update_stage", "vrn_update_stage",
       R"({"target_version":"1.0.0","stage":"download_install_unknown","result":"failure","error_code":"updater"})",
       kInvalidEnum},
      {"available without target", "vrn_update_check", R"({"trigger":"manual","result":"available","error_code":"none"})",
       kUpdateTargetMismatch},
      {"available with target", "vrn_update_check",
       R"({"trigger":"manual","result":"available","error_code":"none","target_version":"1.2.3"})", ""},
      {"up_to_date with target", "vrn_update_check",
       R"({"trigger":"manual","result":"up_to_date","error_code":"none","target_version":"1.2.3"})",
       kUpdateTargetMismatch},
      {"failure with target", "vrn_update_check",
       R"({"trigger":"automatic","result":"failure","error_code":"network","target_version":"1.2.3"})",
       kUpdateTargetMismatch},
      {"a bad target comes before the target rule", "vrn_update_check",
       R"({"trigger":"manual","result":"up_to_date","error_code":"none","target_version":"1.2"})", kInvalidVersion},
      {"previous unknown", "vrn_version_observed", R"({"previous_version":"unknown","transition":"other"})", ""},
      {"target unknown", "vrn_update_started", R"({"target_version":"unknown","entry_point":"settings"})", kInvalidVersion},
      {"observed unknown", "vrn_update_unverified",
       R"({"target_version":"1.0.0","observed_version":"unknown","reason":"same_version"})", kInvalidVersion},
      {"version without patch", "vrn_update_started", R"({"target_version":"1.2","entry_point":"settings"})", kInvalidVersion},
      {"version with v", "vrn_update_started", R"({"target_version":"v1.2.3","entry_point":"settings"})", kInvalidVersion},
      {"version of 32 bytes", "vrn_update_started",
       R"({"target_version":"1.2.3-aaaaaaaaaaaaaaaaaaaaaaaaaa","entry_point":"settings"})", ""},
      {"version of 33 bytes", "vrn_update_started",
       R"({"target_version":"1.2.3-aaaaaaaaaaaaaaaaaaaaaaaaaaa","entry_point":"settings"})", kInvalidVersion},
      {"pre-release and build", "vrn_update_started", R"({"target_version":"1.2.3-beta.1+build.5","entry_point":"settings"})", ""},
      {"bad trigger, extra member sorting first", "vrn_update_check",
       R"({"aaa":"x","trigger":"bogus","result":"up_to_date","error_code":"none"})", kUnexpectedParameter},
      {"bad trigger, extra member sorting last", "vrn_update_check",
       R"({"zzz":"x","trigger":"bogus","result":"up_to_date","error_code":"none"})", kInvalidEnum},
      {"missing comes before member faults", "vrn_auth_result", R"({"aaa":1,"result":"success","error_code":"none"})",
       kMissingParameter},
      {"members in name order: error_code before result", "vrn_auth_result",
       R"({"result":"bogus","error_code":7,"duration_bucket":"lt_1s"})", kValueNotEnum},
  };
  // Durations must be integers from 1 to 60000. The number 5e2 equals 500 but is refused because
  // it is written as a floating-point number. Versions may have 32 bytes at most: "1.2.3-" takes
  // 6, so 26 more letters fit and 27 do not. The word unknown is accepted for a previous version
  // but not for a target or observed one.
  for (const auto& row : rows) {
    // Some values depend on another member. For vrn_setting_changed, "on" is valid for autostart
    // but not for theme or language. For vrn_update_check, a target version is required with the
    // result available and forbidden with up_to_date and failure; a malformed one such as 1.2 is
    // reported as kInvalidVersion before that rule applies. The surface is refused here as an
    // event's own parameter, although delivered events do carry it.
    auto result = validate_analytics_event(row.name, parse(row.params));
    if (row.error.empty()) {
      EXPECT_TRUE(result) << row.what << ": " << (result ? "" : result.error());
    } else {
      // An accepted row has no error to read, so the test has to stop here instead of going on to
      // the comparison.
      ASSERT_FALSE(result) << row.what;
      EXPECT_EQ(result.error(), row.error) << row.what;
    }
  }
}

// The member is added to the returned value after validation. If that value shared storage with
// the argument, the caller's object would now have an extra member too.
TEST(AnalyticsSchema, LeavesTheCallersValueUntouched) {
  json::Json params = parse(R"({"launch_mode":"interactive"})");
  auto copy = validate_analytics_event("vrn_app_launch", params);
  ASSERT_TRUE(copy);
  (*copy)["extra"] = 1;
  EXPECT_EQ(params, parse(R"({"launch_mode":"interactive"})"));
}

// Values built in code keep their C++ number type and do not pass through the parser, so signed
// and unsigned integers are tried separately. The double 250.0 is refused although it is a whole
// number, just as the text 500.0 is in the table above.
TEST(AnalyticsSchema, IntegersBuiltInCodeCountAsDurations) {
  EXPECT_TRUE(validate_analytics_event("vrn_active_time", json::Json{{"active_ms", 250}}));
  EXPECT_TRUE(validate_analytics_event("vrn_active_time", json::Json{{"active_ms", std::uint64_t{250}}}));
  EXPECT_FALSE(validate_analytics_event("vrn_active_time", json::Json{{"active_ms", 250.0}}));
}

}  // namespace
}  // namespace vornu::analytics_schema
