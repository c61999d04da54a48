#include "lib/dispatcher.h"

#include <deque>
#include <exception>
#include <mutex>

#include "common/runtime.h"
#include "shell/command_args.h"

namespace vornu::lib {

namespace {

void answer(shell::Reply& reply, Result<json::Text> result) {
  if (result) {
    reply.ok_text(std::move(*result));
  } else {
    reply.err(result.error());
  }
}

// Gathering, the window test, the body and the answer: one whole run of a command. A
// task that threw answers with the runtime's failed-task text, so that the call is
// answered even then.
void run_guarded(const Command& command, shell::InvokeRequest& request, AppHandle& app) {
  const std::uint64_t id = app.runtime->next_command_task_id();
  try {
    answer(*request.reply, command.run(command, Invocation{request, app}));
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

std::optional<std::string_view> window_refusal(WindowRule rule, std::string_view label) {
  switch (rule) {
    case WindowRule::AnyWindow:
      return std::nullopt;
    case WindowRule::OnlyMainMayExit:
      if (label == kMainWindowLabel) return std::nullopt;
      return kOnlyMainMayExitText;
    case WindowRule::MainOnly:
      if (label == kMainWindowLabel) return std::nullopt;
      return kWindowForbiddenText;
    case WindowRule::MainOrQuickAdd:
      if (label == kMainWindowLabel || label == kQuickAddWindowLabel) return std::nullopt;
      return kAnalyticsWindowRefusal;
  }
  return std::nullopt;
}

struct Dispatcher::Impl {
  std::shared_ptr<AppHandle> app;
  std::shared_ptr<const std::vector<Command>> commands;
  Spawner spawn;
  std::shared_ptr<SerialStrand> strand;
  std::shared_ptr<SerialStrand> keyring_strand;

  // Byte-for-byte comparison of the whole name; nothing is allocated.
  const Command* find(std::string_view name) const {
    for (const auto& command : *commands) {
      if (command.name == name) return &command;
    }
    return nullptr;
  }
};

Dispatcher::Dispatcher(std::shared_ptr<AppHandle> app, std::shared_ptr<const std::vector<Command>> commands,
                       Spawner spawn)
    : impl_(std::make_shared<Impl>()) {
  impl_->app = app ? std::move(app) : std::make_shared<AppHandle>();
  impl_->commands = commands ? std::move(commands) : std::make_shared<const std::vector<Command>>();
  impl_->spawn = spawn ? std::move(spawn) : Spawner([runtime = impl_->app->runtime](std::function<void()> job) {
    runtime->spawn(std::move(job));
  });
  impl_->strand = std::make_shared<SerialStrand>(impl_->spawn);
  impl_->keyring_strand = std::make_shared<SerialStrand>(impl_->spawn);
}

Dispatcher::~Dispatcher() = default;

bool Dispatcher::invoke(shell::InvokeRequest request) {
  const Command* command = impl_->find(request.command);
  if (command == nullptr || request.shell == nullptr || !request.reply) return false;

  if (command->mode == Mode::Sync) {
    run_guarded(*command, request, *impl_->app);
    return true;
  }
  // The request moves into the task unread; the task keeps the dispatcher's list
  // alive for as long as it runs.
  auto impl = impl_;
  auto job = [impl, command, request = std::move(request)]() mutable {
    run_guarded(*command, request, *impl->app);
  };
  if (command->mode == Mode::Strand) {
    impl_->strand->post(std::move(job));
  } else if (command->mode == Mode::KeyringStrand) {
    impl_->keyring_strand->post(std::move(job));
  } else {
    impl_->spawn(std::move(job));
  }
  return true;
}

shell::InvokeHandler make_invoke_handler(std::shared_ptr<AppHandle> app,
                                         std::shared_ptr<const std::vector<Command>> commands, Spawner spawn) {
  auto dispatcher = std::make_shared<Dispatcher>(std::move(app), std::move(commands), std::move(spawn));
  return [dispatcher](shell::InvokeRequest request) { return dispatcher->invoke(std::move(request)); };
}

}  // namespace vornu::lib
