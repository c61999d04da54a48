// The product's declarations as a caller sees them: one row per command with how it
// is answered and the answer to a call that the declaration decides (an argument,
// state or window error) or, for the commands that take nothing, the body's answer
// on an application handle with no services.
#include <gtest/gtest.h>

#include "dispatcher_support.h"
#include "google_tasks/token_cache.h"
#include "lib/commands.h"

namespace vornu::lib {
namespace {

using testing::PendingAnswer;

// Most rows for an argument error on a Google command run on the managed shell, so a missing state
// cannot be the cause of the refusal. Bare is used for the rows that expect the state error
// itself, and where nothing in the answer depends on the state.
enum class On { Managed, Bare };  // the shell manages the Google state, or nothing

// The rows are initialised by position, so a new field belongs at the end with a default, or every
// row has to change. The two trailing defaults fit the usual case of one webview and an error
// answer. The google_proxy_config row must spell out the 1 for `webviews` just to reach `ok`.
struct Row {
  const char* command;
  Mode mode;
  // Compared with the declaration's `argument_keys` element by element, so order counts as well as
  // content. Only values read from the payload belong here: google_task_lists needs the managed
  // state, yet its list is empty.
  std::vector<std::string_view> keys;  // JSON arguments in gathering order
  const char* args;
  const char* window;
  On shell;
  // An error is written here as plain text and encoded as a JSON string when it is compared. The
  // answer of an `ok` row is compared byte for byte, so it must already be JSON with its keys in
  // the order the command writes them.
  std::string answer;  // the error text the caller receives, or the answer when `ok`
  // Copied onto the request before the call. The sync_create_task row sets 2, which is what
  // produces the `kSole` refusal.
  std::size_t webviews = 1;
  bool ok = false;
};

// The field name `state` is fixed in the text and only the command varies, so each command that
// reports a missing state must use this exact wording, backticks and final sentence included.
std::string state_error(const std::string& command) {
  return "state not managed for field `state` on command `" + command +
         "`. You must call `.manage()` before using this command";
}

// The command and the key each appear twice, in the shared prefix and in the reason. For
// google_tasks and taskListId the text is: invalid args `taskListId` for command `google_tasks`:
// command google_tasks missing required key taskListId.
std::string missing(const std::string& command, const std::string& key) {
  return "invalid args `" + key + "` for command `" + command + "`: command " + command + " missing required key " +
         key;
}

// The reason is appended untouched because the argument readers word theirs differently. The task
// inputs put field names in double quotes, as in missing field "title", while the calendar input
// uses backticks, as in missing field `event_id`.
std::string invalid(const std::string& command, const std::string& key, const std::string& reason) {
  return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

// The handle in these tests has no services, so a body that needs the data folder stops with this
// text. In the later tests it therefore proves that the arguments were accepted and the body was
// reached. google_auth_status words the same lack differently, and its row spells that out.
constexpr const char* kNoFolder = "application data folder is not available";
constexpr const char* kSole = "the calling webview is not the only webview of its window";

// The table is built on the first call and the same object is returned afterwards, so callers may
// keep references to its rows.
const std::vector<Row>& rows() {
  const auto Sync = Mode::Sync;
  const auto Async = Mode::Async;
  const auto Strand = Mode::Strand;
  const auto Keyring = Mode::KeyringStrand;
  const auto M = On::Managed;
  const auto B = On::Bare;
  // Where a call could fail in more than one way, the row also fixes which failure wins. The
  // sync_create_task input lacks task_list_id, yet the answer is the webview refusal.
  // google_save_client_credentials supplies clientId, so the error has to name clientSecret, the
  // second key. The label "Main" in the download_product_update row differs from "main" only in
  // case and is still refused.
  static const std::vector<Row> table = {
      {"google_tasks", Async, {"taskListId"}, "{}", "main", M, missing("google_tasks", "taskListId")},
      {"google_task_lists", Async, {}, "{}", "main", B, state_error("google_task_lists")},
      {"google_create_task", Async, {"input"}, R"({"input":{"task_list_id":"L"}})", "main", M,
       invalid("google_create_task", "input", "missing field \"title\"")},
      {"google_update_task", Async, {"input"}, R"({"input":"x"})", "main", M,
       invalid("google_update_task", "input", "invalid type: found string, expected UpdateTaskInput as a map")},
      {"google_delete_task", Async, {"taskListId", "taskId"}, R"({"taskListId":"L","taskId":3})", "main", M,
       invalid("google_delete_task", "taskId", "invalid type: integer `3`, expected a string")},
      {"google_move_task", Async, {"input"}, "{}", "main", M, missing("google_move_task", "input")},
      {"google_auth_status", Keyring, {}, "{}", "main", B, "application data folder unavailable"},
      {"google_sign_out", Keyring, {}, "{}", "main", B, state_error("google_sign_out")},
      {"google_forget_invalid_auth", Keyring, {}, "{}", "main", B, state_error("google_forget_invalid_auth")},
      {"google_oauth_login", Async, {"clientIdOverride", "clientSecretOverride", "entryPoint"},
       R"({"entryPoint":7})", "main", M,
       invalid("google_oauth_login", "entryPoint", "invalid type: integer `7`, expected a string")},
      {"google_save_client_id", Keyring, {"clientId"}, "{}", "main", B, missing("google_save_client_id", "clientId")},
      {"google_save_client_credentials", Keyring, {"clientId", "clientSecret"}, R"({"clientId":"a"})", "main", B,
       missing("google_save_client_credentials", "clientSecret")},
      {"google_proxy_config", Keyring, {}, "{}", "main", B, R"({"mode":"system","url":""})", 1, true},
      {"google_save_proxy_config", Keyring, {"config"}, R"({"config":"none"})", "main", M,
       invalid("google_save_proxy_config", "config", "invalid type: string, expected struct GoogleProxyConfig")},
      {"exit_application", Sync, {}, "{}", "quick-add", B, "只有主窗口可以关闭应用"},
      {"toggle_main_window", Sync, {}, "{}", "quick-add", B, "未找到 main 窗口"},
      {"hide_main_window_to_tray", Sync, {}, "{}", "quick-add", B, "未找到 main 窗口"},
      {"open_product_page", Sync, {"page"}, R"({"page":"download"})", "quick-add", B, "WINDOW_FORBIDDEN"},
      {"analytics_interaction", Sync, {"language"}, R"({"language":"zh"})", "analytics-sender", B,
       "Analytics command is not available to this window"},
      {"analytics_status", Sync, {}, "{}", "main", B, "Analytics unavailable"},
      {"analytics_set_enabled", Async, {"enabled"}, R"({"enabled":"no"})", "analytics-sender", B,
       invalid("analytics_set_enabled", "enabled", "invalid type: string, expected a boolean")},
      // The arguments are read before the window rule.
      {"analytics_track", Sync, {"name", "params"}, R"({"name":"vrn_view_opened"})", "analytics-sender", B,
       missing("analytics_track", "params")},
      {"sync_create_task", Strand, {"input", "analytics"}, R"({"input":{"title":"t"}})", "quick-add", B, kSole, 2},
      {"sync_update_task", Strand, {"input", "analytics"}, R"({"input":{"task_list_id":"L","task_id":"T"},"analytics":5})",
       "main", B, invalid("sync_update_task", "analytics", "invalid type: found integer, expected MutationOptions as a map")},
      {"sync_delete_task", Strand, {"taskListId", "taskId", "analytics"}, R"({"taskListId":"L"})", "main", B,
       missing("sync_delete_task", "taskId")},
      {"sync_move_task", Strand, {"input", "analytics"}, R"({"input":["L"]})", "main", B,
       invalid("sync_move_task", "input", "invalid length 1, expected MoveTaskInput as a sequence of 4 elements")},
      {"sync_google_now", Async, {"trigger", "taskListId"}, R"({"trigger":5})", "main", B,
       invalid("sync_google_now", "trigger", "invalid type: integer `5`, expected a string")},
      {"sync_cached_snapshot", Async, {"taskListId"}, R"({"taskListId":5})", "main", B,
       invalid("sync_cached_snapshot", "taskListId", "invalid type: integer `5`, expected a string")},
      {"sync_queue_status", Async, {}, "{}", "main", B, kNoFolder},
      {"sync_app_settings", Async, {}, "{}", "main", B, kNoFolder},
      {"sync_set_app_setting", Async, {"key", "value"}, R"({"value":"v"})", "main", B,
       missing("sync_set_app_setting", "key")},
      {"sync_purge_archived_tasks", Async, {"olderThanDays"}, R"({"olderThanDays":-1})", "main", B,
       invalid("sync_purge_archived_tasks", "olderThanDays", "invalid value: integer `-1`, expected u32")},
      {"sync_record_diagnostic_event", Async, {"event", "details"}, R"({"event":"e"})", "main", B,
       missing("sync_record_diagnostic_event", "details")},
      {"sync_open_diagnostic_log_folder", Async, {}, "{}", "main", B, kNoFolder},
      {"google_calendar_lists", Async, {}, "{}", "main", B, state_error("google_calendar_lists")},
      // The arguments are read before the managed state is looked up.
      {"google_calendar_events", Async, {"month", "calendarIds"}, R"({"calendarIds":[1]})", "main", B,
       missing("google_calendar_events", "month")},
      {"google_update_calendar_event", Async, {"input"}, R"({"input":{"calendar_id":"c"}})", "main", B,
       invalid("google_update_calendar_event", "input", "missing field `event_id`")},
      {"google_delete_calendar_event", Async, {"calendarId", "eventId"}, R"({"calendarId":"C","eventId":"E"})",
       "main", B, state_error("google_delete_calendar_event")},
      {"check_product_update", Async, {"startup"}, R"({"startup":false})", "quick-add", B, "WINDOW_FORBIDDEN"},
      {"download_product_update", Async, {"onProgress"}, R"({"onProgress":"__CHANNEL__:1"})", "Main", B,
       "WINDOW_FORBIDDEN"},
      {"install_product_update", Async, {}, "{}", "quick-add", B, "WINDOW_FORBIDDEN"},
      {"submit_feedback", Async, {"body"}, "{}", "main", B, missing("submit_feedback", "body")},
  };
  return table;
}

// The test framework builds a new fixture for each test, so state registered in one test's shells
// cannot leak into another. Within a test the two shells are shared by all rows or cases, while
// the dispatcher and the pending answer are made anew for each.
class CommandTable : public ::testing::Test {
 protected:
  // Only `managed` receives the Google state. Registering it on `bare` as well would break the
  // rows that expect the state error.
  CommandTable() { managed.manage(std::make_shared<google_tasks::GoogleTasksState>()); }

  // A linear search that returns the address of the list's own element, not a copy, so the pointer
  // is good only as long as that list. An unknown name gives nullptr, which the caller must check
  // before reading the mode or the keys.
  const Command* declared(std::string_view name) const {
    for (const auto& c : *product_commands()) {
      if (c.name == name) return &c;
    }
    return nullptr;
  }

  shell::HeadlessShell managed;
  shell::HeadlessShell bare;
};

// Each row is checked twice: first the declaration itself, its mode and keys, then a real call
// through a dispatcher whose spawner only collects jobs. Holding the jobs back makes the moment of
// the answer visible, which an immediate spawner would hide.
TEST_F(CommandTable, EveryCommandAnswersItsCallerAsItsRowSays) {
  // This count and the lookup below work together. With distinct names on both sides, equal sizes
  // and a successful lookup for every row mean that no declared command lacks a row, so adding a
  // declaration requires adding a row here.
  EXPECT_EQ(product_commands()->size(), rows().size());
  for (const auto& row : rows()) {
    // All rows fail on the same source lines, so the trace is what tells which command a failure
    // belongs to.
    SCOPED_TRACE(row.command);
    const Command* command = declared(row.command);
    // Fatal on purpose, since the next line dereferences the pointer. It ends the whole test, so
    // the rows after an undeclared name are not checked in that run.
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->mode, row.mode);
    EXPECT_EQ(command->argument_keys, row.keys);

    // A synchronous command is answered before invoke returns; the others from a task.
    std::vector<std::function<void()>> held;
    // The handle is default-constructed and carries no services, which gives the bodies that are
    // reached a predictable failure. The spawner keeps a reference to `held`, which is declared
    // first and so outlives the dispatcher.
    Dispatcher dispatcher(std::make_shared<AppHandle>(), product_commands(),
                          [&](std::function<void()> job) { held.push_back(std::move(job)); });
    PendingAnswer answer;
    auto request = testing::make_request(row.shell == On::Managed ? managed : bare, row.window, row.command,
                                         shell::Payload::from_json(*json::parse(row.args)), answer);
    // Must be set before the request is moved into `invoke`.
    request.webviews_in_window = row.webviews;
    // True means that the call was taken on, not that it succeeded: it is expected here even for
    // rows whose answer is an error.
    ASSERT_TRUE(dispatcher.invoke(std::move(request)));
    // Checked before any held job runs. A synchronous command must already have its answer, and
    // any other mode must not, even when the arguments are wrong.
    EXPECT_EQ(answer.ready(), row.mode == Mode::Sync);
    // The two strand modes hand over exactly one job as well, just like a plain asynchronous
    // command.
    EXPECT_EQ(held.size(), row.mode == Mode::Sync ? 0u : 1u);
    // Runs the collected work on this thread. For a synchronous command the list is empty; for the
    // others the answer comes into being here, so this has to come before `get`.
    for (auto& job : held) job();
    const auto got = answer.get();
    EXPECT_EQ(got.ok, row.ok);
    // Errors reach the caller as JSON strings, so WINDOW_FORBIDDEN is expected with its
    // surrounding quotes. An `ok` answer is already JSON, and encoding it again would turn the
    // object into a string.
    EXPECT_EQ(got.text, row.ok ? row.answer : json::write(json::Json(row.answer)));
  }
}

// The record arguments' rules as the page meets them: each refused value answers the
// whole text, naming the command and the key; an accepted one reaches the body, which
// here answers the missing data folder or the missing managed state.
TEST_F(CommandTable, RecordArgumentsAnswerTheirWholeTexts) {
  const std::string kCreate = "sync_create_task";
  const std::string kUpdate = "sync_update_task";
  const std::string kEvents = "google_calendar_events";
  const std::string kEvent = "google_update_calendar_event";
  // A valid input without the enclosing braces, so a case can add an analytics member after it.
  // Because this part is always accepted, any refusal in those cases must come from the analytics
  // value.
  const std::string kUpdateInput = R"("input":{"task_list_id":"L","task_id":"T"})";
  // There is no `ok` field because every case ends in an error, including those whose arguments
  // are accepted. The shell defaults to bare, and only the cases for google_create_task and
  // google_save_proxy_config ask for the managed one.
  struct Case {
    std::string command;
    std::string args;
    std::string answer;
    On shell = On::Bare;
  };
  // Neighbouring cases mark where each rule stops. An unknown member such as "id" in a task input
  // is ignored, but one in the analytics options is refused. Those options may be an array of 0 or
  // 2 elements but not 3, while the calendar event array needs exactly 6, so 2 and 7 both fail.
  // The column 15 in the proxy case counts within the config value alone: {"mode":"none"} is 15
  // characters long and the missing `url` is noticed at its closing brace.
  const Case cases[] = {
      {kCreate, R"({})", missing(kCreate, "input")},
      {kCreate, R"({"input":null})", invalid(kCreate, "input", "invalid type: found null, expected CreateTaskInput as a map")},
      {kCreate, R"({"input":{"task_list_id":"L"}})", invalid(kCreate, "input", "missing field \"title\"")},
      {kCreate, R"({"input":{"task_list_id":"L","title":null}})",
       invalid(kCreate, "input", "invalid type for field \"title\": found null, expected a string")},
      {kCreate, R"({"input":{"task_list_id":"L","title":"T","notes":5}})",
       invalid(kCreate, "input", "invalid type for field \"notes\": found integer, expected a string or null")},
      {kCreate, R"({"input":["L","T"]})",
       invalid(kCreate, "input", "invalid length 2, expected CreateTaskInput as a sequence of 6 elements")},
      {kCreate, R"({"input":"L"})", invalid(kCreate, "input", "invalid type: found string, expected CreateTaskInput as a map")},
      {kCreate, R"({"input":{"task_list_id":"L","title":"T","id":"x"}})", kNoFolder},
      // The same rules serve the direct Google command under its own name.
      {"google_create_task", R"({"input":{}})", invalid("google_create_task", "input", "missing field \"task_list_id\""),
       On::Managed},
      {kUpdate, R"({"input":{"task_list_id":"L"}})", invalid(kUpdate, "input", "missing field \"task_id\"")},
      {"sync_move_task", R"({"input":["L","t",null]})",
       invalid("sync_move_task", "input", "invalid length 3, expected MoveTaskInput as a sequence of 4 elements")},
      // The analytics options: absent, null, empty or well formed reach the body.
      {kUpdate, "{" + kUpdateInput + "}", kNoFolder},
      {kUpdate, "{" + kUpdateInput + R"(,"analytics":null})", kNoFolder},
      {kUpdate, "{" + kUpdateInput + R"(,"analytics":[]})", kNoFolder},
      {kUpdate, "{" + kUpdateInput + R"(,"analytics":{"entry_point":null,"suppress":true}})", kNoFolder},
      {kUpdate, "{" + kUpdateInput + R"(,"analytics":["shortcut",true]})", kNoFolder},
      {kUpdate, "{" + kUpdateInput + R"(,"analytics":{"suppress":null}})",
       invalid(kUpdate, "analytics", "invalid type for field \"suppress\": found null, expected a boolean")},
      {kUpdate, "{" + kUpdateInput + R"(,"analytics":{"entryPoint":"shortcut"}})",
       invalid(kUpdate, "analytics", "unknown field \"entryPoint\", expected \"entry_point\" or \"suppress\"")},
      {kUpdate, "{" + kUpdateInput + R"(,"analytics":["a",false,1]})",
       invalid(kUpdate, "analytics", "invalid length 3, expected MutationOptions as a sequence of at most 2 elements")},
      {kUpdate, "{" + kUpdateInput + R"(,"analytics":"shortcut"})",
       invalid(kUpdate, "analytics", "invalid type: found string, expected MutationOptions as a map")},
      {kUpdate, "{" + kUpdateInput + R"(,"analytics":{"entry_point":7}})",
       invalid(kUpdate, "analytics", "invalid type for field \"entry_point\": found integer, expected a string or null")},
      // The calendar list: absent, null or a list of texts; the state is looked up after.
      {kEvents, R"({"month":"2024-01"})", state_error(kEvents)},
      {kEvents, R"({"month":"2024-01","calendarIds":null})", state_error(kEvents)},
      {kEvents, R"({"month":"2024-01","calendarIds":[]})", state_error(kEvents)},
      {kEvents, R"({"month":"2024-01","calendarIds":["a","b"]})", state_error(kEvents)},
      {kEvents, R"({"month":"2024-01","calendarIds":"a"})",
       invalid(kEvents, "calendarIds", "invalid type: string, expected a sequence")},
      {kEvents, R"({"month":"2024-01","calendarIds":["a",1]})",
       invalid(kEvents, "calendarIds", "invalid type: integer `1`, expected a string")},
      // The event edit: an object or an array of six.
      {kEvent, R"({"input":["c","e",null,null,null,null]})", state_error(kEvent)},
      {kEvent, R"({"input":{"event_id":"e","calendar_id":"c","time":"10:00","title":null,"other":5}})",
       state_error(kEvent)},
      {kEvent, R"({"input":["c","e"]})",
       invalid(kEvent, "input", "invalid length 2, expected struct UpdateCalendarEventInput with 6 elements")},
      {kEvent, R"({"input":["c","e",null,null,null,null,null]})",
       invalid(kEvent, "input", "invalid length 7, expected struct UpdateCalendarEventInput with 6 elements")},
      {kEvent, R"({"input":{"calendar_id":"c"}})", invalid(kEvent, "input", "missing field `event_id`")},
      {kEvent, R"({"input":{"calendar_id":"c","event_id":"e","date":5}})",
       invalid(kEvent, "input", "invalid type: integer, expected a string for `date`")},
      {kEvent, R"({"input":[null,"e",null,null,null,null]})",
       invalid(kEvent, "input", "invalid type: null, expected a string for `calendar_id`")},
      {kEvent, R"({"input":"c"})", invalid(kEvent, "input", "invalid type: string, expected struct UpdateCalendarEventInput")},
      {kEvent, R"({})", missing(kEvent, "input")},
      // The proxy settings are read as their stored text is, position included.
      {"google_save_proxy_config", R"({"config":{"mode":"none"}})",
       invalid("google_save_proxy_config", "config", "missing field `url` at line 1 column 15"), On::Managed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    // This spawner runs the job at once, so the answer is ready when `invoke` returns, whatever
    // the command's mode. Timing is left to the table test above; only the texts matter here.
    Dispatcher dispatcher(std::make_shared<AppHandle>(), product_commands(), [](std::function<void()> job) { job(); });
    PendingAnswer answer;
    ASSERT_TRUE(dispatcher.invoke(testing::make_request(c.shell == On::Managed ? managed : bare, "main", c.command,
                                                        shell::Payload::from_json(*json::parse(c.args)), answer)));
    const auto got = answer.get();
    // Accepted arguments fail too, later on, for want of the data folder or the managed state. The
    // text compared next is what separates a refusal from an accepted value.
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.text, json::write(json::Json(c.answer)));
  }
}

// What Google cannot take is refused with the argument's wording before the body runs
// (here the body would answer the missing data folder), so nothing of it is queued:
// ids empty or longer than 1024 bytes, a due that is not an RFC 3339 date or
// date-time, a status other than Google's two. The accepted edges reach the body.
TEST_F(CommandTable, TaskInputsGoogleCannotTakeAreRefusedBeforeTheBody) {
  const std::string kCreate = "sync_create_task";
  const std::string kUpdate = "sync_update_task";
  const std::string kMove = "sync_move_task";
  const std::string kDelete = "sync_delete_task";
  // 10 MiB, or 10,485,760 bytes, far over the id limit of 1024. It is also used as a due value, to
  // show that an oversized text gets the ordinary refusal.
  const std::string huge(10 * 1024 * 1024, 'x');
  // Exactly at the limit, one byte per character. It must be accepted, so a check written as "less
  // than 1024" would fail the last group of cases.
  const std::string longest(1024, 'i');
  // For ids that must be present. The optional ones, `parent` and `previous`, use a wording
  // without "non-empty", and an empty `parent` is among the accepted cases.
  const std::string id_reason = "expected a non-empty id of at most 1024 bytes";
  // Builds the inner reason for a member of a record, to be wrapped by `invalid`. A bad due gives:
  // invalid args `input` for command `sync_create_task`: invalid value for field "due": expected
  // an RFC 3339 date or date-time. The delete commands take their ids as direct arguments, so
  // their cases pass the reason without this layer: the key is already named.
  auto field = [](const std::string& name, const std::string& expected) {
    return "invalid value for field \"" + name + "\": " + expected;
  };
  const std::string due_reason = "expected an RFC 3339 date or date-time";
  // `extra` goes inside the input object and must start with its own comma. With ,"due":"tomorrow"
  // the result is {"input":{"task_list_id":"L","title":"T","due":"tomorrow"}}. The base is valid
  // by itself, so only the added member can cause a refusal.
  auto create = [](const std::string& extra) { return R"({"input":{"task_list_id":"L","title":"T")" + extra + "}}"; };
  auto update = [](const std::string& extra) { return R"({"input":{"task_list_id":"L","task_id":"T")" + extra + "}}"; };
  // No shell is stored, unlike in the previous test: it is derived from the command's name when
  // the request is made.
  struct Case {
    std::string command;
    std::string args;
    std::string answer;
  };
  // Refused and accepted values sit close together. February 30 fails while 2028-02-29 passes,
  // because 2028 is a leap year. A date-time without an offset fails, yet a lowercase t, second 60
  // and +08:00 are taken. A trailing space after a date fails, but an empty due passes. The status
  // is case-sensitive, so "Completed" is refused.
  const std::vector<Case> cases = {
      {kCreate, create(R"(,"due":"tomorrow")"), invalid(kCreate, "input", field("due", due_reason))},
      {kCreate, create(R"(,"due":")" + huge + "\""), invalid(kCreate, "input", field("due", due_reason))},
      {kCreate, create(R"(,"due":"2026-02-30")"), invalid(kCreate, "input", field("due", due_reason))},
      {kCreate, create(R"(,"due":"2026-12-17T25:00:00Z")"), invalid(kCreate, "input", field("due", due_reason))},
      {kCreate, create(R"(,"due":"2026-12-17T10:00:00")"), invalid(kCreate, "input", field("due", due_reason))},
      {kCreate, create(R"(,"due":"2026-12-17 ")"), invalid(kCreate, "input", field("due", due_reason))},
      {kCreate, R"({"input":{"task_list_id":"","title":"T"}})", invalid(kCreate, "input", field("task_list_id", id_reason))},
      {kCreate, R"({"input":{"task_list_id":")" + huge + R"(","title":"T"}})",
       invalid(kCreate, "input", field("task_list_id", id_reason))},
      {kCreate, create(R"(,"parent":")" + huge + "\""),
       invalid(kCreate, "input", field("parent", "expected an id of at most 1024 bytes"))},
      {kUpdate, update(R"(,"status":"done")"),
       invalid(kUpdate, "input", field("status", R"(expected "needsAction" or "completed")"))},
      {kUpdate, update(R"(,"status":"Completed")"),
       invalid(kUpdate, "input", field("status", R"(expected "needsAction" or "completed")"))},
      {kUpdate, R"({"input":{"task_list_id":"L","task_id":""}})", invalid(kUpdate, "input", field("task_id", id_reason))},
      {kUpdate, update(R"(,"due":"12/17/2026")"), invalid(kUpdate, "input", field("due", due_reason))},
      {kMove, R"({"input":{"task_list_id":"L","task_id":")" + huge + R"("}})",
       invalid(kMove, "input", field("task_id", id_reason))},
      {kMove, R"({"input":{"task_list_id":"L","task_id":"T","previous":")" + huge + R"("}})",
       invalid(kMove, "input", field("previous", "expected an id of at most 1024 bytes"))},
      {kDelete, R"({"taskListId":"","taskId":"T"})", invalid(kDelete, "taskListId", id_reason)},
      {kDelete, R"({"taskListId":"L","taskId":")" + huge + R"("})", invalid(kDelete, "taskId", id_reason)},
      {"google_delete_task", R"({"taskListId":"L","taskId":""})", invalid("google_delete_task", "taskId", id_reason)},
      {"google_update_task", update(R"(,"status":"x")"),
       invalid("google_update_task", "input", field("status", R"(expected "needsAction" or "completed")"))},
      // Accepted: the body runs.
      {kCreate, create(R"(,"due":"2026-12-17")"), kNoFolder},
      {kCreate, create(R"(,"due":"2028-02-29T00:00:00.000Z")"), kNoFolder},
      {kCreate, create(R"(,"due":"2026-12-17t23:59:60+08:00")"), kNoFolder},
      {kCreate, create(R"(,"due":"","parent":"")"), kNoFolder},
      {kCreate, R"({"input":{"task_list_id":")" + longest + R"(","title":"T"}})", kNoFolder},
      {kUpdate, update(R"(,"status":"completed","due":null)"), kNoFolder},
      {kUpdate, update(R"(,"status":"needsAction","due":"")"), kNoFolder},
      {kDelete, R"({"taskListId":"L","taskId":")" + longest + R"("})", kNoFolder},
  };
  for (const auto& c : cases) {
    // Some arguments hold the 10 MiB text, so the trace keeps only the first 120 characters,
    // enough to show the command and the field.
    SCOPED_TRACE(c.command + " " + c.args.substr(0, 120));
    Dispatcher dispatcher(std::make_shared<AppHandle>(), product_commands(), [](std::function<void()> job) { job(); });
    PendingAnswer answer;
    // `rfind` with position 0 can match only at the very start, which makes it a prefix test:
    // google_delete_task gets the managed shell and sync_delete_task the bare one.
    ASSERT_TRUE(dispatcher.invoke(testing::make_request(c.command.rfind("google_", 0) == 0 ? managed : bare, "main",
                                                        c.command, shell::Payload::from_json(*json::parse(c.args)),
                                                        answer)));
    const auto got = answer.get();
    EXPECT_FALSE(got.ok);
    const std::string expected = json::write(json::Json(c.answer));
    // Compared by hand because EXPECT_EQ would print both strings in full, and a reply that echoed
    // the oversized value would flood the log. ADD_FAILURE is not fatal, so the remaining cases
    // still run.
    if (got.text != expected) ADD_FAILURE() << got.text.substr(0, 300) << "\n  expected " << expected.substr(0, 300);
  }
}

}  // namespace
}  // namespace vornu::lib
