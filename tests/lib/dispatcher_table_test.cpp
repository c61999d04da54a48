// The dispatcher over declarations shaped like the product's 42 (commands.cpp, and
// the six that other parts of the product declare), with recording bodies: how each
// runs, the values it gathers and hands to its body, and the argument, state and
// window errors.
#include <gtest/gtest.h>

#include <set>

#include "dispatcher_support.h"

namespace vornu::lib {
namespace {

using testing::Answer;
using testing::PendingAnswer;
using testing::RecordingBodies;

using testing::TestRecord;
using testing::TestState;

// Every product shape: the same names, modes, rules and values, over recording bodies.
std::vector<Command> shaped_like_product(RecordingBodies& b) {
  // These shorthands are called in the list below, each call making one source for a declaration.
  // `text`, `record` and `options` take the argument's key; `st` takes nothing.
  const auto st = state<TestState>;
  const auto text = arg<std::string>;
  const auto record = arg<TestRecord>;
  const auto options = opt<TestRecord>;
  // The order of sources in a declaration is both the order of gathering and the order of the
  // body's parameters, so moving one changes which error is answered first and how the recorded
  // values line up with the rows. Each body holds the recorder's shared state through a shared
  // pointer, so the returned list does not depend on the lifetime of `b`.
  return {
      b.declare("google_tasks", Mode::Sync, app(), st(), text("taskListId")),
      b.declare("google_task_lists", Mode::Sync, app(), st()),
      b.declare("google_create_task", Mode::Sync, app(), st(), record("input")),
      b.declare("google_update_task", Mode::Sync, app(), st(), record("input")),
      b.declare("google_delete_task", Mode::Sync, app(), st(), text("taskListId"), text("taskId")),
      b.declare("google_move_task", Mode::Sync, app(), st(), record("input")),
      b.declare("google_auth_status", Mode::Sync, app()),
      b.declare("google_sign_out", Mode::Sync, app(), st()),
      b.declare("google_forget_invalid_auth", Mode::Sync, app(), st()),
      b.declare("google_oauth_login", Mode::Async, app(), st(), opt<std::string>("clientIdOverride"),
                opt<std::string>("clientSecretOverride"), opt<std::string>("entryPoint")),
      b.declare("google_save_client_id", Mode::Sync, app(), text("clientId")),
      b.declare("google_save_client_credentials", Mode::Sync, app(), text("clientId"), text("clientSecret")),
      b.declare("google_proxy_config", Mode::Sync),
      b.declare("google_save_proxy_config", Mode::Sync, st(), record("config")),
      b.declare("exit_application", Mode::Sync, shell_of_call()).only_from(WindowRule::OnlyMainMayExit),
      b.declare("toggle_main_window", Mode::Sync, shell_of_call()),
      b.declare("hide_main_window_to_tray", Mode::Sync, shell_of_call()),
      b.declare("open_product_page", Mode::Sync, app(), text("page")).only_from(WindowRule::MainOnly),
      b.declare("analytics_track", Mode::Sync, window_label(), text("name"), arg<json::Json>("params"))
          .only_from(WindowRule::MainOrQuickAdd)
          .from_sole_webview(),
      b.declare("analytics_interaction", Mode::Sync, window_label(), text("language"))
          .only_from(WindowRule::MainOrQuickAdd)
          .from_sole_webview(),
      b.declare("analytics_status", Mode::Sync, window_label())
          .only_from(WindowRule::MainOrQuickAdd)
          .from_sole_webview(),
      b.declare("sync_create_task", Mode::Strand, record("input"), options("analytics"), window_label(), app())
          .from_sole_webview(),
      b.declare("sync_update_task", Mode::Strand, record("input"), options("analytics"), window_label(), app())
          .from_sole_webview(),
      b.declare("sync_delete_task", Mode::Strand, text("taskListId"), text("taskId"), options("analytics"),
                window_label(), app())
          .from_sole_webview(),
      b.declare("sync_move_task", Mode::Strand, record("input"), options("analytics"), window_label(), app())
          .from_sole_webview(),
      b.declare("sync_google_now", Mode::Async, opt<std::string>("trigger"), app()),
      b.declare("sync_cached_snapshot", Mode::Async, app()),
      b.declare("sync_queue_status", Mode::Async, app()),
      b.declare("sync_app_settings", Mode::Async, app()),
      b.declare("sync_set_app_setting", Mode::Async, text("key"), opt<std::string>("value"), app()),
      b.declare("sync_purge_archived_tasks", Mode::Async, arg<std::uint32_t>("olderThanDays"), app()),
      b.declare("sync_record_diagnostic_event", Mode::Async, text("event"), arg<json::Json>("details"), app()),
      b.declare("sync_open_diagnostic_log_folder", Mode::Async, app()),
      b.declare("google_calendar_lists", Mode::Async, app()),
      b.declare("google_calendar_events", Mode::Async, app(), text("month"),
                opt<std::vector<std::string>>("calendarIds")),
      b.declare("google_update_calendar_event", Mode::Async, app(), record("input")),
      b.declare("google_delete_calendar_event", Mode::Async, app(), text("calendarId"), text("eventId")),
      b.declare("analytics_set_enabled", Mode::Async, window_label(), arg<bool>("enabled"), app())
          .only_from(WindowRule::MainOrQuickAdd)
          .from_sole_webview(),
      b.declare("check_product_update", Mode::Async, app(), window_label(), arg<bool>("startup"))
          .only_from(WindowRule::MainOnly),
      b.declare("download_product_update", Mode::Async, app(), window_label(), channel("onProgress"))
          .only_from(WindowRule::MainOnly),
      b.declare("install_product_update", Mode::Async, app(), window_label()).only_from(WindowRule::MainOnly),
      b.declare("submit_feedback", Mode::Async, app(), window_label(), text("body")).only_from(WindowRule::MainOnly),
  };
}

// Fixture shared by the tests: one shell with managed state, one recorder, the full list of
// declarations and a dispatcher over it. The base class needs its leading `::` because inside this
// namespace a plain `testing` means `vornu::lib::testing`.
class DispatcherTest : public ::testing::Test {
 protected:
  // The list is built from `bodies` and the dispatcher from the list, so both initializers rely on
  // the order in which the members are declared at the end of the class.
  DispatcherTest()
      : commands(std::make_shared<std::vector<Command>>(shaped_like_product(bodies))),
        dispatcher(std::make_shared<AppHandle>(), commands) {
    // Declarations with `st()` find their state through the shell of the request. Without this
    // line they would answer the "state not managed" error instead of running their bodies.
    shell.manage(std::make_shared<TestState>());
  }

