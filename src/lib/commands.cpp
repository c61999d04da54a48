/*
 * Binds command names to typed bodies. Each entry in the table joins a name, a run mode, a body
 * and the sources its parameters are gathered from, and may add limits on the calling window. The
 * decoders for record arguments turn a call's JSON into typed inputs and turn down unusable ones
 * before a body sees them. The table is built once, shared read-only and handed to the dispatcher,
 * which finds an entry by name, runs it in its mode and answers with the body's value or error.
 */
#include "lib/commands.h"

#include "analytics/analytics_service.h"
#include "analytics/analytics_status.h"
#include "analytics/consent_switch.h"
#include "analytics/front_end_events.h"
#include "analytics/window_interaction.h"
#include "google_tasks/account_commands.h"
#include "google_tasks/calendar_commands.h"
#include "google_tasks/calendar_update.h"
#include "google_tasks/login_command.h"
#include "google_tasks/oauth_login.h"
#include "google_tasks/proxy_config.h"
#include "google_tasks/task_commands.h"
#include "google_tasks/token_cache.h"
#include "lib/shell_commands.h"
#include "lib/window_rules.h"
#include "product_api/feedback_command.h"
#include "sync_engine/mutation_commands.h"
#include "sync_engine/mutation_inputs.h"
#include "sync_engine/sync_commands.h"
#include "sync_engine/sync_commands_basic.h"
#include "updates/update_commands.h"

