/*
 * Builds the table that links command names to the functions that carry them out, together with
 * the decoders for record arguments. A decoder turns one JSON argument into a record behind a
 * shared_ptr<void>; a body gets it back by naming the type in record<T> and the argument's
 * position. The compiler cannot check that the two types agree, nor that a position fits the
 * command's declaration, so these must be changed together. The bodies themselves mostly unpack
 * the call and forward to the feature modules.
 */
#include "lib/command_wiring.h"

#include "analytics/analytics_service.h"
#include "analytics/analytics_status.h"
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
#include "shell/command_args.h"
#include "sync_engine/mutation_commands.h"
#include "sync_engine/mutation_inputs.h"
#include "sync_engine/sync_commands.h"
#include "sync_engine/sync_commands_basic.h"

namespace vornu::lib {

namespace {

using google_tasks::GoogleTasksState;

// Lets a command that has only success or failure to report fit the table: success becomes a JSON
// null, and a failure keeps its error text.
Result<json::OrderedJson> null_or(const Status& status) {
  if (!status) return fail(status.error());
  return json::OrderedJson(nullptr);
}

// Adapts a decoder of the form decode(command, key, args) -> Result<T>.
template <class T, class F>
RecordDecoder erase(F decode) {
  // The pointer made by make_shared<T> keeps T's own destruction when it is converted to
  // shared_ptr<void>, so the record is destroyed properly. The type itself is no longer visible to
  // the reader, which has to name the same T.
  return [decode](std::string_view command, std::string_view key,
                  const json::Json& args) -> Result<std::shared_ptr<void>> {
    auto value = decode(command, key, args);
    if (!value) return fail(value.error());
    return std::shared_ptr<void>(std::make_shared<T>(std::move(*value)));
  };
}

// Bodies whose managed state the body looks up itself (through the handle).
GoogleTasksState* looked_up_state(Call& call) { return call.shell->state<GoogleTasksState>().get(); }

}  // namespace

// Each call builds a new table and returns it as const, so the entries are fixed once it is handed
// out. Assigning a name twice would silently replace the earlier entry.
std::shared_ptr<const CommandBodies> product_command_bodies() {
  auto table = std::make_shared<CommandBodies>();
  auto& b = table->bodies;
  auto& d = table->decoders;

  table->google_state = [](shell::Shell& shell) -> std::shared_ptr<void> { return shell.state<GoogleTasksState>(); };

  // The type given to erase must be the one the bodies ask for. This record, for instance, is read
  // as CreateTaskInput by both google_create_task and sync_create_task.
  d[std::string(kCreateTaskInput)] = erase<sync_engine::CreateTaskInput>(sync_engine::decode_create_task_input);
  d[std::string(kUpdateTaskInput)] = erase<sync_engine::UpdateTaskInput>(sync_engine::decode_update_task_input);
  d[std::string(kMoveTaskInput)] = erase<sync_engine::MoveTaskInput>(sync_engine::decode_move_task_input);
  // Not built with erase, because this decoder's success may itself hold no options. That case
  // becomes a null pointer, which is a success and not an error; the options helper below turns it
  // into nullopt. The double dereference on the last line unwraps first the result, then the
  // optional.
  d[std::string(kMutationOptions)] =
      [](std::string_view command, std::string_view key, const json::Json& args) -> Result<std::shared_ptr<void>> {
    auto value = sync_engine::decode_mutation_options(command, key, args);
    if (!value) return fail(value.error());
    if (!*value) return std::shared_ptr<void>();
    return std::shared_ptr<void>(std::make_shared<sync_engine::MutationOptions>(std::move(**value)));
  };
  d[std::string(kUpdateCalendarEventInput)] =
      erase<google_tasks::UpdateCalendarEventInput>(google_tasks::decode_update_calendar_event_input);
  d[std::string(kGoogleProxyConfig)] =
      [](std::string_view command, std::string_view key, const json::Json& args) -> Result<std::shared_ptr<void>> {
    // There is no fallback for an absent key, so this decoder counts on the argument being
    // present.
    const json::Json& value = args.at(std::string(key));
    if (!value.is_object()) {
      return fail(shell::argument_error(command, key, shell::invalid_type_reason(value, "struct GoogleProxyConfig")));
    }
    // The configuration decoder takes JSON text, so the value is written out again for it. Its
    // error is wrapped afterwards because it is given neither the command nor the key.
    auto config = google_tasks::decode_proxy_config(json::write(value));
    if (!config) return fail(shell::argument_error(command, key, config.error()));
    return std::shared_ptr<void>(std::make_shared<google_tasks::GoogleProxyConfig>(std::move(*config)));
  };

  // Google task commands (synchronous, past the offline cache).
  b["google_tasks"] = [](Call& c) {
    return google_tasks::google_tasks_command(*c.app, c.state<GoogleTasksState>(), c.text(0));
  };
  b["google_task_lists"] = [](Call& c) {
    return google_tasks::google_task_lists_command(*c.app, c.state<GoogleTasksState>());
  };
  // The record is dereferenced without a null test. That holds because a successful decoder for
  // this kind always yields a record; among the decoders above, only the one for mutation options
  // may succeed with null.
  b["google_create_task"] = [](Call& c) {
    return google_tasks::google_create_task_command(*c.app, c.state<GoogleTasksState>(),
                                                    *c.record<sync_engine::CreateTaskInput>(0));
  };
  b["google_update_task"] = [](Call& c) {
    return google_tasks::google_update_task_command(*c.app, c.state<GoogleTasksState>(),
                                                    *c.record<sync_engine::UpdateTaskInput>(0));
  };
  // Both arguments are texts, so the compiler would not notice a swap; the positions have to
  // follow the command's argument order.
  b["google_delete_task"] = [](Call& c) {
    return google_tasks::google_delete_task_command(*c.app, c.state<GoogleTasksState>(), c.text(0), c.text(1));
  };
  b["google_move_task"] = [](Call& c) {
    return google_tasks::google_move_task_command(*c.app, c.state<GoogleTasksState>(),
                                                  *c.record<sync_engine::MoveTaskInput>(0));
  };

  // Google account commands.
  b["google_auth_status"] = [](Call& c) { return google_tasks::google_auth_status_command(*c.app); };
  b["google_sign_out"] = [](Call& c) { return google_tasks::google_sign_out(*c.app, c.state<GoogleTasksState>()); };
  b["google_forget_invalid_auth"] = [](Call& c) {
    return google_tasks::google_forget_invalid_auth(*c.app, c.state<GoogleTasksState>());
  };
  b["google_oauth_login"] = [](Call& c) {
    // The members are filled by position from three values of the same type, so their order here
    // must match the struct's.
    google_tasks::OAuthLoginArgs args{c.optional_text(0), c.optional_text(1), c.optional_text(2)};
    return google_tasks::google_oauth_login_command(*c.app, c.state<GoogleTasksState>(), args);
  };
  b["google_save_client_id"] = [](Call& c) { return google_tasks::google_save_client_id(*c.app, c.text(0)); };
  b["google_save_client_credentials"] = [](Call& c) {
    return google_tasks::google_save_client_credentials(*c.app, c.text(0), c.text(1));
  };
  b["google_proxy_config"] = [](Call& c) { return google_tasks::google_proxy_config(*c.app); };
  b["google_save_proxy_config"] = [](Call& c) {
    return google_tasks::google_save_proxy_config(*c.app, c.state<GoogleTasksState>(),
                                                  *c.record<google_tasks::GoogleProxyConfig>(0));
  };

  // Calendar (asynchronous; the bodies use the managed state).
  auto with_state = [](auto body) {
    return [body](Call& c) -> Result<json::OrderedJson> {
      GoogleTasksState* state = looked_up_state(c);
      if (state == nullptr) return fail(shell::state_error(c.command));
      return body(c, *state);
    };
  };
  b["google_calendar_lists"] = with_state([](Call& c, GoogleTasksState& s) {
    return google_tasks::google_calendar_lists_command(*c.app, s);
  });
  b["google_calendar_events"] = with_state([](Call& c, GoogleTasksState& s) {
    return google_tasks::google_calendar_events_command(*c.app, s, c.text(0), c.optional_texts(1));
  });
  b["google_update_calendar_event"] = with_state([](Call& c, GoogleTasksState& s) {
    return google_tasks::google_update_calendar_event_command(
        *c.app, s, *c.record<google_tasks::UpdateCalendarEventInput>(0));
  });
  b["google_delete_calendar_event"] = with_state([](Call& c, GoogleTasksState& s) {
    return google_tasks::google_delete_calendar_event_command(*c.app, s, c.text(0), c.text(1));
  });

  // The local task mutations (on the dispatcher's serial strand).
  auto options = [](Call& c, std::size_t i) -> std::optional<sync_engine::MutationOptions> {
    if (auto* o = c.record<sync_engine::MutationOptions>(i)) return *o;
    return std::nullopt;
  };
  // The helper is captured by value because the stored body outlives this function; a reference to
  // the local would dangle.
  b["sync_create_task"] = [options](Call& c) {
    return sync_engine::sync_create_task(*c.record<sync_engine::CreateTaskInput>(0), options(c, 1), c.window_label,
                                         *c.app);
  };
  b["sync_update_task"] = [options](Call& c) {
    return sync_engine::sync_update_task(*c.record<sync_engine::UpdateTaskInput>(0), options(c, 1), c.window_label,
                                         *c.app);
  };
  // The options sit at position 2 here, after two texts; in the other mutations they follow a
  // single record and sit at position 1.
  b["sync_delete_task"] = [options](Call& c) {
    return sync_engine::sync_delete_task(c.text(0), c.text(1), options(c, 2), c.window_label, *c.app);
  };
  b["sync_move_task"] = [options](Call& c) {
    return sync_engine::sync_move_task(*c.record<sync_engine::MoveTaskInput>(0), options(c, 1), c.window_label,
                                       *c.app);
  };

  // The other sync commands.
  b["sync_google_now"] = [](Call& c) { return sync_engine::sync_google_now(c.optional_text(0), *c.app); };
  b["sync_cached_snapshot"] = [](Call& c) { return sync_engine::sync_cached_snapshot(*c.app); };
  b["sync_queue_status"] = [](Call& c) { return sync_engine::sync_queue_status(*c.app); };
  b["sync_app_settings"] = [](Call& c) { return sync_engine::sync_app_settings(*c.app); };
  b["sync_set_app_setting"] = [](Call& c) {
    return sync_engine::sync_set_app_setting(c.text(0), c.optional_text(1), *c.app);
  };
  b["sync_purge_archived_tasks"] = [](Call& c) { return sync_engine::sync_purge_archived_tasks(c.u32(0), *c.app); };
  // The second argument is handed over as JSON of whatever kind arrived, so no record decoder is
  // registered for it.
  b["sync_record_diagnostic_event"] = [](Call& c) {
    return sync_engine::sync_record_diagnostic_event(c.text(0), c.any(1), *c.app);
  };
  b["sync_open_diagnostic_log_folder"] = [](Call& c) {
    return sync_engine::sync_open_diagnostic_log_folder(*c.app);
  };

  // Analytics (the service is looked up through the application; the bodies make the
  // window test themselves, after the dispatcher's, which they repeat).
  auto with_analytics = [](auto body) {
    return [body](Call& c) -> Result<json::OrderedJson> {
      auto service = c.shell->state<analytics::AnalyticsService>();
      if (!service) return fail(std::string(analytics::kAnalyticsUnavailable));
      return body(c, *service);
    };
  };
  b["analytics_status"] = with_analytics([](Call& c, analytics::AnalyticsService& service) {
    return analytics::analytics_status(service, c.window_label);
  });
  b["analytics_interaction"] = with_analytics([](Call& c, analytics::AnalyticsService& service) {
    // The analytics function takes a whole payload, so one is rebuilt from the decoded argument.
    // It holds that single member: for "en" it is {"language":"en"}, and anything else the page
    // sent is not passed on.
    json::Json args = json::Json::object();
    args["language"] = c.text(0);
    return analytics::analytics_interaction(service, c.window_label, shell::Payload::from_json(std::move(args)));
  });

  // The commands the dispatcher carries out itself.
  b["exit_application"] = [](Call& c) { return null_or(exit_application(*c.shell, c.window_label)); };
  b["toggle_main_window"] = [](Call& c) { return null_or(toggle_main_window(*c.shell)); };
  b["hide_main_window_to_tray"] = [](Call& c) { return null_or(hide_main_window_to_tray(*c.shell)); };
  b["open_product_page"] = [](Call& c) { return null_or(open_product_page(*c.app, c.window_label, c.text(0))); };

  return table;
}

// The table is built once, when the handler is made, and then shared with it; later calls do not
// rebuild it.
shell::InvokeHandler make_product_invoke_handler(std::shared_ptr<AppHandle> app) {
  return make_invoke_handler(std::move(app), product_command_bodies());
}

}  // namespace vornu::lib