  // Calls from the test thread (standing in for the main thread) and waits for the answer.
  Answer call(const std::string& command, json::Json args, const std::string& window = "main") {
    // The reply's callback keeps the shared half of this object alive by itself, so a delivery
    // from another thread stays valid even after this local is gone.
    PendingAnswer answer;
    // The return value of `invoke` says only that the name was matched. Argument, state and window
    // errors also return true and arrive as an answer with `ok` false.
    EXPECT_TRUE(dispatcher.invoke(testing::make_request(shell, window, command,
                                                        shell::Payload::from_json(std::move(args)), answer)))
        << command;
    // Blocks until the first delivery, without a time limit, so sync, async and strand commands
    // can be tested in the same way.
    return answer.get();
  }
  // Sends two raw bytes from "main" in place of a JSON payload, so there are no keys to look up.
  Answer call_bytes(const std::string& command) {
    PendingAnswer answer;
    EXPECT_TRUE(dispatcher.invoke(
        testing::make_request(shell, "main", command, shell::Payload::from_bytes("\x01\x02"), answer)));
    return answer.get();
  }
  // Makes a call that has to fail and returns its message as plain text.
  std::string error(const std::string& command, json::Json args, const std::string& window = "main") {
    auto answer = call(command, std::move(args), window);
    EXPECT_FALSE(answer.ok) << command << " answered " << answer.text;
    // An error travels as a JSON string, so `"WINDOW_FORBIDDEN"` arrives with its quotes and
    // parsing removes them and the escapes. Text that is not a JSON string is returned raw, so a
    // failed comparison still shows what was answered.
    auto text = json::parse(answer.text);
    return text && text->is_string() ? text->get<std::string>() : answer.text;
  }

  // A copy of the list with `name` answered by `body` instead.
  std::shared_ptr<std::vector<Command>> replaced(
      std::string_view name, std::function<Result<json::OrderedJson>(AppHandle&)> body) {
    // Copies the commands themselves, not just the pointer, so the list given to the fixture's
    // dispatcher keeps its recording bodies.
    auto list = std::make_shared<std::vector<Command>>(*commands);
    for (auto& c : *list) {
      // The mode is carried over, so the new body still runs where the old one did. The old
      // sources, window rule and sole-webview rule are not: the new declaration gathers the app
      // handle and nothing else. A name that matches nothing leaves the copy equal to the
      // original.
      if (c.name == name) c = command(name, c.mode, body, app());
    }
    return list;
  }

