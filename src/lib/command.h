#pragma once
// One typed declaration per command. A declaration names the command, how it runs,
// its body and, in the order of the body's parameters, where each value comes from:
//
//   command("sync_create_task", Mode::Strand, &sync_engine::sync_create_task,
//           arg<CreateTaskInput>("input"), opt<MutationOptions>("analytics"), window_label(), app())
//       .from_sole_webview()
//
// From it the dispatcher gathers the values, decodes the JSON arguments, tests the
// window rule and calls the body; the compiler checks that the values fit the body.
// Gathering order, whatever the parameter order: the sole-web-view test, the values
// the shell supplies (application, shell, calling window, managed state), the JSON
// arguments in declaration order, the window rule, then the state looked up after
// the arguments. The first failure is the answer and the body does not run.
//
// A body answers Result<json::OrderedJson>, Result<json::Text> (an answer written as text
// already, for answers too large to build as a tree) or Status (answered as null on success).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/app_handle.h"
#include "common/json.h"
#include "common/json_text.h"
#include "common/result.h"
#include "common/window_labels.h"
#include "shell/command_args.h"
#include "shell/shell.h"

namespace vornu::lib {

// Sync: on the main thread, answered before invoke returns. Async: in a detached
// task on the runtime. Strand: in a task too, one at a time in the order received
// (the local task mutations, so that two edits of one task commit in order).
// KeyringStrand: likewise, on a strand of its own (the account and settings commands
// that read and write the keyring, so that a read after a write sees it and the
// answers come in call order), never waiting behind the task mutations.
enum class Mode { Sync, Async, Strand, KeyringStrand };

// Which calling windows a command serves; the others are answered the rule's text.
enum class WindowRule {
  AnyWindow,
  OnlyMainMayExit,  // "main"; others: kOnlyMainMayExitText
  MainOnly,         // "main"; others: kWindowForbiddenText
  MainOrQuickAdd,   // "main" or "quick-add"; others: kAnalyticsWindowRefusal
};

inline constexpr std::string_view kOnlyMainMayExitText = "只有主窗口可以关闭应用";
inline constexpr std::string_view kWindowForbiddenText = "WINDOW_FORBIDDEN";
inline constexpr std::string_view kAnalyticsWindowRefusal = "Analytics command is not available to this window";
// The shell's error for a command that must come from the one web view of its window.
inline constexpr std::string_view kNotOnlyWebviewText = "the calling webview is not the only webview of its window";

// The rule's refusal for a window label; nothing when the window may call.
std::optional<std::string_view> window_refusal(WindowRule rule, std::string_view label);

// What one call hands to the gathering.
struct Invocation {
  const shell::InvokeRequest& request;
  AppHandle& app;
};

// The calling window's label, as a body parameter (converts to the label's text).
struct CallingWindow {
  std::string label;
  operator const std::string&() const { return label; }
  operator std::string_view() const { return label; }
};

// How a JSON argument of type T is decoded: the reason alone on failure; the
// dispatcher writes the argument error around it ("invalid args `KEY` for command
// `NAME`: REASON"). Texts, booleans, u32, any JSON value and lists of texts are
// decoded here; a record type gets its specialisation beside its declaration:
//   template <> struct ArgumentDecoder<MyInput> {
//     static Result<MyInput> decode(const json::Json& value) { return my_input_from_json(value); }
//   };
template <class T>
struct ArgumentDecoder;

template <>
struct ArgumentDecoder<std::string> {
  static Result<std::string> decode(const json::Json& value);
};
template <>
struct ArgumentDecoder<bool> {
  static Result<bool> decode(const json::Json& value);
};
template <>
struct ArgumentDecoder<std::uint32_t> {
  static Result<std::uint32_t> decode(const json::Json& value);
};
template <>
struct ArgumentDecoder<json::Json> {
  static Result<json::Json> decode(const json::Json& value) { return value; }
};
template <>
struct ArgumentDecoder<std::vector<std::string>> {
  static Result<std::vector<std::string>> decode(const json::Json& value);
};

// Where a value comes from, and when it is gathered.
enum class Phase { Supplied, Argument, AfterRule };

namespace source {

// The JSON member `key` of the call's arguments (nullptr when absent), or the
// whole argument error of a bytes payload.
Result<const json::Json*> member(const Invocation& call, std::string_view key);
std::string argument_error(const Invocation& call, std::string_view key, std::string_view reason);

struct App {
  static constexpr Phase phase = Phase::Supplied;
  using value_type = AppHandle*;
  Result<value_type> get(const Invocation& call) const { return &call.app; }
  static AppHandle& pass(value_type& value) { return *value; }
  std::string_view key() const { return {}; }
};

struct ShellOfCall {
  static constexpr Phase phase = Phase::Supplied;
  using value_type = shell::Shell*;
  Result<value_type> get(const Invocation& call) const { return call.request.shell; }
  static shell::Shell& pass(value_type& value) { return *value; }
  std::string_view key() const { return {}; }
};

struct Window {
  static constexpr Phase phase = Phase::Supplied;
  using value_type = CallingWindow;
  Result<value_type> get(const Invocation& call) const { return CallingWindow{call.request.window_label}; }
  static const CallingWindow& pass(value_type& value) { return value; }
  std::string_view key() const { return {}; }
};

// A value the shell manages (shell::Shell::state<T>), before the arguments or after
// the window rule; missing, it answers `missing` or the shell's state error.
template <class T, Phase When>
struct Managed {
  static constexpr Phase phase = When;
  using value_type = std::shared_ptr<T>;
  std::string_view missing;
  Result<value_type> get(const Invocation& call) const {
    auto value = call.request.shell->state<T>();
    if (!value) return fail(missing.empty() ? shell::state_error(call.request.command) : std::string(missing));
    return value;
  }
  static T& pass(value_type& value) { return *value; }
  std::string_view key() const { return {}; }
};

template <class T>
struct Required {
  static constexpr Phase phase = Phase::Argument;
  using value_type = T;
  std::string_view name;
  Result<value_type> get(const Invocation& call) const {
    auto found = member(call, name);
    if (!found) return fail(found.error());
    if (*found == nullptr) {
      return fail(argument_error(call, name, shell::missing_key_reason(call.request.command, name)));
    }
    auto value = ArgumentDecoder<T>::decode(**found);
    if (!value) return fail(argument_error(call, name, value.error()));
    return value;
  }
  static value_type&& pass(value_type& value) { return std::move(value); }
  std::string_view key() const { return name; }
};

// Absent or null: nothing.
template <class T>
struct Optional {
  static constexpr Phase phase = Phase::Argument;
  using value_type = std::optional<T>;
  std::string_view name;
  Result<value_type> get(const Invocation& call) const {
    auto found = member(call, name);
    if (!found) return fail(found.error());
    if (*found == nullptr || (*found)->is_null()) return value_type();
    auto value = ArgumentDecoder<T>::decode(**found);
    if (!value) return fail(argument_error(call, name, value.error()));
    return value_type(std::move(*value));
  }
  static value_type&& pass(value_type& value) { return std::move(value); }
  std::string_view key() const { return name; }
};

// A channel the page passed ("__CHANNEL__:<id>").
struct ChannelArgument {
  static constexpr Phase phase = Phase::Argument;
  using value_type = std::shared_ptr<shell::Channel>;
  std::string_view name;
  Result<value_type> get(const Invocation& call) const;
  static value_type&& pass(value_type& value) { return std::move(value); }
  std::string_view key() const { return name; }
};

}  // namespace source

// The sources, as a declaration names them.
inline source::App app() { return {}; }
inline source::ShellOfCall shell_of_call() { return {}; }
inline source::Window window_label() { return {}; }
template <class T>
source::Managed<T, Phase::Supplied> state() {
  return {};
}
template <class T>
source::Managed<T, Phase::AfterRule> state_after_arguments(std::string_view missing_text = {}) {
  return {missing_text};
}
template <class T>
source::Required<T> arg(std::string_view key) {
  return {key};
}
template <class T>
source::Optional<T> opt(std::string_view key) {
  return {key};
}
inline source::ChannelArgument channel(std::string_view key) { return {key}; }

struct Command {
  std::string_view name;
  Mode mode = Mode::Sync;
  WindowRule rule = WindowRule::AnyWindow;
  bool sole_webview = false;                    // the caller must be its window's one web view
  std::vector<std::string_view> argument_keys;  // JSON arguments in gathering order
  std::function<Result<json::Text>(const Command& self, const Invocation& call)> run;