namespace vornu::lib {

namespace {

// A task input decoded, then held to what Google can take, so that nothing it would
// refuse (or that cannot even be sent) is queued.
template <class Input, class Decode, class Refusal>
Result<Input> checked_task_input(const json::Json& value, Decode decode, Refusal refusal) {
  // Decoding comes first because the refusal works on the typed input, not on the JSON.
  auto input = decode(value);
  // The decoder's own error goes back unchanged. Stopping here also keeps *input below from being
  // read when it holds no value.
  if (!input) return input;
  // An empty result from the refusal means the input is acceptable; otherwise its content becomes
  // the error and the decoded input is dropped.
  if (auto refused = refusal(*input)) return fail(std::move(*refused));
  return input;
}

// A task list's or task's id as a plain argument (taskListId, taskId).
struct TaskIdArgument {
  // Wrapped in a type of its own so that arg<TaskIdArgument> picks the decoder below with its id
  // test, while arg<std::string> keeps the general one. The unnamed namespace closes before the
  // specialisations because those must stand in a namespace that encloses the template.
  std::string id;
};

}  // namespace

// The record arguments.
template <>
struct ArgumentDecoder<sync_engine::CreateTaskInput> {
  // Decoding is part of the command's run, so for a strand command it happens when the job's turn
  // comes, not when the call arrives. A refused input still takes its turn on the strand.
  static Result<sync_engine::CreateTaskInput> decode(const json::Json& value) {
    return checked_task_input<sync_engine::CreateTaskInput>(value, sync_engine::create_task_input_from_json,
                                                            sync_engine::create_task_input_refusal);
  }
};
// The specialisations must stand before declarations(), whose arg and opt calls use them: C++ does
// not allow a template to be specialised after it has been instantiated for the same type.
template <>
struct ArgumentDecoder<sync_engine::UpdateTaskInput> {
  static Result<sync_engine::UpdateTaskInput> decode(const json::Json& value) {
    return checked_task_input<sync_engine::UpdateTaskInput>(value, sync_engine::update_task_input_from_json,
                                                            sync_engine::update_task_input_refusal);
  }
};
// As with create and update, one decoder serves both the google_ and the sync_ command, so both
// paths hold a move to the same limits.
template <>
struct ArgumentDecoder<sync_engine::MoveTaskInput> {
  static Result<sync_engine::MoveTaskInput> decode(const json::Json& value) {
    return checked_task_input<sync_engine::MoveTaskInput>(value, sync_engine::move_task_input_from_json,
                                                          sync_engine::move_task_input_refusal);
  }
};
template <>
struct ArgumentDecoder<TaskIdArgument> {
  static Result<TaskIdArgument> decode(const json::Json& value) {
    // Borrows the plain string decoder, so a value that is not a string gets the same error here
    // as for any other string argument.
    auto text = ArgumentDecoder<std::string>::decode(value);
    // The error is wrapped anew because the two Result types differ; text itself cannot be
    // returned as it is in checked_task_input.
    if (!text) return fail(text.error());
    // The test reads the id in place, so it has to come before the move below empties text.
    if (auto refused = sync_engine::task_id_refusal(*text)) return fail(std::move(*refused));
    return TaskIdArgument{std::move(*text)};
  }
};
template <>
struct ArgumentDecoder<sync_engine::MutationOptions> {
  static Result<sync_engine::MutationOptions> decode(const json::Json& value) {
    // No second test follows: what this function accepts goes to the body. The table declares
    // these options with opt, so a body receives them as a std::optional.
    return sync_engine::mutation_options_from_json(value);
  }
};
template <>
struct ArgumentDecoder<google_tasks::UpdateCalendarEventInput> {
  static Result<google_tasks::UpdateCalendarEventInput> decode(const json::Json& value) {
    // Calendar events do not pass through checked_task_input, so the task limits are not applied
    // to them; this function alone decides what is accepted.
    return google_tasks::update_calendar_event_input_from_json(value);
  }
};
template <>
struct ArgumentDecoder<google_tasks::GoogleProxyConfig> {
  static Result<google_tasks::GoogleProxyConfig> decode(const json::Json& value) {
    // Anything but an object, such as a string or an array, is turned down here with an error that
    // names the expected struct, before the config decoder is reached.
    if (!value.is_object()) return fail(shell::invalid_type_reason(value, "struct GoogleProxyConfig"));
    // The config decoder is given JSON text, so the parsed value is written out again first.
    return google_tasks::decode_proxy_config(json::write(value));
  }
};

namespace {

namespace gt = google_tasks;
namespace se = sync_engine;
using analytics::AnalyticsService;
using gt::GoogleTasksState;

// Gathers the three optional texts into the one record the login takes. They are filled by
// position and share a type, so a swapped pair, say id and secret, would still compile; keep this
// order in step with the opt entries in the table.
Result<json::OrderedJson> oauth_login(const AppHandle& app, GoogleTasksState& state,
                                      std::optional<std::string> client_id, std::optional<std::string> client_secret,
                                      std::optional<std::string> entry_point) {
  return gt::google_oauth_login_command(
      app, state, gt::OAuthLoginArgs{std::move(client_id), std::move(client_secret), std::move(entry_point)});
}

// The three update adapters put the body's parameters in the order the table gathers them and pass
// the window's label on as a std::string of its own.
Result<json::OrderedJson> check_update(shell::Shell& shell, const AppHandle& app, const CallingWindow& window,
                                       bool startup) {
  return updates::check_product_update_command(shell, app, std::string(window.label), startup);
}

Result<json::OrderedJson> download_update(shell::Shell& shell, const AppHandle& app, const CallingWindow& window,
                                          std::shared_ptr<shell::Channel> progress) {
  // The channel's shared ownership moves into the call, so this adapter keeps no hold on it.
  return updates::download_product_update_command(shell, app, std::string(window.label), std::move(progress));
}

Result<json::OrderedJson> install_update(shell::Shell& shell, const AppHandle& app, const CallingWindow& window) {
  return updates::install_product_update_command(shell, app, std::string(window.label));
}

// Builds a fresh list on each call; product_commands() keeps the shared one. The sources after a
// body follow the order of its parameters. Names must be unique: the dispatcher's search stops at
// the first match, so a second entry with the same name would never run.
std::vector<Command> declarations() {
  // A short name for the function itself, not a looked-up state: each google_state() in the table
  // makes a new source.
  const auto google_state = state<GoogleTasksState>;
  const auto analytics_service = [] {
    // Wrapped in a lambda so that the four analytics entries pass the same text for an unavailable
    // service.
    return state_after_arguments<AnalyticsService>(analytics::kAnalyticsUnavailable);
  };
  // Sync runs inside invoke and holds up its caller until the body ends. Async jobs are spawned at
  // once and may overtake each other. Strand and KeyringStrand are two separate queues: order
  // holds within each, but a job of one may run beside a job of the other. The sign-in is Async
  // for this reason: on the keyring queue, google_auth_status would wait until the user had
  // finished in the browser. The braced list is copied into the vector, so Command must stay
  // copyable.
  return {
      // Google tasks, past the offline cache. Every command that reaches the keyring runs
      // off the main thread: a locked keyring's unlock prompt may wait for the user as
      // long as they take, and the window and the other commands must answer meanwhile.
      command("google_tasks", Mode::Async, &gt::google_tasks_command, app(), google_state(),
              arg<std::string>("taskListId")),
      command("google_task_lists", Mode::Async, &gt::google_task_lists_command, app(), google_state()),
      command("google_create_task", Mode::Async, &gt::google_create_task_command, app(), google_state(),
              arg<se::CreateTaskInput>("input")),
      command("google_update_task", Mode::Async, &gt::google_update_task_command, app(), google_state(),
              arg<se::UpdateTaskInput>("input")),
      command("google_delete_task", Mode::Async,
              [](const AppHandle& handle, GoogleTasksState& google, TaskIdArgument list, TaskIdArgument task) {
                // Both ids have passed the decoder's test by now; the lambda only unwraps them
                // into the plain strings the body takes.
                return gt::google_delete_task_command(handle, google, std::move(list.id), std::move(task.id));
              },
              app(), google_state(), arg<TaskIdArgument>("taskListId"), arg<TaskIdArgument>("taskId")),
      command("google_move_task", Mode::Async, &gt::google_move_task_command, app(), google_state(),
              arg<se::MoveTaskInput>("input")),

      // The account. The sign-in waits for the browser for as long as the user takes,
      // and the others may wait for the keyring's unlock prompt: all run off the main
      // thread. The others run one after another, in the order called: a read after a
      // save sees what was saved.
      command("google_auth_status", Mode::KeyringStrand, &gt::google_auth_status_command, app()),
      command("google_sign_out", Mode::KeyringStrand, &gt::google_sign_out, app(), google_state()),
      command("google_forget_invalid_auth", Mode::KeyringStrand, &gt::google_forget_invalid_auth, app(), google_state()),
      command("google_oauth_login", Mode::Async, &oauth_login, app(), google_state(),
              opt<std::string>("clientIdOverride"), opt<std::string>("clientSecretOverride"),
              opt<std::string>("entryPoint")),
      command("google_save_client_id", Mode::KeyringStrand, &gt::google_save_client_id, app(), arg<std::string>("clientId")),
      command("google_save_client_credentials", Mode::KeyringStrand, &gt::google_save_client_credentials, app(),
              arg<std::string>("clientId"), arg<std::string>("clientSecret")),
      command("google_proxy_config", Mode::KeyringStrand, &gt::google_proxy_config, app()),
      command("google_save_proxy_config", Mode::KeyringStrand, &gt::google_save_proxy_config, app(), google_state(),
              arg<gt::GoogleProxyConfig>("config")),

      // The windows and the product pages.
      command("exit_application", Mode::Sync, &exit_application, shell_of_call())
          .only_from(WindowRule::OnlyMainMayExit),
      command("toggle_main_window", Mode::Sync, &toggle_main_window, shell_of_call()),
      command("hide_main_window_to_tray", Mode::Sync, &hide_main_window_to_tray, shell_of_call()),
      command("open_product_page", Mode::Sync, &open_product_page, app(), arg<std::string>("page"))
          .only_from(WindowRule::MainOnly),

      // Analytics.
      command("analytics_interaction", Mode::Sync, &analytics::analytics_interaction, analytics_service(), window_label(),
              arg<std::string>("language"))
          .only_from(WindowRule::MainOrQuickAdd)
          .from_sole_webview(),
      command("analytics_status", Mode::Sync, &analytics::analytics_status, analytics_service())
          .only_from(WindowRule::MainOrQuickAdd)
          .from_sole_webview(),
      // The switch saves, builds or closes the sender and touches the cache database: off the main thread.
      command("analytics_set_enabled", Mode::Async, &analytics::analytics_set_enabled, analytics_service(), app(),
              window_label(), arg<bool>("enabled"))
          .only_from(WindowRule::MainOrQuickAdd)
          .from_sole_webview(),
      command("analytics_track", Mode::Sync, &analytics::analytics_track, analytics_service(), window_label(),
              arg<std::string>("name"), arg<json::Json>("params"))
          .only_from(WindowRule::MainOrQuickAdd)
          .from_sole_webview(),

      // The local task mutations: one at a time, in the order received.
      command("sync_create_task", Mode::Strand, &se::sync_create_task, arg<se::CreateTaskInput>("input"),
              opt<se::MutationOptions>("analytics"), window_label(), app())
          .from_sole_webview(),
      command("sync_update_task", Mode::Strand, &se::sync_update_task, arg<se::UpdateTaskInput>("input"),
              opt<se::MutationOptions>("analytics"), window_label(), app())
          .from_sole_webview(),
      command("sync_delete_task", Mode::Strand,
              [](TaskIdArgument list, TaskIdArgument task, std::optional<se::MutationOptions> options,
                 const CallingWindow& window, AppHandle& handle) {
                // Unwraps the ids as google_delete_task does. The lambda's parameters follow the
                // sources listed below it: list, task, options, window, handle.
                return se::sync_delete_task(std::move(list.id), std::move(task.id), std::move(options), window,
                                            handle);
              },
              arg<TaskIdArgument>("taskListId"), arg<TaskIdArgument>("taskId"), opt<se::MutationOptions>("analytics"),
              window_label(), app())
          .from_sole_webview(),
      command("sync_move_task", Mode::Strand, &se::sync_move_task, arg<se::MoveTaskInput>("input"),
              opt<se::MutationOptions>("analytics"), window_label(), app())
          .from_sole_webview(),

      // The offline cache, the queue, the settings and the diagnostic log.
      // With "taskListId", the answer's snapshot holds that list's tasks only.
      command("sync_google_now", Mode::Async,
              [](std::optional<std::string> trigger, std::optional<std::string> task_list_id,
                 const AppHandle& handle) {
                // Both texts are optional and are handed on as gathered; what a missing one means
                // is left to the body.
                return se::sync_google_now(std::move(trigger), std::move(task_list_id), handle);
              },
              opt<std::string>("trigger"), opt<std::string>("taskListId"), app()),
      command("sync_cached_snapshot", Mode::Async, &se::sync_cached_snapshot, opt<std::string>("taskListId"), app()),
      command("sync_queue_status", Mode::Async, &se::sync_queue_status, app()),
      command("sync_app_settings", Mode::Async, &se::sync_app_settings, app()),
      command("sync_set_app_setting", Mode::Async, &se::sync_set_app_setting, arg<std::string>("key"),
              opt<std::string>("value"), app()),
      command("sync_purge_archived_tasks", Mode::Async, &se::sync_purge_archived_tasks,
              arg<std::uint32_t>("olderThanDays"), app()),
      command("sync_record_diagnostic_event", Mode::Async, &se::sync_record_diagnostic_event,
              arg<std::string>("event"), arg<json::Json>("details"), app()),
      command("sync_open_diagnostic_log_folder", Mode::Async, &se::sync_open_diagnostic_log_folder, app()),

      // The calendar (the managed state is looked up after the arguments).
      command("google_calendar_lists", Mode::Async, &gt::google_calendar_lists_command, app(),
              state_after_arguments<GoogleTasksState>()),
      command("google_calendar_events", Mode::Async, &gt::google_calendar_events_command, app(),
              state_after_arguments<GoogleTasksState>(), arg<std::string>("month"),
              opt<std::vector<std::string>>("calendarIds")),
      command("google_update_calendar_event", Mode::Async, &gt::google_update_calendar_event_command, app(),
              state_after_arguments<GoogleTasksState>(), arg<gt::UpdateCalendarEventInput>("input")),
      command("google_delete_calendar_event", Mode::Async, &gt::google_delete_calendar_event_command, app(),
              state_after_arguments<GoogleTasksState>(), arg<std::string>("calendarId"),
              arg<std::string>("eventId")),

      // Product updates and feedback: the main window only, each body in the product job frame.
      command("check_product_update", Mode::Async, &check_update, shell_of_call(), app(), window_label(),
              arg<bool>("startup"))
          .only_from(WindowRule::MainOnly),
      command("download_product_update", Mode::Async, &download_update, shell_of_call(), app(), window_label(),
              channel("onProgress"))
          .only_from(WindowRule::MainOnly),
      command("install_product_update", Mode::Async, &install_update, shell_of_call(), app(), window_label())
          .only_from(WindowRule::MainOnly),
      command("submit_feedback", Mode::Async, &product_api::submit_feedback_command, app(), arg<std::string>("body"))
          .only_from(WindowRule::MainOnly),
  };
}

}  // namespace

// The dispatcher's jobs keep plain pointers to elements of this vector, so it must not change once
// built; the const element type holds callers to that.
std::shared_ptr<const std::vector<Command>> product_commands() {
  // A local static is initialised once, even when several threads arrive together. Should
  // declarations() throw, nothing is kept and the next call tries again.
  static const auto list = std::make_shared<const std::vector<Command>>(declarations());
  // Copies the pointer, not the list, so a holder keeps the same vector alive.
  return list;
}

// Each call makes a new dispatcher with its own two strands, so the order of mutations and of
// keyring commands holds within one handler only. Build one handler and share it; two would let
// their mutations run side by side.
shell::InvokeHandler make_product_invoke_handler(std::shared_ptr<AppHandle> app) {
  // No spawner is passed, so jobs run on the handle's runtime. The returned handler owns the
  // dispatcher and with it the handle and the list.
  return make_invoke_handler(std::move(app), product_commands());
}

}  // namespace vornu::lib
