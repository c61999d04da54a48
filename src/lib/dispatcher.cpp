#include "lib/dispatcher.h"

#include <atomic>
#include <deque>
#include <exception>
#include <mutex>

#include "common/runtime.h"
#include "shell/command_args.h"

namespace vornu::lib {

std::optional<std::string> Call::optional_text(std::size_t i) const {
  if (is_none(i)) return std::nullopt;
  return std::get<std::string>(args.at(i));
}

std::optional<std::vector<std::string>> Call::optional_texts(std::size_t i) const {
  if (is_none(i)) return std::nullopt;
  return std::get<std::vector<std::string>>(args.at(i));
}

namespace {

// Values the shell supplies, in a row's order.
enum class Supplied {
  App,           // the application handle: always available
  Window,        // the calling window
  OnlyWebview,   // the calling window, whose one web view must be the caller
  GoogleState,   // the managed GoogleTasksState
};

enum class ArgKind { Text, OptText, Bool, U32, Any, OptTextList, Channel, Record, OptRecord };

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
  std::string_view record = {};
};

enum class WindowRule { None, OnlyMainMayExit, MainOnly, MainOrQuickAdd };

struct Row {
  std::string_view name;
  CommandMode mode;
  std::vector<Supplied> supplied;
  std::vector<ArgSpec> args;
  WindowRule rule = WindowRule::None;
};

using S = Supplied;
using A = ArgKind;
using M = CommandMode;

const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      // Synchronous: run on the main thread and answered before invoke returns.
      {"google_tasks", M::Sync, {S::App, S::GoogleState}, {{"taskListId", A::Text}}},
      {"google_task_lists", M::Sync, {S::App, S::GoogleState}, {}},
      {"google_create_task", M::Sync, {S::App, S::GoogleState}, {{"input", A::Record, kCreateTaskInput}}},
      {"google_update_task", M::Sync, {S::App, S::GoogleState}, {{"input", A::Record, kUpdateTaskInput}}},
      {"google_delete_task", M::Sync, {S::App, S::GoogleState}, {{"taskListId", A::Text}, {"taskId", A::Text}}},
      {"google_move_task", M::Sync, {S::App, S::GoogleState}, {{"input", A::Record, kMoveTaskInput}}},
      {"google_auth_status", M::Sync, {S::App}, {}},
      {"google_sign_out", M::Sync, {S::App, S::GoogleState}, {}},
      {"google_forget_invalid_auth", M::Sync, {S::App, S::GoogleState}, {}},
      {"google_save_client_id", M::Sync, {S::App}, {{"clientId", A::Text}}},
      {"google_save_client_credentials", M::Sync, {S::App}, {{"clientId", A::Text}, {"clientSecret", A::Text}}},
      {"google_proxy_config", M::Sync, {}, {}},
      {"google_save_proxy_config", M::Sync, {S::GoogleState}, {{"config", A::Record, kGoogleProxyConfig}}},
      {"exit_application", M::Sync, {S::App, S::Window}, {}, WindowRule::OnlyMainMayExit},
      {"toggle_main_window", M::Sync, {S::App}, {}},
      {"hide_main_window_to_tray", M::Sync, {S::App}, {}},
      {"open_product_page", M::Sync, {S::Window}, {{"page", A::Text}}, WindowRule::MainOnly},
      {"analytics_track", M::Sync, {S::OnlyWebview, S::App}, {{"name", A::Text}, {"params", A::Any}},
       WindowRule::MainOrQuickAdd},
      {"analytics_interaction", M::Sync, {S::OnlyWebview, S::App}, {{"language", A::Text}},
       WindowRule::MainOrQuickAdd},
      {"analytics_status", M::Sync, {S::OnlyWebview, S::App}, {}, WindowRule::MainOrQuickAdd},
      // The sign-in waits for the browser for as long as the user takes, so it runs
      // off the main thread: the window, tray and other commands stay responsive.
      {"google_oauth_login", M::Async, {S::App, S::GoogleState},
       {{"clientIdOverride", A::OptText}, {"clientSecretOverride", A::OptText}, {"entryPoint", A::OptText}}},

