/*
 * Routes page calls to commands and sends answers, events and channel messages back, leaving
 * windows, the loop and the delivery itself to the derived shell. A numbered call enters at
 * handle_ordered_ipc, waits its turn in call_order_ and reaches handle_ipc, which checks
 * permission before choosing a built-in command or the invoke handler; the answer returns through
 * the call's Reply. Registrations share hooks_mutex_ and are copied out under it, so that
 * callbacks run unlocked and may register more. Channels reach the shell through a separate block
 * with its own mutex, which stays locked during a delivery.
 */
#include "shell/shell.h"

#include <cstdio>

#include "shell/builtin_commands.h"

namespace vornu::shell {

std::string send_failed_text() { return "runtime error: failed to send message to the webview"; }
std::string receive_failed_text() { return "runtime error: failed to receive message from webview"; }

std::string not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

std::string not_found_text(std::string_view command) { return "Command " + std::string(command) + " not found"; }

// An OrderedJson keeps its keys in the order they are set here.
json::OrderedJson to_json(const WindowFlags& f) {
  json::OrderedJson out = json::OrderedJson::object();
  out["label"] = f.label;
  out["url"] = f.url;
  out["title"] = f.title;
  out["visible"] = f.visible;
  out["minimized"] = f.minimized;
  out["skip_taskbar"] = f.skip_taskbar;
  out["focused"] = f.focused;
  out["always_on_top"] = f.always_on_top;
  out["resizable"] = f.resizable;
  out["decorations"] = f.decorations;
  out["width"] = f.width;
  out["height"] = f.height;
  return out;
}

// --- Reply -------------------------------------------------------------------

Reply::Reply(Deliver deliver) {
  // With an empty callback deliver_ stays empty too, so deliver() can skip it; wrapping it would
  // make the first answer throw.
  if (deliver) {
    deliver_ = [deliver = std::move(deliver)](bool ok, json::Text answer) { deliver(ok, std::move(answer.text)); };
  }
}

bool Reply::deliver(bool ok, json::Text answer) {
  bool expected = false;
  // When two threads answer at once, one exchange succeeds and the other is counted as refused.
  // The flag is set before the callback runs, so an answer given from inside the callback is
  // refused as well.
  if (!answered_.compare_exchange_strong(expected, true)) {
    refused_.fetch_add(1);
    return false;
  }
  if (deliver_) deliver_(ok, std::move(answer));
  return true;
}

bool Reply::ok(std::string json_text) { return deliver(true, json::Text{std::move(json_text)}); }
bool Reply::ok_text(json::Text answer) { return deliver(true, std::move(answer)); }
bool Reply::ok_json(const json::OrderedJson& value) { return deliver(true, json::Text{json::write(value)}); }
bool Reply::err(std::string_view text) {
  return deliver(false, json::Text{json::write(json::OrderedJson(std::string(text)))});
}
bool Reply::err_json(const json::OrderedJson& value) { return deliver(false, json::Text{json::write(value)}); }

Payload Payload::from_json(json::Json value) {
  Payload p;
  p.value = std::move(value);
  return p;
}

Payload Payload::from_bytes(std::string bytes) {
  Payload p;
  p.is_bytes = true;
  // Replaces the default empty object, so bytes do not look like a call without arguments.
  p.value = nullptr;
  p.bytes = std::move(bytes);
  return p;
}

// Reads "__CHANNEL__:42" as 42. The bare prefix, a sign, a space or any other non-digit after it
// gives nothing, while leading zeros are accepted.
std::optional<std::uint64_t> channel_id_of(const json::Json& value) {
  static constexpr std::string_view kPrefix = "__CHANNEL__:";
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  if (text.size() <= kPrefix.size() || text.compare(0, kPrefix.size(), kPrefix) != 0) return std::nullopt;
  std::uint64_t id = 0;
  for (std::size_t i = kPrefix.size(); i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    // Keeps id * 10 + 9 within 64 bits whatever the next digit is: an id of 1844674407370955160
    // may still grow, to at most 18446744073709551609, and a larger one is refused before it could
    // wrap.
    if (id > (UINT64_MAX - 9) / 10) return std::nullopt;
    id = id * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return id;
}

// The visitor needs an overload for each alternative, so a plugin type added to the variant
// without a name here does not compile.
std::string plugin_name(const Plugin& plugin) {
  struct Namer {
    std::string operator()(const SingleInstancePlugin&) const { return "single-instance"; }
    std::string operator()(const ProcessPlugin&) const { return "process"; }
    std::string operator()(const UpdaterPlugin&) const { return "updater"; }
    std::string operator()(const AutostartPlugin&) const { return "autostart"; }
    std::string operator()(const GlobalShortcutPlugin&) const { return "global-shortcut"; }
    std::string operator()(const ShellOpenPlugin&) const { return "shell"; }
  };
  return std::visit(Namer{}, plugin);
}

// --- Channels ------------------------------------------------------------------

// Channels may outlive the shell (a detached task holding onProgress), so they reach
// it through this block, which the shell's destructor empties.
struct Shell::ChannelCounters {
  // Guards `shell` and is held for a whole send or release, so the channels of one shell take
  // turns. It is not recursive: code called during a delivery or a release must not send on a
  // channel or drop the last reference to one.
  std::mutex mutex;
  Shell* shell = nullptr;
};

namespace {

class PageChannel final : public Channel {
 public:
  PageChannel(std::shared_ptr<void> owner, std::mutex* mutex, Shell** shell_slot, std::string label, std::uint64_t id,
              std::function<Status(Shell&, const std::string&, const json::OrderedJson&)> deliver,
              std::function<void(Shell&, const std::string&, std::uint64_t, std::uint64_t)> released)
      : owner_(std::move(owner)),
        mutex_(mutex),
        shell_slot_(shell_slot),
        label_(std::move(label)),
        id_(id),
        deliver_(std::move(deliver)),
        released_(std::move(released)) {}

  // Reports how many messages were delivered: after indexes 0, 1 and 2 the count is 3. Once the
  // shell has emptied the block, nothing is reported.
  ~PageChannel() override {
    std::lock_guard lock(*mutex_);
    if (*shell_slot_ != nullptr) released_(**shell_slot_, label_, id_, next_index_);
  }

  std::uint64_t id() const override { return id_; }
  const std::string& webview_label() const override { return label_; }

  Status send(const json::OrderedJson& message) override {
    std::lock_guard lock(*mutex_);
    if (*shell_slot_ == nullptr) return fail(send_failed_text());
    json::OrderedJson wire = json::OrderedJson::object();
    wire["channel"] = id_;
    wire["index"] = next_index_;
    wire["message"] = message;
    auto status = deliver_(**shell_slot_, label_, wire);
    // A failed send does not use up its index, so the page sees no gap: if index 1 fails, the next
    // message is sent as 1 again.
    if (status) ++next_index_;
    return status;
  }

 private:
  // Keeps alive the block that mutex_ and shell_slot_ point into, even after the shell has let go
  // of it.
  std::shared_ptr<void> owner_;
  std::mutex* mutex_;
  Shell** shell_slot_;
  std::string label_;
  std::uint64_t id_;
  std::uint64_t next_index_ = 0;
  std::function<Status(Shell&, const std::string&, const json::OrderedJson&)> deliver_;
  std::function<void(Shell&, const std::string&, std::uint64_t, std::uint64_t)> released_;
};

}  // namespace

Shell::Shell() : channels_(std::make_shared<ChannelCounters>()) { channels_->shell = this; }

Shell::~Shell() {
  // Waits for a send or release in progress; later sends find the null pointer and fail with
  // send_failed_text().
  std::lock_guard lock(channels_->mutex);
  channels_->shell = nullptr;
}

void Shell::channel_released(const std::string&, std::uint64_t, std::uint64_t) {}

// `end` is one past the last index sent, so 3 means that indexes 0 to 2 belong to the channel, and
// 0 that nothing was sent.
json::OrderedJson channel_end_notice(std::uint64_t id, std::uint64_t count) {
  json::OrderedJson notice = json::OrderedJson::object();
  notice["channel"] = id;
  notice["end"] = count;
  return notice;
}
// Each call makes a separate channel counting from 0, even for an id used before, so the caller
// should share one object per id to keep a single numbering and a single release.
std::shared_ptr<Channel> Shell::channel(const std::string& webview_label, std::uint64_t id) {
  auto counters = channels_;
  return std::make_shared<PageChannel>(
      counters, &counters->mutex, &counters->shell, webview_label, id,
      [](Shell& shell, const std::string& label, const json::OrderedJson& message) {
        return shell.deliver_to_page(label, message);
      },
      [](Shell& shell, const std::string& label, std::uint64_t channel_id, std::uint64_t count) {
        shell.channel_released(label, channel_id, count);
      });
}

// --- Assembly ----------------------------------------------------------------------

Status Shell::add_plugin(Plugin plugin) {
  static constexpr std::string_view kReserved[] = {"core", "window", "webview", "event",  "app",
                                                   "path", "menu",   "tray",    "image", "resources"};
  const std::string name = plugin_name(plugin);
  for (auto reserved : kReserved) {
    if (name == reserved) return fail("plugin name `" + name + "` is reserved by the shell");
  }
  std::lock_guard lock(hooks_mutex_);
  // Kept in the order added, which set_up_plugins follows, with no check for duplicates.
  plugins_.push_back(std::move(plugin));
  return {};
}

// A later call replaces the hook, as with set_invoke_handler, whereas window listeners add up.
void Shell::set_setup_hook(std::function<Status(Shell&)> hook) {
  std::lock_guard lock(hooks_mutex_);
  setup_hook_ = std::move(hook);
}

void Shell::add_window_event_listener(WindowEventListener listener) {
  std::lock_guard lock(hooks_mutex_);
  window_listeners_.push_back(std::move(listener));
}

void Shell::set_invoke_handler(InvokeHandler handler) {
  std::lock_guard lock(hooks_mutex_);
  invoke_handler_ = std::move(handler);
}

Status Shell::register_uri_scheme(const std::string& scheme, SchemeHandler handler) {
  std::lock_guard lock(hooks_mutex_);
  // emplace leaves an existing entry alone, so the first handler of a scheme stays in force when a
  // second is refused.
  if (!schemes_.emplace(scheme, std::move(handler)).second) {
    return fail("the URI scheme `" + scheme + "` is registered already");
  }
  return {};
}

void Shell::dispatch_window_event(Window& window, const WindowEvent& event) {
  std::vector<WindowEventListener> listeners;
  {
    std::lock_guard lock(hooks_mutex_);
    // A listener added during the dispatch is not in this copy and first hears the next event.
    listeners = window_listeners_;
  }
  for (auto& listener : listeners) listener(window, event);
}

// An empty result means carry on, also when no hook is set; a failed hook has its error written to
// stderr and gives 101.
std::optional<int> Shell::run_setup_hook() {
  std::function<Status(Shell&)> hook;
  {
    std::lock_guard lock(hooks_mutex_);
    hook = setup_hook_;
  }
  if (!hook) return std::nullopt;
  auto setup = hook(*this);
  if (setup) return std::nullopt;
  const std::string line = "Failed to setup app: " + setup.error() + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return 101;
}

// Default for a shell without timers: the job is dropped, and false says so.
bool Shell::post_after(std::chrono::milliseconds, std::function<void()>) { return false; }

void Shell::wait_for_page_settled(const std::string&, std::chrono::milliseconds) {}

void Shell::handle_ordered_ipc(const std::string& page, std::uint64_t seq, InvokeRequest request) {
  // Shared, so that copying the job does not copy the payload. The job moves the request out and
  // is therefore good for one run.
  auto call = std::make_shared<InvokeRequest>(std::move(request));
  // Gives each page of a web view its own numbering: pages "a" and "b" of "main" are ordered
  // apart, and neither waits for the other.
  const std::string key = call->webview_label + "\n" + page;
  if (call_order_.submit(key, seq, [this, call] { handle_ipc(std::move(*call)); })) {
    // These delayed jobs hold a bare `this`, so they may run only while the shell exists.
    post_after(call_order_.gap(), [this] { release_stalled_calls(); });
  }
}

void Shell::release_stalled_calls() {
  // Sets the next check only while release_stalled() returns true; otherwise the chain of timers
  // ends here.
  if (call_order_.release_stalled()) post_after(call_order_.gap(), [this] { release_stalled_calls(); });
}

SecondInstanceHandler Shell::second_instance_handler() const {
  std::lock_guard lock(hooks_mutex_);
  for (const auto& plugin : plugins_) {
    // The first single-instance plugin wins. Its handler may itself be empty, like the null
    // returned without one, so callers have to test the result.
    if (const auto* single = std::get_if<SingleInstancePlugin>(&plugin)) return single->on_second_instance;
  }
  return nullptr;
}

std::optional<SchemeHandler> Shell::scheme_handler(const std::string& scheme) const {
  std::lock_guard lock(hooks_mutex_);
  auto it = schemes_.find(scheme);
  if (it == schemes_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> Shell::scheme_names() const {
  std::lock_guard lock(hooks_mutex_);
  std::vector<std::string> names;
  for (const auto& [name, handler] : schemes_) names.push_back(name);
  return names;
}

void Shell::set_up_plugins() {
  std::vector<Plugin> plugins;
  {
    std::lock_guard lock(hooks_mutex_);
    plugins = plugins_;
  }
  for (const auto& plugin : plugins) {
    if (const auto* autostart = std::get_if<AutostartPlugin>(&plugin)) {
      std::shared_ptr<AutostartManager> manager;
      if (config_.autostart_factory) manager = config_.autostart_factory(*autostart);
      // The shell's own manager steps in both when no factory is configured and when the factory
      // returns null.
      if (!manager) manager = make_autostart_manager(*autostart);
      manage<AutostartManager>(std::move(manager));
    } else if (std::holds_alternative<GlobalShortcutPlugin>(plugin)) {
      manage<GlobalShortcuts>(make_global_shortcuts());
    }
  }
}

// --- Events ---------------------------------------------------------------------

Status Shell::emit_to(const std::string& target, const std::string& event, const json::OrderedJson& payload) {
  // A missing window counts as success, so one that closes after emit() has listed the labels does
  // not stop the event from reaching the rest.
  if (!window(target)) return {};
  json::OrderedJson message = json::OrderedJson::object();
  message["event"] = event;
  message["payload"] = payload;
  return deliver_to_page(target, message);
}

Status Shell::emit(const std::string& event, const json::OrderedJson& payload) {
  for (const auto& label : window_labels()) {
    // The first failed delivery ends the loop: windows later in the list do not get the event,
    // while earlier ones have it already.
    if (auto status = emit_to(label, event, payload); !status) return status;
  }
  return {};
}

// --- IPC --------------------------------------------------------------------------

void Shell::handle_ipc(InvokeRequest request) {
  request.shell = this;
  // Kept apart because the request is moved into the handler below, and the refusal still needs
  // somewhere to go.
  auto reply = request.reply;
  // A call that nobody can answer is dropped before its command runs.
  if (!reply) return;
  if (auto w = window(request.window_label)) request.webviews_in_window = w->webview_count();
  // Without a permission table nothing is granted: a shell that was not configured
  // must not run commands for any page.
  const bool allowed = config_.permission_check &&
                       config_.permission_check(request.command, request.window_label, request.webview_label,
                                                request.local_origin);
  if (!allowed) {
    reply->err(not_allowed_text(request.command));
    return;
  }
  // A match at position 0 is required, so "plugin:" further inside a name does not count. Commands
  // with the prefix do not fall through to the invoke handler, even when no built-in takes them.
  if (request.command.rfind("plugin:", 0) == 0) {
    if (!handle_builtin(request)) reply->err(not_found_text(request.command));
    return;
  }
  InvokeHandler handler;
  {
    std::lock_guard lock(hooks_mutex_);
    handler = invoke_handler_;
  }
  // Copied before the move, since the request's own string can no longer be relied on when the
  // handler returns false.
  const std::string command = request.command;
  if (!handler || !handler(std::move(request))) reply->err(not_found_text(command));
}

bool Shell::handle_builtin(InvokeRequest& request) { return run_builtin_command(*this, request); }

std::optional<Icon> Shell::default_window_icon() const { return config_.default_window_icon; }
std::shared_ptr<AppPaths> Shell::path_resolver() const { return config_.paths; }

std::string bridge_delivery_script(const json::OrderedJson& message) {
  // The guard turns the script into a no-op, not an error, in a page where the bridge is not set
  // up.
  return "window.vornu&&window.vornu.__deliver(" + json::write(message) + ");";
}

std::string bridge_prelude(std::string_view label, std::string_view ipc_base, std::string_view events_url) {
  json::OrderedJson config = json::OrderedJson::object();
  config["label"] = std::string(label);
  config["ipc"] = std::string(ipc_base);
  config["events"] = std::string(events_url);
  // Writing the values as JSON escapes a quote in a label instead of letting it end the string.
  // The newline lets the bridge source follow directly.
  return "window.__VORNU_BRIDGE__=" + json::write(config) + ";\n";
}

}  // namespace vornu::shell