  // Declared first and so destroyed last: requests carry a raw pointer to this shell, which has to
  // outlive the calls made through the dispatcher.
  shell::HeadlessShell shell;
  // Has to stay above `commands`, whose initializer passes it to `shaped_like_product`.
  RecordingBodies bodies;
  std::shared_ptr<std::vector<Command>> commands;
  // Has to stay below `commands`, which its initializer reads.
  Dispatcher dispatcher;
};

// One call and what it should leave behind in the recorder. The expected answer has no field
// because it follows from the name: `google_tasks` answers `{"ok":"google_tasks"}`.
struct DispatchRow {
  const char* command;
  // Compared with the declaration's own mode, and also decides which thread the body is expected
  // on.
  Mode mode;
  const char* args;                  // JSON sent
  std::vector<std::string> values;   // as they reach the body
  bool state = false;                // GoogleTasksState handed over
};

// Short names for the table's rows and for the thread check in the test that walks them.
const Mode Sync = Mode::Sync;
const Mode Async = Mode::Async;
const Mode Strand = Mode::Strand;

// Built once, on the first call; later calls return a reference to the same table.
const std::vector<DispatchRow>& all_rows() {
  // Values are written as `Rendered` stores them. A string keeps its JSON quotes, so the text
  // "none" would differ from the bare `none` of an empty optional. The `any:`, `record:` and
  // `channel:` prefixes show which type was decoded. App, shell, window and state add no value. In
  // the `google_oauth_login` row two blanks arrive untrimmed, while a null key and an absent key
  // both become `none`; in the first row the undeclared key `extra` is ignored.
  static const std::vector<DispatchRow> rows = {
      {"google_tasks", Sync, R"({"taskListId":"L1","extra":1})", {R"("L1")"}, true},
      {"google_task_lists", Sync, "{}", {}, true},
      {"google_create_task", Sync, R"({"input":{"task_list_id":"L","title":"t"}})",
       {R"(record:{"task_list_id":"L","title":"t"})"}, true},
      {"google_update_task", Sync, R"({"input":{"task_id":"T"}})", {R"(record:{"task_id":"T"})"}, true},
      {"google_delete_task", Sync, R"({"taskListId":"","taskId":"T"})", {R"("")", R"("T")"}, true},
      {"google_move_task", Sync, R"({"input":{"task_id":"T"}})", {R"(record:{"task_id":"T"})"}, true},
      {"google_auth_status", Sync, "{}", {}},
      {"google_sign_out", Sync, "{}", {}, true},
      {"google_forget_invalid_auth", Sync, "{}", {}, true},
      {"google_oauth_login", Async, R"({"clientIdOverride":"  ","clientSecretOverride":null})",
       {R"("  ")", "none", "none"}, true},
      {"google_save_client_id", Sync, R"({"clientId":"x.apps.googleusercontent.com"})",
       {R"("x.apps.googleusercontent.com")"}},
      {"google_save_client_credentials", Sync, R"({"clientId":"a","clientSecret":"b"})", {R"("a")", R"("b")"}},
      {"google_proxy_config", Sync, "{}", {}},
      {"google_save_proxy_config", Sync, R"({"config":{"mode":"none","url":""}})",
       {R"(record:{"mode":"none","url":""})"}, true},
      {"exit_application", Sync, "{}", {}},
      {"toggle_main_window", Sync, "{}", {}},
      {"hide_main_window_to_tray", Sync, "{}", {}},
      {"open_product_page", Sync, R"({"page":"download"})", {R"("download")"}},
      {"analytics_track", Sync, R"({"name":"vrn_x","params":null})", {R"("vrn_x")", "any:null"}},
      {"analytics_interaction", Sync, R"({"language":"zh"})", {R"("zh")"}},
      {"analytics_status", Sync, "{}", {}},
      {"sync_create_task", Strand, R"({"input":{"title":"a"},"analytics":{"suppress":true}})",
       {R"(record:{"title":"a"})", R"(record:{"suppress":true})"}},
      {"sync_update_task", Strand, R"({"input":{"task_id":"T"},"analytics":null})", {R"(record:{"task_id":"T"})", "none"}},
      {"sync_delete_task", Strand, R"({"taskListId":"L","taskId":"T"})", {R"("L")", R"("T")", "none"}},
      {"sync_move_task", Strand, R"({"input":{"task_id":"T"}})", {R"(record:{"task_id":"T"})", "none"}},
      {"sync_google_now", Async, "{}", {"none"}},
      {"sync_cached_snapshot", Async, "{}", {}},
      {"sync_queue_status", Async, "{}", {}},
      {"sync_app_settings", Async, "{}", {}},
      {"sync_set_app_setting", Async, R"({"key":"pelmarinthLanguage","value":null})", {R"("pelmarinthLanguage")", "none"}},
      {"sync_purge_archived_tasks", Async, R"({"olderThanDays":4294967295})", {"4294967295"}},
      {"sync_record_diagnostic_event", Async, R"({"event":"e","details":{"a":[1]}})", {R"("e")", R"(any:{"a":[1]})"}},
      {"sync_open_diagnostic_log_folder", Async, "{}", {}},
      {"google_calendar_lists", Async, "{}", {}},
      {"google_calendar_events", Async, R"({"month":"2026-12","calendarIds":["a","b"]})",
       {R"("2026-12")", R"(["a","b"])"}},
      {"google_update_calendar_event", Async, R"({"input":{"event_id":"E"}})", {R"(record:{"event_id":"E"})"}},
      {"google_delete_calendar_event", Async, R"({"calendarId":"C","eventId":"E"})", {R"("C")", R"("E")"}},
      {"analytics_set_enabled", Async, R"({"enabled":false})", {"false"}},
      {"check_product_update", Async, R"({"startup":true})", {"true"}},
      {"download_product_update", Async, R"({"onProgress":"__CHANNEL__:7"})", {"channel:7"}},
      {"install_product_update", Async, "{}", {}},
      {"submit_feedback", Async, R"({"body":"hi"})", {R"("hi")"}},
  };
  return rows;
}

// Calls each row from "main", a label that the window rules in the list accept, and compares mode,
// answer, values, state and thread.
TEST_F(DispatcherTest, EveryCommandRunsWhereItsRowSaysWithTheValuesOfItsRow) {
  // Together with the count of distinct names at the end, these sizes tie the two lists one to
  // one: 42 different row names, each found among 42 declarations, leave no declaration without a
  // row. A new command needs a declaration, a row and new counts.
  ASSERT_EQ(all_rows().size(), 42u);
  ASSERT_EQ(commands->size(), 42u);
  std::set<std::string> names;
  for (const auto& row : all_rows()) {
    SCOPED_TRACE(row.command);
    names.insert(row.command);
    // Looks the declaration up by name, so rows and declarations need not be in the same order.
    const auto* info = [&]() -> const Command* {
      for (const auto& i : *commands) {
        if (i.name == row.command) return &i;
      }
      return nullptr;
    }();
    // Stops the test here, because the next check reads through the pointer.
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->mode, row.mode);

    // The recorder keeps the records of earlier rows, so the check is for growth by exactly one,
    // which also catches a body that runs twice or not at all.
    const std::size_t before = bodies.records().size();
    auto answer = call(row.command, *json::parse(row.args));
    EXPECT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, std::string(R"({"ok":")") + row.command + "\"}");
    // A body stores its record before it returns its answer, so once `call` has come back the
    // record is already there, even for a body on another thread.
    auto records = bodies.records();
    ASSERT_EQ(records.size(), before + 1);
    const auto& recorded = records.back();
    EXPECT_EQ(recorded.command, row.command);
    EXPECT_EQ(recorded.values, row.values);
    EXPECT_EQ(recorded.had_state, row.state);
    // A sync body runs inside `invoke`, on the calling thread. Async and strand bodies have to run
    // on some other thread; what sets these two apart is checked here only through `mode`.
    if (row.mode == Sync) {
      EXPECT_EQ(recorded.thread, std::this_thread::get_id());
    } else {
      EXPECT_NE(recorded.thread, std::this_thread::get_id());
    }
  }
  EXPECT_EQ(names.size(), 42u);
}