      // Asynchronous: gathered, run and answered in a detached task. The four local
      // mutations run one at a time in the order received, so that two edits of one
      // task, or an edit and a delete, commit in the order the user made them.
      {"sync_create_task", M::MutationStrand, {S::App, S::OnlyWebview},
       {{"input", A::Record, kCreateTaskInput}, {"analytics", A::OptRecord, kMutationOptions}}},
      {"sync_update_task", M::MutationStrand, {S::App, S::OnlyWebview},
       {{"input", A::Record, kUpdateTaskInput}, {"analytics", A::OptRecord, kMutationOptions}}},
      {"sync_delete_task", M::MutationStrand, {S::App, S::OnlyWebview},
       {{"taskListId", A::Text}, {"taskId", A::Text}, {"analytics", A::OptRecord, kMutationOptions}}},
      {"sync_move_task", M::MutationStrand, {S::App, S::OnlyWebview},
       {{"input", A::Record, kMoveTaskInput}, {"analytics", A::OptRecord, kMutationOptions}}},
      {"sync_google_now", M::Async, {S::App}, {{"trigger", A::OptText}}},
      {"sync_cached_snapshot", M::Async, {S::App}, {}},
      {"sync_queue_status", M::Async, {S::App}, {}},
      {"sync_app_settings", M::Async, {S::App}, {}},
      {"sync_set_app_setting", M::Async, {S::App}, {{"key", A::Text}, {"value", A::OptText}}},
      {"sync_purge_archived_tasks", M::Async, {S::App}, {{"olderThanDays", A::U32}}},
      {"sync_record_diagnostic_event", M::Async, {S::App}, {{"event", A::Text}, {"details", A::Any}}},
      {"sync_open_diagnostic_log_folder", M::Async, {S::App}, {}},
      {"google_calendar_lists", M::Async, {S::App}, {}},
      {"google_calendar_events", M::Async, {S::App}, {{"month", A::Text}, {"calendarIds", A::OptTextList}}},
      {"google_update_calendar_event", M::Async, {S::App}, {{"input", A::Record, kUpdateCalendarEventInput}}},
      {"google_delete_calendar_event", M::Async, {S::App}, {{"calendarId", A::Text}, {"eventId", A::Text}}},
      {"analytics_set_enabled", M::Async, {S::OnlyWebview, S::App}, {{"enabled", A::Bool}},
       WindowRule::MainOrQuickAdd},
      {"check_product_update", M::Async, {S::App, S::Window}, {{"startup", A::Bool}}, WindowRule::MainOnly},
      {"download_product_update", M::Async, {S::App, S::Window}, {{"onProgress", A::Channel}}, WindowRule::MainOnly},
      {"install_product_update", M::Async, {S::App, S::Window}, {}, WindowRule::MainOnly},
      {"submit_feedback", M::Async, {S::App, S::Window}, {{"body", A::Text}}, WindowRule::MainOnly},
  };
  return table;
}

