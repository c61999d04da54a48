#pragma once
// The command dispatcher: matches the 42 command names, gathers each command's values
// (the shell-supplied ones, then the JSON arguments by key) in its row's order, makes
// the command's window test, runs the body on the main thread (synchronous commands)
// or in a detached task on the runtime (asynchronous ones; the four local task
// mutations on one serial strand, in the order received), and answers exactly once.
//
// The bodies are reached through CommandBodies, a table of callables, so that tests
// can fill it with recording bodies; command_wiring.h binds the real ones.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/app_handle.h"
#include "common/json.h"
#include "common/result.h"
#include "shell/shell.h"

namespace vornu::lib {

// One gathered JSON argument: none (an optional left out or null), a text, a boolean,
// an unsigned 32-bit integer, any JSON value, a list of texts, a channel, or a decoded
// record (owned by the call; see Call::record).
using ArgValue = std::variant<std::monostate, std::string, bool, std::uint32_t, json::Json, std::vector<std::string>,
                              std::shared_ptr<shell::Channel>, std::shared_ptr<void>>;

// Everything a body is handed: the application (shell and handle), the calling
// window's label, the managed GoogleTasksState (for the rows that take it) and the
// JSON arguments in the row's order.
struct Call {
  shell::Shell* shell = nullptr;
  std::shared_ptr<AppHandle> app;
  std::string command;
  std::string window_label;
  std::shared_ptr<void> google_state;
  std::vector<ArgValue> args;

  const std::string& text(std::size_t i) const { return std::get<std::string>(args.at(i)); }
  std::optional<std::string> optional_text(std::size_t i) const;
  bool boolean(std::size_t i) const { return std::get<bool>(args.at(i)); }
  std::uint32_t u32(std::size_t i) const { return std::get<std::uint32_t>(args.at(i)); }
  const json::Json& any(std::size_t i) const { return std::get<json::Json>(args.at(i)); }
  std::optional<std::vector<std::string>> optional_texts(std::size_t i) const;
  std::shared_ptr<shell::Channel> channel(std::size_t i) const {
    return std::get<std::shared_ptr<shell::Channel>>(args.at(i));
  }
  bool is_none(std::size_t i) const { return std::holds_alternative<std::monostate>(args.at(i)); }
  // A decoded record of type T (as its decoder made it); nullptr when none.
  template <class T>
  T* record(std::size_t i) const {
    if (is_none(i)) return nullptr;
    return static_cast<T*>(std::get<std::shared_ptr<void>>(args.at(i)).get());
  }
  template <class T>
  T& state() const {
    return *static_cast<T*>(google_state.get());
  }
};

using Body = std::function<Result<json::OrderedJson>(Call& call)>;

// Reads the record `key` of a JSON argument object (the decoders own the whole
// argument error text); the record is returned type-erased.
using RecordDecoder =
    std::function<Result<std::shared_ptr<void>>(std::string_view command, std::string_view key, const json::Json& args)>;

// Record types that arguments are decoded to.
inline constexpr std::string_view kCreateTaskInput = "CreateTaskInput";
inline constexpr std::string_view kUpdateTaskInput = "UpdateTaskInput";
inline constexpr std::string_view kMoveTaskInput = "MoveTaskInput";
inline constexpr std::string_view kMutationOptions = "MutationOptions";
inline constexpr std::string_view kUpdateCalendarEventInput = "UpdateCalendarEventInput";
inline constexpr std::string_view kGoogleProxyConfig = "GoogleProxyConfig";

struct CommandBodies {
  // By command name. A command whose body (or one of its record decoders) is not
  // bound is not matched: the shell answers "Command NAME not found".
  std::map<std::string, Body, std::less<>> bodies;
  std::map<std::string, RecordDecoder, std::less<>> decoders;
  // The managed GoogleTasksState, or nullptr when none is managed.
  std::function<std::shared_ptr<void>(shell::Shell& shell)> google_state;
};

// Where an asynchronous command's task runs; Runtime::instance().spawn by default.
using Spawner = std::function<void(std::function<void()> job)>;

// The shell's error for the commands whose calling web view must be the one web view
// of its window.
inline constexpr std::string_view kNotOnlyWebviewText =
    "the calling webview is not the only webview of its window";
inline constexpr std::string_view kAnalyticsWindowRefusal = "Analytics command is not available to this window";

// How a command runs.
enum class CommandMode { Sync, Async, MutationStrand };

// The command table, one row per command, for tests and documentation of the rules.
struct CommandInfo {
  std::string_view name;
  CommandMode mode;
  std::vector<std::string_view> argument_keys;  // JSON arguments in gathering order
};
const std::vector<CommandInfo>& command_table();

class Dispatcher {
 public:
  Dispatcher(std::shared_ptr<AppHandle> app, std::shared_ptr<const CommandBodies> bodies, Spawner spawn = {});
  ~Dispatcher();

  // The shell's invoke handler: true when the name is one of the commands and its body
  // is bound (the call is answered, or its task spawned); false leaves it unanswered.
  bool invoke(shell::InvokeRequest request);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// invoke_handler for the shell, over a dispatcher that lives as long as the handler.
shell::InvokeHandler make_invoke_handler(std::shared_ptr<AppHandle> app, std::shared_ptr<const CommandBodies> bodies,
                                         Spawner spawn = {});

}  // namespace vornu::lib