  Command only_from(WindowRule window_rule) && {
    rule = window_rule;
    return std::move(*this);
  }
  Command from_sole_webview() && {
    sole_webview = true;
    return std::move(*this);
  }
};

namespace detail {

inline Result<json::Text> answer_of(Result<json::Text> result) { return result; }
inline Result<json::Text> answer_of(const Result<json::OrderedJson>& result) {
  if (!result) return fail(result.error());
  return json::Text{json::write(*result)};
}
inline Result<json::Text> answer_of(const Status& status) {
  if (!status) return fail(status.error());
  return json::Text{"null"};
}

template <class Body, class... Sources, std::size_t... I>
Result<json::Text> run(const Command& self, const Invocation& call, const Body& body,
                              const std::tuple<Sources...>& sources, std::index_sequence<I...>) {
  if (self.sole_webview && call.request.webviews_in_window != 1) return fail(std::string(kNotOnlyWebviewText));
  std::tuple<std::optional<typename Sources::value_type>...> values;
  std::string error;
  auto gather = [&](Phase phase) {
    auto one = [&](const auto& source, auto& slot) {
      if (source.phase != phase) return true;
      auto value = source.get(call);
      if (!value) {
        error = std::move(value.error());
        return false;
      }
      slot.emplace(std::move(*value));
      return true;
    };
    (void)one;  // unused when the command takes nothing
    return (one(std::get<I>(sources), std::get<I>(values)) && ...);
  };
  if (!gather(Phase::Supplied) || !gather(Phase::Argument)) return fail(std::move(error));
  if (auto refusal = window_refusal(self.rule, call.request.window_label)) return fail(std::string(*refusal));
  if (!gather(Phase::AfterRule)) return fail(std::move(error));
  return answer_of(std::invoke(body, Sources::pass(*std::get<I>(values))...));
}

}  // namespace detail

template <class Body, class... Sources>
Command command(std::string_view name, Mode mode, Body body, Sources... sources) {
  static_assert(std::is_invocable_v<const Body&,
                                    decltype(Sources::pass(std::declval<typename Sources::value_type&>()))...>,
                "the body's parameters do not take the declared values in order");
  Command declared;
  declared.name = name;
  declared.mode = mode;
  (
      [&] {
        if (!sources.key().empty()) declared.argument_keys.push_back(sources.key());
      }(),
      ...);
  declared.run = [body = std::move(body), sources = std::make_tuple(std::move(sources)...)](
                     const Command& self, const Invocation& call) -> Result<json::Text> {
    return detail::run(self, call, body, sources, std::index_sequence_for<Sources...>{});
  };
  return declared;
}

}  // namespace vornu::lib