// Byte-for-byte comparison of the whole name; nothing is allocated.
const Row* find_row(std::string_view name) {
  for (const auto& row : rows()) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

std::optional<std::string_view> window_refusal(WindowRule rule, std::string_view label) {
  switch (rule) {
    case WindowRule::None:
      return std::nullopt;
    case WindowRule::OnlyMainMayExit:
      if (label == "main") return std::nullopt;
      return std::string_view("只有主窗口可以关闭应用");
    case WindowRule::MainOnly:
      if (label == "main") return std::nullopt;
      return std::string_view("WINDOW_FORBIDDEN");
    case WindowRule::MainOrQuickAdd:
      if (label == "main" || label == "quick-add") return std::nullopt;
      return kAnalyticsWindowRefusal;
  }
  return std::nullopt;
}

Result<ArgValue> gather_argument(const ArgSpec& spec, const shell::InvokeRequest& request,
                                 const CommandBodies& bodies) {
  const auto& payload = request.payload;
  const std::string_view command = request.command;
  auto to_value = [](auto result) -> Result<ArgValue> {
    if (!result) return fail(result.error());
    return ArgValue(std::move(*result));
  };
  switch (spec.kind) {
    case A::Text:
      return to_value(shell::read_text(payload, command, spec.key));
    case A::OptText: {
      auto value = shell::read_optional_text(payload, command, spec.key);
      if (!value) return fail(value.error());
      if (!*value) return ArgValue();
      return ArgValue(std::move(**value));
    }
    case A::Bool:
      return to_value(shell::read_bool(payload, command, spec.key));
    case A::U32:
      return to_value(shell::read_u32(payload, command, spec.key));
    case A::Any:
      return to_value(shell::read_any(payload, command, spec.key));
    case A::OptTextList: {
      auto member = shell::argument_member(payload, command, spec.key);
      if (!member) return fail(member.error());
      if (*member == nullptr || (*member)->is_null()) return ArgValue();
      return to_value(shell::read_text_list(payload, command, spec.key));
    }
    case A::Channel: {
      auto id = shell::read_channel_id(payload, command, spec.key);
      if (!id) return fail(id.error());
      return ArgValue(request.shell->channel(request.webview_label, *id));
    }
    case A::Record:
    case A::OptRecord: {
      auto member = shell::argument_member(payload, command, spec.key);
      if (!member) return fail(member.error());
      if (*member == nullptr || (spec.kind == A::OptRecord && (*member)->is_null())) {
        if (spec.kind == A::OptRecord) return ArgValue();
        return fail(shell::argument_error(command, spec.key, shell::missing_key_reason(command, spec.key)));
      }
      auto decoder = bodies.decoders.find(spec.record);
      auto record = decoder->second(command, spec.key, payload.value);
      if (!record) return fail(record.error());
      return ArgValue(std::move(*record));
    }
  }
  return fail("unknown argument kind");
}

// Gathers the row's values in order; the first failure is the answer.
Result<Call> gather(const Row& row, shell::InvokeRequest& request, const std::shared_ptr<AppHandle>& app,
                    const CommandBodies& bodies) {
  Call call;
  call.shell = request.shell;
  call.app = app;
  call.command = request.command;
  for (auto supplied : row.supplied) {
    switch (supplied) {
      case S::App:
        break;
      case S::Window:
        call.window_label = request.window_label;
        break;
      case S::OnlyWebview:
        if (request.webviews_in_window != 1) return fail(std::string(kNotOnlyWebviewText));
        call.window_label = request.window_label;
        break;
      case S::GoogleState:
        call.google_state = bodies.google_state ? bodies.google_state(*request.shell) : nullptr;
        if (!call.google_state) return fail(shell::state_error(request.command));
        break;
    }
  }
  call.args.reserve(row.args.size());
  for (const auto& spec : row.args) {
    auto value = gather_argument(spec, request, bodies);
    if (!value) return fail(value.error());
    call.args.push_back(std::move(*value));
  }
  return call;
}

void answer(shell::Reply& reply, const Result<json::OrderedJson>& result) {
  if (result) {
    reply.ok(json::write(*result));
  } else {
    reply.err(result.error());
  }
}

// Gathering, the window test, the body and the answer: one whole run of a command.
void run_command(const Row& row, const Body& body, shell::InvokeRequest& request,
                 const std::shared_ptr<AppHandle>& app, const CommandBodies& bodies) {
  auto call = gather(row, request, app, bodies);
  if (!call) {
    request.reply->err(call.error());
    return;
  }
  if (auto refusal = window_refusal(row.rule, call->window_label)) {
    request.reply->err(*refusal);
    return;
  }
  answer(*request.reply, body(*call));
}

std::atomic<std::uint64_t> next_task_id{1};

// A task that threw answers with the runtime's failed-task text, so that the call is
// answered even then.
void run_guarded(const Row& row, const Body& body, shell::InvokeRequest& request,
                 const std::shared_ptr<AppHandle>& app, const CommandBodies& bodies) {
  const std::uint64_t id = next_task_id.fetch_add(1);
  try {
    run_command(row, body, request, app, bodies);
  } catch (...) {
    request.reply->err(failed_task_text(id, std::current_exception()));
  }
}

// Runs jobs one after another, in the order posted, each to its end before the next.
class SerialStrand : public std::enable_shared_from_this<SerialStrand> {
 public:
  explicit SerialStrand(Spawner spawn) : spawn_(std::move(spawn)) {}

  void post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
      if (running_) return;
      running_ = true;
    }
    auto self = shared_from_this();
    spawn_([self] { self->drain(); });
  }

 private:
  void drain() {
    while (true) {
      std::function<void()> job;
      {
        std::lock_guard lock(mutex_);
        if (jobs_.empty()) {
          running_ = false;
          return;
        }
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // A failing job frees the strand for the next.
      try {
        job();
      } catch (...) {
      }
    }
  }

  Spawner spawn_;
  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  bool running_ = false;
};

}  // namespace