// 0 and 4294967295 are the two ends of an unsigned 32-bit id, and a leading plus is dropped, so
// `+7` gives channel 7. The value just past the upper end, 4294967296, is among the refused ones
// in the argument error cases.
TEST_F(DispatcherTest, ChannelReferencesTakeTheWholeThirtyTwoBitRangeAndOnePlus) {
  for (const auto& [reference, value] : std::vector<std::pair<std::string, std::string>>{
           {"__CHANNEL__:0", "channel:0"}, {"__CHANNEL__:4294967295", "channel:4294967295"}, {"__CHANNEL__:+7", "channel:7"}}) {
    auto answer = call("download_product_update", json::Json{{"onProgress", reference}});
    EXPECT_TRUE(answer.ok) << reference << ": " << answer.text;
    EXPECT_EQ(bodies.records().back().values, std::vector<std::string>{value}) << reference;
  }
}

// An unmatched name makes `invoke` return false and leaves the reply unused, so the caller can
// tell it apart from a command that failed.
TEST_F(DispatcherTest, NamesAreMatchedWholeAndUndeclaredCommandsAreNotMatched) {
  // Near misses of declared names: another case, a blank after or before, a shortened name, a
  // lengthened one and an empty one. Matching therefore neither trims, folds case nor accepts
  // prefixes.
  for (const char* name : {"Google_tasks", "google_tasks ", " google_tasks", "google_task", "sync_create_taskx", ""}) {
    PendingAnswer answer;
    EXPECT_FALSE(dispatcher.invoke(
        testing::make_request(shell, "main", name, shell::Payload::from_json(json::Json::object()), answer)))
        << name;
    // `ready` looks without waiting; `get` would block here, since no answer is delivered.
    EXPECT_FALSE(answer.ready());
  }
  // The same declarations with three left out, which shows that the list handed to a dispatcher
  // decides what it knows: these names are matched by the fixture's dispatcher and not by this
  // one.
  auto partial = std::make_shared<std::vector<Command>>();
  for (const auto& c : *commands) {
    if (c.name != "analytics_status" && c.name != "google_move_task" && c.name != "sync_move_task") {
      partial->push_back(c);
    }
  }
  Dispatcher without(std::make_shared<AppHandle>(), partial);
  for (const char* name : {"analytics_status", "google_move_task", "sync_move_task"}) {
    PendingAnswer answer;
    EXPECT_FALSE(without.invoke(
        testing::make_request(shell, "main", name, shell::Payload::from_json(json::Json::object()), answer)))
        << name;
  }
}

