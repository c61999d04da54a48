/*
 * Looks a command name up in one fixed table and runs its handler, which reads the arguments,
 * calls the shell, one of its windows or a managed service, and answers through `request.reply`.
 * Arguments are read before anything is changed, so a malformed call has no effect. Helpers that
 * return a Result leave the answer to the handler, while the two that fetch a managed service send
 * the error themselves and return null. The listener counter is the only changing state held here.
 */
#include "shell/builtin_commands.h"

#include <atomic>
#include <optional>

#include "shell/command_args.h"

namespace vornu::shell {

namespace {

using Handler = void (*)(Shell&, InvokeRequest&);

// `ok` is given text that is already JSON, so a success without a value is answered as "null";
// plain strings go through `ok_json` instead.
void answer_status(InvokeRequest& request, const Status& status) {
  if (status) {
    request.reply->ok("null");
  } else {
    request.reply->err(status.error());
  }
}

// Window labels as the shell accepts them: letters, digits, "-", "/", ":" and "_".
bool valid_label(const std::string& label) {
  if (label.empty()) return false;
  for (unsigned char c : label) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Why a page may not make this window, or nothing. A page's window shows one of the
// application's own pages (one leading "/", so no scheme and no other host); the
// application's own windows keep their own routes, and "main" and the analytics
// sender are made only by the application.
std::optional<std::string> page_window_refusal(const WindowOptions& options) {
  const std::string& url = options.url;
  // The second character is checked as well because "//host" names another host, and browsers read
  // a backslash there like a slash. The size test lets a lone "/" pass.
  if (url.empty() || url[0] != '/' || (url.size() > 1 && (url[1] == '/' || url[1] == '\\'))) {
    return "a window made by a page shows a local route such as `/quick-add`, not `" + url + "`";
  }
  if (options.label == "main" || options.label == "analytics-sender") {
    return "the window `" + options.label + "` is made by the application, not by a page";
  }
  // The query and fragment are cut off before the comparison, so "/quick-add?x=1" still counts as
  // "/quick-add". With neither present, find_first_of gives npos and the whole url is kept.
  const std::string path = url.substr(0, url.find_first_of("?#"));
  if (options.label == "quick-add" && path != "/quick-add") {
    return std::string("the window `quick-add` shows only `/quick-add`");
  }
  return std::nullopt;
}

// The window a window command addresses: its `label` argument, else the caller's.
Result<std::shared_ptr<Window>> target_window(Shell& shell, InvokeRequest& request) {
  // A missing or null label falls back to the caller's window, but a label of another type is an
  // error, so a mistyped argument cannot act on the caller by accident.
  auto label = read_optional_text(request.payload, request.command, "label");
  if (!label) return fail(label.error());
  const std::string name = label->value_or(request.window_label);
  auto window = shell.window(name);
  if (!window) return fail("window not found");
  return window;
}

// read_window_options checks only the form of the options; what a page is allowed to open is
// decided by page_window_refusal. Both must pass before the shell is asked for a window, and any
// other path that makes windows for a page needs both too.
void window_create(Shell& shell, InvokeRequest& request) {
  auto options = read_window_options(request.payload, request.command);
  if (!options) return answer_status(request, fail(options.error()));
  if (auto reason = page_window_refusal(*options)) {
    return answer_status(request, fail(argument_error(request.command, "options", *reason)));
  }
  auto created = shell.create_window(*options);
  if (!created) return answer_status(request, fail(created.error()));
  request.reply->ok("null");
}

// The operation is a template argument, so each one becomes a plain function that fits Handler; a
// capturing lambda would not convert to that pointer type. In `**window` the first star opens the
// Result and the second the shared pointer.
template <Status (Window::*Op)()>
void window_request(Shell& shell, InvokeRequest& request) {
  auto window = target_window(shell, request);
  if (!window) return answer_status(request, fail(window.error()));
  answer_status(request, ((**window).*Op)());
}

// The counterpart for questions with a yes or no answer. A query that fails is answered as an
// error, so the page can tell it from "false".
template <Result<bool> (Window::*Query)()>
void window_query(Shell& shell, InvokeRequest& request) {
  auto window = target_window(shell, request);
  if (!window) return answer_status(request, fail(window.error()));
  auto flag = ((**window).*Query)();
  if (!flag) return answer_status(request, fail(flag.error()));
  request.reply->ok(*flag ? "true" : "false");
}

// Requests the page may make that change nothing here (the window system owns dragging
// and maximising).
void window_noop(Shell& shell, InvokeRequest& request) {
  // The window is looked up although nothing is done with it, so that an unknown label still
  // answers "window not found".
  auto window = target_window(shell, request);
  if (!window) return answer_status(request, fail(window.error()));
  request.reply->ok("null");
}

// One counter serves the listeners of all windows, and it is atomic so that two calls at once
// cannot be given the same id.
std::atomic<std::uint64_t> next_listener_id{1};

void event_listen(Shell&, InvokeRequest& request) {
  auto event = read_text(request.payload, request.command, "event");
  if (!event) return answer_status(request, fail(event.error()));
  // Pages receive every event sent to their window; the bridge keeps the handlers
  // and picks by name, so the shell only hands out an id.
  request.reply->ok(std::to_string(next_listener_id.fetch_add(1)));
}

// No registration is kept on this side, so there is nothing to remove. The event name must still
// be text, and the listener's id is not looked at.
void event_unlisten(Shell&, InvokeRequest& request) {
  auto event = read_text(request.payload, request.command, "event");
  if (!event) return answer_status(request, fail(event.error()));
  request.reply->ok("null");
}

// Both callers read `event` first, which already refuses a bytes call and arguments that are not
// an object. What ends as null here is therefore a call without a `payload` key, and its event is
// still sent.
json::OrderedJson payload_of(const InvokeRequest& request) {
  if (request.payload.is_bytes || !request.payload.value.is_object()) return nullptr;
  auto it = request.payload.value.find("payload");
  if (it == request.payload.value.end()) return nullptr;
  // Json and OrderedJson are different types, so the value is carried over as text. Its keys keep
  // the order in which Json writes them out.
  return json::OrderedJson::parse(it->dump());
}

void event_emit(Shell& shell, InvokeRequest& request) {
  auto event = read_text(request.payload, request.command, "event");
  if (!event) return answer_status(request, fail(event.error()));
  answer_status(request, shell.emit(*event, payload_of(request)));
}

void event_emit_to(Shell& shell, InvokeRequest& request) {
  auto target = read_any(request.payload, request.command, "target");
  if (!target) return answer_status(request, fail(target.error()));
  std::string label;
  // A bare label and an object with a `label` text mean the same: "main" and {"label":"main"}
  // reach one window, and other members of the object are ignored. `contains` is asked before
  // `[]`, which would insert a null member for a missing key.
  if (target->is_string()) {
    label = target->get<std::string>();
  } else if (target->is_object() && target->contains("label") && (*target)["label"].is_string()) {
    label = (*target)["label"].get<std::string>();
  } else {
    return answer_status(request, fail(argument_error(request.command, "target",
                                                      invalid_type_reason(*target, "an event target"))));
  }
  auto event = read_text(request.payload, request.command, "event");
  if (!event) return answer_status(request, fail(event.error()));
  answer_status(request, shell.emit_to(label, *event, payload_of(request)));
}

void app_name(Shell& shell, InvokeRequest& request) { request.reply->ok_json(shell.config().product_name); }
void app_version(Shell& shell, InvokeRequest& request) { request.reply->ok_json(shell.config().version); }
void app_identifier(Shell& shell, InvokeRequest& request) { request.reply->ok_json(shell.config().identifier); }

// A null return means that the error has already been sent, so the caller must return without
// answering again.
std::shared_ptr<AutostartManager> autostart(Shell& shell, InvokeRequest& request) {
  auto manager = shell.state<AutostartManager>();
  if (!manager) request.reply->err(state_error(request.command, "manager"));
  return manager;
}

void autostart_enable(Shell& shell, InvokeRequest& request) {
  if (auto manager = autostart(shell, request)) answer_status(request, manager->enable());
}

void autostart_disable(Shell& shell, InvokeRequest& request) {
  if (auto manager = autostart(shell, request)) answer_status(request, manager->disable());
}

void autostart_is_enabled(Shell& shell, InvokeRequest& request) {
  auto manager = autostart(shell, request);
  if (!manager) return;
  auto enabled = manager->is_enabled();
  if (!enabled) return answer_status(request, fail(enabled.error()));
  request.reply->ok(*enabled ? "true" : "false");
}

// register/unregister take `shortcuts` (a list) or `shortcut` (one).
Result<std::vector<std::string>> shortcut_list(const InvokeRequest& request) {
  auto member = argument_member(request.payload, request.command, "shortcuts");
  if (!member) return fail(member.error());
  // This compares the pointer, not the JSON value: a `shortcuts` that is present but null goes to
  // read_text_list and fails there as a wrong type. When both keys are given, `shortcuts` wins;
  // when neither is, the error names `shortcut`.
  if (*member != nullptr) return read_text_list(request.payload, request.command, "shortcuts");
  auto one = read_text(request.payload, request.command, "shortcut");
  if (!one) return fail(one.error());
  return std::vector<std::string>{*one};
}

// As with autostart(), null means the request is already answered.
std::shared_ptr<GlobalShortcuts> shortcuts(Shell& shell, InvokeRequest& request) {
  auto manager = shell.state<GlobalShortcuts>();
  if (!manager) request.reply->err(state_error(request.command, "shortcuts"));
  return manager;
}

void shortcut_register(Shell& shell, InvokeRequest& request) {
  auto list = shortcut_list(request);
  if (!list) return answer_status(request, fail(list.error()));
  auto channel_id = read_channel_id(request.payload, request.command, "handler");
  if (!channel_id) return answer_status(request, fail(channel_id.error()));
  auto manager = shortcuts(shell, request);
  if (!manager) return;
  // The channel is looked up under the calling webview's label together with the id. Each callback
  // below copies this handle, so the channel stays open for as long as one of those callbacks
  // exists.
  std::shared_ptr<Channel> channel = shell.channel(request.webview_label, *channel_id);
  // All shortcuts of one call share this counter, so messages are numbered across the list: if the
  // second shortcut fires first it sends id 0, and the first then sends 1. It sits behind a shared
  // pointer because the callbacks outlive this function and an atomic cannot be copied into them.
  auto next_id = std::make_shared<std::atomic<std::uint64_t>>(0);
  for (const auto& accelerator : *list) {
    auto status = manager->register_shortcut(
        accelerator, [channel, next_id](const std::string& accel, const std::string& state) {
          json::OrderedJson message = json::OrderedJson::object();
          message["shortcut"] = accel;
          message["id"] = next_id->fetch_add(1);
          message["state"] = state;
          (void)channel->send(message);
        });
    // The first refusal ends the loop and becomes the answer. Accelerators earlier in the list are
    // not taken back, so an error can leave part of the list registered.
    if (!status) return answer_status(request, status);
  }
  request.reply->ok("null");
}

void shortcut_unregister(Shell& shell, InvokeRequest& request) {
  auto list = shortcut_list(request);
  if (!list) return answer_status(request, fail(list.error()));
  auto manager = shortcuts(shell, request);
  if (!manager) return;
  for (const auto& accelerator : *list) {
    // Stops at the first failure as well: entries before it are already unregistered and those
    // after it are not tried.
    if (auto status = manager->unregister_shortcut(accelerator); !status) return answer_status(request, status);
  }
  request.reply->ok("null");
}

// Unlike register and unregister, this takes a single `shortcut` and no list, since the answer is
// one flag.
void shortcut_is_registered(Shell& shell, InvokeRequest& request) {
  auto accelerator = read_text(request.payload, request.command, "shortcut");
  if (!accelerator) return answer_status(request, fail(accelerator.error()));
  auto manager = shortcuts(shell, request);
  if (!manager) return;
  auto registered = manager->is_registered(*accelerator);
  if (!registered) return answer_status(request, fail(registered.error()));
  request.reply->ok(*registered ? "true" : "false");
}

void process_exit(Shell& shell, InvokeRequest& request) {
  auto code = read_optional_i32(request.payload, request.command, "code");
  if (!code) return answer_status(request, fail(code.error()));
  // The answer goes out before the exit, because afterwards there may be no process left to send
  // it. A missing or null code exits with 0, and a code of the wrong type is refused without
  // exiting.
  request.reply->ok("null");
  shell.exit(static_cast<int>(code->value_or(0)));
}

void process_restart(Shell& shell, InvokeRequest& request) {
  // Answered first for the same reason as in process_exit.
  request.reply->ok("null");
  shell.restart();
}

// Nothing is checked, downloaded or installed: each updater command gets an error, either the
// configured text or, when that is empty, the not-found text for the command.
void updater_withheld(Shell& shell, InvokeRequest& request) {
  const auto& text = shell.config().updater_plugin_error;
  request.reply->err(text.empty() ? not_found_text(request.command) : text);
}

struct Entry {
  std::string_view name;
  Handler handler;
};

// Names are compared exactly, letter case included, and the first match wins, so a second row with
// the same name would never run. A new command needs a handler of the Handler form and one row
// here.
constexpr Entry kBuiltins[] = {
    {"plugin:window|create", window_create},
    {"plugin:webview|create_webview_window", window_create},
    {"plugin:window|show", window_request<&Window::show>},
    {"plugin:window|hide", window_request<&Window::hide>},
    {"plugin:window|set_focus", window_request<&Window::set_focus>},
    {"plugin:window|close", window_request<&Window::close>},
    {"plugin:window|is_visible", window_query<&Window::is_visible>},
    {"plugin:window|is_minimized", window_query<&Window::is_minimized>},
    {"plugin:window|start_dragging", window_noop},
    {"plugin:window|internal_toggle_maximize", window_noop},
    {"plugin:event|listen", event_listen},
    {"plugin:event|unlisten", event_unlisten},
    {"plugin:event|emit", event_emit},
    {"plugin:event|emit_to", event_emit_to},
    {"plugin:app|name", app_name},
    {"plugin:app|version", app_version},
    {"plugin:app|identifier", app_identifier},
    {"plugin:autostart|enable", autostart_enable},
    {"plugin:autostart|disable", autostart_disable},
    {"plugin:autostart|is_enabled", autostart_is_enabled},
    {"plugin:global-shortcut|register", shortcut_register},
    {"plugin:global-shortcut|unregister", shortcut_unregister},
    {"plugin:global-shortcut|is_registered", shortcut_is_registered},
    {"plugin:process|exit", process_exit},
    {"plugin:process|restart", process_restart},
    {"plugin:updater|check", updater_withheld},
    {"plugin:updater|download", updater_withheld},
    {"plugin:updater|install", updater_withheld},
    {"plugin:updater|download_and_install", updater_withheld},
};

}  // namespace

// Starts from the defaults of WindowOptions and overwrites only what the page gave: a missing or
// null member keeps its default and unknown members are ignored. Members are read in a fixed order
// and the first bad one is the only one reported.
Result<WindowOptions> read_window_options(const Payload& payload, std::string_view command) {
  auto member = read_any(payload, command, "options");
  if (!member) return fail(member.error());
  const json::Json& o = *member;
  if (!o.is_object()) return fail(argument_error(command, "options", invalid_type_reason(o, "window options")));
  auto reason = [&](std::string text) { return fail(argument_error(command, "options", text)); };
  WindowOptions options;
  // In these three helpers true means "nothing wrong", which includes an absent member; false
  // means a value that cannot be used. The caller then supplies the message.
  auto text = [&](const char* key, std::string& out) -> bool {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  auto flag = [&](const char* key, bool& out) -> bool {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return true;
    if (!it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
  };
  auto size = [&](const char* key, int& out) -> bool {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return true;
    if (!it->is_number()) return false;
    const double v = it->get<double>();
    // The range also keeps the cast to int defined, and written this way round it would refuse a
    // NaN too. Fractions are cut after the test: 800.9 becomes 800, while 0.5 is refused.
    if (!(v >= 1 && v <= 100000)) return false;
    out = static_cast<int>(v);
    return true;
  };
  if (!text("label", options.label)) return reason("`label` must be a string");
  // This also covers a missing label, for which the step above reports no error and leaves the
  // default in place.
  if (!valid_label(options.label)) {
    return reason("window labels must be non-empty and hold only letters, digits, -, /, : and _");
  }
  if (!text("url", options.url)) return reason("`url` must be a string");
  if (!text("title", options.title)) return reason("`title` must be a string");
  if (!size("width", options.width)) return reason("`width` must be a positive number");
  if (!size("height", options.height)) return reason("`height` must be a positive number");
  if (!flag("resizable", options.resizable)) return reason("`resizable` must be a boolean");
  if (!flag("decorations", options.decorations)) return reason("`decorations` must be a boolean");
  if (!flag("alwaysOnTop", options.always_on_top)) return reason("`alwaysOnTop` must be a boolean");
  if (!flag("skipTaskbar", options.skip_taskbar)) return reason("`skipTaskbar` must be a boolean");
  if (!flag("center", options.center)) return reason("`center` must be a boolean");
  if (!flag("visible", options.visible)) return reason("`visible` must be a boolean");
  if (!flag("focus", options.focus)) return reason("`focus` must be a boolean");
  return options;
}

// True means that the name was found, not that the command succeeded, since failures are sent
// through the reply. No handler here asks whether the page holds the permission, so that must be
// settled before this call.
bool run_builtin_command(Shell& shell, InvokeRequest& request) {
  for (const auto& entry : kBuiltins) {
    if (entry.name == request.command) {
      entry.handler(shell, request);
      return true;
    }
  }
  return false;
}

}  // namespace vornu::shell