const std::vector<CommandInfo>& command_table() {
  static const std::vector<CommandInfo> table = [] {
    std::vector<CommandInfo> out;
    for (const auto& row : rows()) {
      CommandInfo info{row.name, row.mode, {}};
      for (const auto& arg : row.args) info.argument_keys.push_back(arg.key);
      out.push_back(std::move(info));
    }
    return out;
  }();
  return table;
}

struct Dispatcher::Impl {
  std::shared_ptr<AppHandle> app;
  std::shared_ptr<const CommandBodies> bodies;
  Spawner spawn;
  std::shared_ptr<SerialStrand> strand;
};

Dispatcher::Dispatcher(std::shared_ptr<AppHandle> app, std::shared_ptr<const CommandBodies> bodies, Spawner spawn)
    : impl_(std::make_shared<Impl>()) {
  impl_->app = std::move(app);
  impl_->bodies = bodies ? std::move(bodies) : std::make_shared<const CommandBodies>();
  impl_->spawn = spawn ? std::move(spawn) : Spawner([](std::function<void()> job) {
    Runtime::instance().spawn(std::move(job));
  });
  impl_->strand = std::make_shared<SerialStrand>(impl_->spawn);
}

Dispatcher::~Dispatcher() = default;

bool Dispatcher::invoke(shell::InvokeRequest request) {
  const Row* row = find_row(request.command);
  if (row == nullptr || request.shell == nullptr || !request.reply) return false;
  const CommandBodies& bodies = *impl_->bodies;
  auto body = bodies.bodies.find(row->name);
  if (body == bodies.bodies.end() || !body->second) return false;
  for (const auto& arg : row->args) {
    if ((arg.kind == A::Record || arg.kind == A::OptRecord) && !bodies.decoders.contains(arg.record)) return false;
  }

  if (row->mode == CommandMode::Sync) {
    run_guarded(*row, body->second, request, impl_->app, bodies);
    return true;
  }
  // The request moves into the task unread; the task keeps the dispatcher's tables
  // alive for as long as it runs.
  auto impl = impl_;
  auto job = [impl, row, body = body->second, request = std::move(request)]() mutable {
    run_guarded(*row, body, request, impl->app, *impl->bodies);
  };
  if (row->mode == CommandMode::MutationStrand) {
    impl_->strand->post(std::move(job));
  } else {
    impl_->spawn(std::move(job));
  }
  return true;
}

shell::InvokeHandler make_invoke_handler(std::shared_ptr<AppHandle> app, std::shared_ptr<const CommandBodies> bodies,
                                         Spawner spawn) {
  auto dispatcher = std::make_shared<Dispatcher>(std::move(app), std::move(bodies), std::move(spawn));
  return [dispatcher](shell::InvokeRequest request) { return dispatcher->invoke(std::move(request)); };
}

}  // namespace vornu::lib