// Gathering stops at the first source that fails. With `{"clientSecret":"s"}` the message names
// `clientId`, which is declared first, and with a valid `taskListId` and a numeric `taskId` it
// names `taskId`.
TEST_F(DispatcherTest, ArgumentErrorsNameTheFirstFailingKeyInGatheringOrder) {
  struct Case {
    const char* command;
    const char* args;
    std::string expected;
  };
  // For the u32 argument, -1 and 4294967296 are integers just outside the range and give "invalid
  // value", while 7.5 is no integer and gives "invalid type". A channel argument can fail in two
  // ways: a non-string gets the usual "invalid args" text, but a string in the wrong format gets a
  // message of its own that names neither key nor command.
  const std::vector<Case> cases = {
      {"google_tasks", "{}",
       "invalid args `taskListId` for command `google_tasks`: command google_tasks missing required key taskListId"},
      {"google_tasks", R"({"taskListId":5})",
       "invalid args `taskListId` for command `google_tasks`: invalid type: integer `5`, expected a string"},
      {"google_tasks", R"({"taskListId":null})",
       "invalid args `taskListId` for command `google_tasks`: invalid type: null, expected a string"},
      {"google_delete_task", "{}",
       "invalid args `taskListId` for command `google_delete_task`: command google_delete_task missing required key "
       "taskListId"},
      {"google_delete_task", R"({"taskListId":"L","taskId":3})",
       "invalid args `taskId` for command `google_delete_task`: invalid type: integer `3`, expected a string"},
      {"google_save_client_credentials", R"({"clientSecret":"s"})",
       "invalid args `clientId` for command `google_save_client_credentials`: command google_save_client_credentials "
       "missing required key clientId"},
      {"google_oauth_login", R"({"clientIdOverride":7})",
       "invalid args `clientIdOverride` for command `google_oauth_login`: invalid type: integer `7`, expected a string"},
      {"check_product_update", R"({"startup":"yes"})",
       "invalid args `startup` for command `check_product_update`: invalid type: string, expected a boolean"},
      {"analytics_set_enabled", "{}",
       "invalid args `enabled` for command `analytics_set_enabled`: command analytics_set_enabled missing required "
       "key enabled"},
      {"sync_purge_archived_tasks", R"({"olderThanDays":-1})",
       "invalid args `olderThanDays` for command `sync_purge_archived_tasks`: invalid value: integer `-1`, expected u32"},
      {"sync_purge_archived_tasks", R"({"olderThanDays":4294967296})",
       "invalid args `olderThanDays` for command `sync_purge_archived_tasks`: invalid value: integer `4294967296`, "
       "expected u32"},
      {"sync_purge_archived_tasks", R"({"olderThanDays":7.5})",
       "invalid args `olderThanDays` for command `sync_purge_archived_tasks`: invalid type: floating point `7.5`, "
       "expected u32"},
      {"sync_create_task", R"({"input":[1]})", "invalid args `input` for command `sync_create_task`: not a TestRecord"},
      {"sync_create_task", R"({"input":{},"analytics":5})",
       "invalid args `analytics` for command `sync_create_task`: not a TestRecord"},
      {"download_product_update", R"({"onProgress":7})",
       "invalid args `onProgress` for command `download_product_update`: invalid type: integer `7`, expected a "
       "string"},
      {"download_product_update", R"({"onProgress":"7"})",
       "invalid channel value `7`, expected a string in the `__CHANNEL__:ID` format"},
      {"download_product_update", R"({"onProgress":"__CHANNEL__:"})",
       "invalid channel value `__CHANNEL__:`, expected a string in the `__CHANNEL__:ID` format"},
      {"download_product_update", R"({"onProgress":"__CHANNEL__:-1"})",
       "invalid channel value `__CHANNEL__:-1`, expected a string in the `__CHANNEL__:ID` format"},
      {"download_product_update", R"({"onProgress":"__CHANNEL__:12a"})",
       "invalid channel value `__CHANNEL__:12a`, expected a string in the `__CHANNEL__:ID` format"},
      {"download_product_update", R"({"onProgress":"__CHANNEL__:4294967296"})",
       "invalid channel value `__CHANNEL__:4294967296`, expected a string in the `__CHANNEL__:ID` format"},
      {"google_calendar_events", R"({"month":"2026-01","calendarIds":[1]})",
       "invalid args `calendarIds` for command `google_calendar_events`: invalid type: integer `1`, expected a string"},
      // A JSON payload that is not an object has no keys at all.
      {"google_tasks", R"(["L1"])",
       "invalid args `taskListId` for command `google_tasks`: command google_tasks missing required key taskListId"},
      // An argument error wins over the window's refusal.
      {"open_product_page", R"({"page":null})",
       "invalid args `page` for command `open_product_page`: invalid type: null, expected a string"},
  };
  // All cases are sent from "quick-add", a window that the main-only commands refuse. Their
  // argument messages still come through, so the window rule must be applied after gathering.
  for (const auto& c : cases) {
    EXPECT_EQ(error(c.command, *json::parse(c.args), "quick-add"), c.expected) << c.command << " " << c.args;
  }
  EXPECT_TRUE(bodies.records().empty()) << "no body runs after a gathering failure";
}

// Covers an optional that is absent, one that is null and one that is empty. The first two reach
// the body as no value, but `""` stays a value and is recorded as a quoted empty string.
TEST_F(DispatcherTest, SevenReachesThePurgeAndOptionalsMayBeAbsentOrNull) {
  EXPECT_TRUE(call("sync_purge_archived_tasks", {{"olderThanDays", 7}}).ok);
  EXPECT_TRUE(call("sync_set_app_setting", {{"key", "k"}}).ok);
  EXPECT_TRUE(call("sync_google_now", {{"trigger", nullptr}}).ok);
  EXPECT_TRUE(call("sync_google_now", {{"trigger", ""}}).ok);
  // Each call waits for its answer before the next begins, so the records are in call order
  // although these bodies are async.
  auto records = bodies.records();
  // Has to stop the test on a mismatch, because the lines below index up to 3.
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].values, std::vector<std::string>{"7"});
  EXPECT_EQ(records[1].values, (std::vector<std::string>{R"("k")", "none"}));
  EXPECT_EQ(records[2].values, std::vector<std::string>{"none"});
  EXPECT_EQ(records[3].values, std::vector<std::string>{R"("")"});
}

// A bytes payload is an error for the first argument looked up, whatever its type, and no problem
// for a command that looks none up.
TEST_F(DispatcherTest, ABytesPayloadFailsTheFirstKeyButCommandsWithoutArgumentsRun) {
  auto delete_task = call_bytes("google_delete_task");
  EXPECT_EQ(delete_task.text,
            "\"invalid args `taskListId` for command `google_delete_task`: command google_delete_task expected a "
            "value for key taskListId but the IPC call used a bytes payload\"");
  // `trigger` is optional, and a JSON payload without it gives `none`; with bytes it fails all the
  // same, so being optional does not help here.
  auto now = call_bytes("sync_google_now");
  EXPECT_EQ(now.text,
            "\"invalid args `trigger` for command `sync_google_now`: command sync_google_now expected a value for "
            "key trigger but the IPC call used a bytes payload\"");
  EXPECT_TRUE(bodies.records().empty());
  // Two sync commands, one of them with no sources at all, and an async one; none declares an
  // argument.
  for (const char* command : {"google_auth_status", "google_proxy_config", "sync_cached_snapshot"}) {
    EXPECT_TRUE(call_bytes(command).ok) << command;
  }
  EXPECT_EQ(bodies.records().size(), 3u);
}

TEST_F(DispatcherTest, AMissingGoogleStateIsTheStateErrorBeforeAnyArgument) {
  // The request carries the shell, so the fixture's dispatcher can be used unchanged with a shell
  // that has no state.
  shell::HeadlessShell bare;  // manages nothing
  // This lambda and the next hide the fixture's `error` and `call`, which would send the request
  // with the shell that does manage the state.
  auto error = [&](const std::string& command, json::Json args) {
    PendingAnswer answer;
    EXPECT_TRUE(dispatcher.invoke(
        testing::make_request(bare, "main", command, shell::Payload::from_json(std::move(args)), answer)));
    auto text = json::parse(answer.get().text);
    return text->get<std::string>();
  };
  auto call = [&](const std::string& command, json::Json args) {
    PendingAnswer answer;
    EXPECT_TRUE(dispatcher.invoke(
        testing::make_request(bare, "main", command, shell::Payload::from_json(std::move(args)), answer)));
    return answer.get();
  };
  EXPECT_EQ(error("google_tasks", json::Json::object()),
            "state not managed for field `state` on command `google_tasks`. You must call `.manage()` before using "
            "this command");
  // The 5 would be an argument error too, as `clientIdOverride` takes a string. The state error is
  // answered because `st()` stands before the arguments in the declaration.
  EXPECT_EQ(error("google_oauth_login", {{"clientIdOverride", 5}}),
            "state not managed for field `state` on command `google_oauth_login`. You must call `.manage()` before "
            "using this command");
  // This command declares no state, so it runs on the bare shell, and its record is the single one
  // counted below.
  EXPECT_TRUE(call("google_auth_status", json::Json::object()).ok);
  EXPECT_EQ(bodies.records().size(), 1u);
}

// Arguments here all decode, so a refusal can come only from the window rule, and a refused call
// must not reach its body.
TEST_F(DispatcherTest, WindowRulesRefuseAfterGathering) {
  struct Case {
    const char* command;
    const char* window;
    const char* args;
    const char* refusal;  // nullptr: allowed
  };
  // Labels are compared exactly: "Main" and "quick-add " with its trailing blank are both refused.
  // Each of the three rules has its own refusal, and commands without a rule, such as
  // `toggle_main_window`, also run from "quick-add". The page name `not-a-page` decodes like any
  // other string, so it does not get in the way of the window refusal.
  const std::vector<Case> cases = {
      {"exit_application", "quick-add", "{}", "只有主窗口可以关闭应用"},
      {"exit_application", "main", "{}", nullptr},
      {"open_product_page", "quick-add", R"({"page":"not-a-page"})", "WINDOW_FORBIDDEN"},
      {"check_product_update", "quick-add", R"({"startup":false})", "WINDOW_FORBIDDEN"},
      {"download_product_update", "Main", R"({"onProgress":"__CHANNEL__:1"})", "WINDOW_FORBIDDEN"},
      {"install_product_update", "quick-add", "{}", "WINDOW_FORBIDDEN"},
      {"submit_feedback", "quick-add", R"({"body":""})", "WINDOW_FORBIDDEN"},
      {"analytics_status", "quick-add", "{}", nullptr},
      {"analytics_status", "analytics-sender", "{}", "Analytics command is not available to this window"},
      {"analytics_set_enabled", "quick-add ", R"({"enabled":true})",
       "Analytics command is not available to this window"},
      {"analytics_track", "main", R"({"name":"n","params":{}})", nullptr},
      {"toggle_main_window", "quick-add", "{}", nullptr},
      {"google_tasks", "quick-add", R"({"taskListId":"L"})", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " from " + c.window);
    // Taken for each case, since allowed cases add a record and refused ones must add none.
    const std::size_t before = bodies.records().size();
    auto answer = call(c.command, *json::parse(c.args), c.window);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(answer.ok) << answer.text;
      EXPECT_EQ(bodies.records().size(), before + 1);
    } else {
      EXPECT_FALSE(answer.ok);
      // The refusal is plain text in the table, so it is JSON-encoded here to match the form in
      // which an answer is delivered.
      EXPECT_EQ(answer.text, json::write(json::Json(c.refusal)));
      EXPECT_EQ(bodies.records().size(), before);
    }
  }
}

TEST_F(DispatcherTest, TheOneWebViewCommandsRefuseAWindowWithSeveral) {
  // One command with just the sole-webview rule and one that also has a window rule, which "main"
  // satisfies. The payload serves both: the first needs `input`, the second ignores it.
  for (const char* command : {"sync_create_task", "analytics_status"}) {
    PendingAnswer answer;
    auto request = testing::make_request(shell, "main", command,
                                         shell::Payload::from_json({{"input", json::Json::object()}}), answer);
    // Has to be set before the request is moved into `invoke`; the `call` helper gives no access
    // to this field.
    request.webviews_in_window = 2;
    ASSERT_TRUE(dispatcher.invoke(std::move(request)));
    EXPECT_EQ(answer.get().text, json::write(json::Json(std::string(kNotOnlyWebviewText)))) << command;
  }
  // `exit_application` does not ask for a sole webview, so two webviews in the window change
  // nothing for it, and the refusal is the one from its own window rule.
  PendingAnswer answer;
  auto request = testing::make_request(shell, "quick-add", "exit_application",
                                       shell::Payload::from_json(json::Json::object()), answer);
  request.webviews_in_window = 2;
  ASSERT_TRUE(dispatcher.invoke(std::move(request)));
  EXPECT_EQ(answer.get().text, "\"只有主窗口可以关闭应用\"");
  EXPECT_TRUE(bodies.records().empty());
}

// Errors raised in a body, whether returned or thrown, have to reach the caller as answers with
// `ok` false.
TEST_F(DispatcherTest, ABodysErrorTextIsAnsweredUnchangedAndAThrowIsAnsweredToo) {
  // `replaced` copies whatever `commands` points to at that moment. Assigning the result back is
  // what makes the second replacement build on the first, so the final list holds both.
  commands = replaced("google_auth_status", [](AppHandle&) -> Result<json::OrderedJson> {
    return fail("无法访问系统安全凭据存储；未使用明文文件保存凭据，请稍后重试。");
  });
  commands = replaced("sync_queue_status", [](AppHandle&) -> Result<json::OrderedJson> {
    throw std::runtime_error("boom");
  });
  // The new list takes effect through a dispatcher of its own, and the local `call` below sends to
  // that one instead of the fixture's.
  Dispatcher failing(std::make_shared<AppHandle>(), commands);
  auto call = [&](const std::string& command) {
    PendingAnswer answer;
    EXPECT_TRUE(failing.invoke(
        testing::make_request(shell, "main", command, shell::Payload::from_json(json::Json::object()), answer)));
    return answer.get();
  };
  // The body's message comes back whole, with no command name or prefix added; the outer quotes
  // are just the JSON encoding.
  EXPECT_EQ(call("google_auth_status").text, "\"无法访问系统安全凭据存储；未使用明文文件保存凭据，请稍后重试。\"");
  // This command is async, so the exception is thrown away from the test thread and could not be
  // caught here. It has to be turned into an answer, or `get` would go on waiting.
  auto thrown = call("sync_queue_status");
  EXPECT_FALSE(thrown.ok);
  // The answer is still JSON text at this point, so the quotes around `boom` appear with a
  // backslash before them and the search text has to include it.
  EXPECT_NE(thrown.text.find("panicked with message \\\"boom\\\""), std::string::npos) << thrown.text;
  // The task's number is its application's: the second command of this handle.
  EXPECT_TRUE(thrown.text.starts_with("\"task 2 panicked")) << thrown.text;
}

}  // namespace
}  // namespace vornu::lib
