#pragma once
// The desktop web-view shell, as the core sees it: windows by label, web views,
// events to pages, custom URI schemes, the IPC channel with its permission check,
// managed state by type, the tray, the main-thread loop, exit, and the plugins.
//
// Two implementations: GTK 3 + WebKitGTK (src/shell/gtk/) for the product and an
// in-memory one (headless_shell.h) for tests and the IPC harness. What both share
// (managed state, the main-thread call helpers, IPC routing, reply channels and the
// built-in plugin commands) is implemented once here, in the base class.
//
// Threads: the thread that calls run() is the main thread. Looking a window up by
// its label is answered on the calling thread from the shell's registry (behind its
// own mutex), never posted. Window requests and queries asked on the main thread run
// at once; from another thread a request is posted (and succeeds once posted) and a
// query waits for its answer.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace vornu {
class AppPaths;
}

namespace vornu::shell {

class Shell;

// ---------------------------------------------------------------------------
// Texts the shell answers on its own.

// "runtime error: failed to send message to the webview": the main loop no longer
// takes posted work.
std::string send_failed_text();
// "runtime error: failed to receive message from webview": a posted query got no answer.
std::string receive_failed_text();
// "Command NAME not allowed by ACL".
std::string not_allowed_text(std::string_view command);
// "Command NAME not found".
std::string not_found_text(std::string_view command);

// ---------------------------------------------------------------------------
// Windows.

// What the front end (plugin:window|create) or the configuration asks for. `url` is a
// local path such as "/quick-add" (served from the embedded assets), or an address
// of a registered custom scheme ("vrnmetrics://localhost/…").
struct WindowOptions {
  std::string label;
  std::string url = "/";
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;   // 0: no minimum
  int min_height = 0;
  bool resizable = true;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool center = false;
  bool visible = true;
  bool focus = true;
  // A web-view data folder of its own (cookies, storage); empty: the shared default.
  std::filesystem::path data_directory;
  // False for isolated pages (the analytics sender): no bridge script, no IPC.
  bool ipc = true;
};

// A snapshot of a window's state, as the harness's "window-flags" control reports it.
struct WindowFlags {
  std::string label;
  std::string url;
  std::string title;
  bool visible = false;
  bool minimized = false;
  bool skip_taskbar = false;
  bool focused = false;
  bool always_on_top = false;
  bool resizable = true;
  bool decorations = true;
  int width = 0;
  int height = 0;
};
json::OrderedJson to_json(const WindowFlags& flags);

enum class WindowEventKind { Resized, Moved, CloseRequested, Destroyed, Focused, Unfocused, ScaleFactorChanged, ThemeChanged };

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::Resized;
  int width = 0;   // Resized
  int height = 0;  // Resized
};

// A native window with its web view(s). Handles stay valid after the window is
// destroyed; operations on a destroyed window then fail with send_failed_text().
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  // How many web views the window hosts (1 for every window this program makes).
  virtual std::size_t webview_count() const = 0;

  // Requests (posted when called off the main thread).
  virtual Status set_skip_taskbar(bool skip) = 0;
  virtual Status unminimize() = 0;
  virtual Status minimize() = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status set_focus() = 0;
  // A close request, as from the close button: for "main" the window is hidden to the
  // tray (skip-taskbar, hide) and its page receives "shell:close-requested" (payload
  // null); any other window is destroyed. Listeners see CloseRequested first.
  virtual Status close() = 0;
  // Destroys the window at once (no close request).
  virtual Status destroy() = 0;

  // Queries (wait for the main thread when called off it).
  virtual Result<bool> is_visible() = 0;
  virtual Result<bool> is_minimized() = 0;
  virtual Result<WindowFlags> flags() = 0;

  // Runs a script in the window's web view. Posted, never waited on; nothing is
  // reported back (a destroyed window drops it).
  virtual void evaluate_script(std::string script) = 0;
};

using WindowEventListener = std::function<void(Window& window, const WindowEvent& event)>;

// ---------------------------------------------------------------------------
// IPC: one call from a page.

// One-shot answer of a call: the first answer is delivered, later ones are refused.
class Reply {
 public:
  // `ok` true: `json_text` is the command's JSON value; false: the error value as JSON
  // (always a JSON string in this program).
  using Deliver = std::function<void(bool ok, std::string json_text)>;
  explicit Reply(Deliver deliver) : deliver_(std::move(deliver)) {}
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  // Each returns false, delivering nothing, when the call was answered already.
  bool ok(std::string json_text);
  bool ok_json(const json::OrderedJson& value);
  bool err(std::string_view text);  // a JSON string holding `text`
  bool err_json(const json::OrderedJson& value);
  bool answered() const { return answered_.load(); }
  // Number of answers refused because one was delivered already (tests).
  int refused() const { return refused_.load(); }

 private:
  bool deliver(bool ok, std::string json_text);
  Deliver deliver_;
  std::atomic<bool> answered_{false};
  std::atomic<int> refused_{0};
};

// The arguments of a call: normally a JSON value (an object of named arguments), or
// a raw byte payload from which no named argument can be read.
struct Payload {
  bool is_bytes = false;
  json::Json value = json::Json::object();
  std::string bytes;

  static Payload from_json(json::Json value);
  static Payload from_bytes(std::string bytes);
};

struct InvokeRequest {
  std::string command;
  std::string window_label;   // label of the window hosting the calling web view
  std::string webview_label;  // label of the calling web view (same as the window's here)
  bool local_origin = true;   // the calling page is served from the application's own origin
  std::size_t webviews_in_window = 1;  // web views of the calling window (the shell fills it in)
  Payload payload;
  std::shared_ptr<Reply> reply;
  Shell* shell = nullptr;     // the application
  std::string permission;     // what the permission check resolved; read by no command
};

// A channel that the page created (`new vornu.Channel(cb)`) and passed as an argument;
// the wire form of such an argument is the string "__CHANNEL__:<id>". Messages are
// numbered from 0 and arrive in the order sent. Dropping the last handle releases it.
class Channel {
 public:
  virtual ~Channel() = default;
  virtual std::uint64_t id() const = 0;
  virtual const std::string& webview_label() const = 0;
  virtual Status send(const json::OrderedJson& message) = 0;
};

// The channel id inside an argument value, or nothing when it is not a channel.
std::optional<std::uint64_t> channel_id_of(const json::Json& value);

// The permission check before the dispatcher: allowed, or the refusal (the caller
// answers not_allowed_text()). Inputs as the permission table takes them.
using PermissionCheck = std::function<bool(std::string_view command, std::string_view window_label,
                                           std::string_view webview_label, bool local_origin)>;

// The command dispatcher: true when it handled (or spawned) the call; false leaves it
// unanswered, and the shell answers not_found_text().
using InvokeHandler = std::function<bool(InvokeRequest request)>;

// ---------------------------------------------------------------------------
// Custom URI schemes.

struct SchemeRequest {
  std::string webview_label;
  std::string method = "GET";
  std::string uri;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct SchemeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type among them
  std::string body;
};

// Answers each request before it returns, on the thread the shell calls it on.
using SchemeHandler = std::function<SchemeResponse(const SchemeRequest& request)>;

// ---------------------------------------------------------------------------
// Icons, menus, the tray.

struct Icon {
  int width = 0;
  int height = 0;
  std::string rgba;  // width * height * 4 bytes
};

class MenuItem {
 public:
  virtual ~MenuItem() = default;
  virtual const std::string& id() const = 0;
  virtual bool is_separator() const = 0;
  virtual std::string text() const = 0;
  // Carried out on the main thread; off it the caller waits for the change.
  virtual Status set_text(const std::string& text) = 0;
};

class Menu {
 public:
  virtual ~Menu() = default;
  virtual std::vector<std::shared_ptr<MenuItem>> items() const = 0;
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Down, Up };
enum class TrayIconEventKind { Click, DoubleClick, Enter, Move, Leave };

struct TrayIconEvent {
  TrayIconEventKind kind = TrayIconEventKind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;  // Click only
};

struct TrayOptions {
  std::string id;
  std::string tooltip;
  Icon icon;
  std::shared_ptr<Menu> menu;
  bool menu_on_left_click = true;
  std::function<void(Shell& shell, const std::string& item_id)> on_menu_event;
  std::function<void(Shell& shell, const TrayIconEvent& event)> on_icon_event;
};

// ---------------------------------------------------------------------------
// Plugins.

// The single-instance callback: a later launch's arguments and working directory,
// delivered on the main thread of the running instance.
using SecondInstanceHandler =
    std::function<void(Shell& shell, const std::vector<std::string>& args, const std::string& cwd)>;

// The autostart plugin's manager, registered as managed state when the plugin is set
// up: switches the plugin's own entry (the name and arguments given to the plugin).
class AutostartManager {
 public:
  virtual ~AutostartManager() = default;
  virtual Result<bool> is_enabled() = 0;
  virtual Status enable() = 0;
  virtual Status disable() = 0;
};

// Global shortcuts that pages register; a press and a release each call `on_event`
// with the accelerator and "Pressed" or "Released".
class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  using OnEvent = std::function<void(const std::string& accelerator, const std::string& state)>;
  virtual Status register_shortcut(const std::string& accelerator, OnEvent on_event) = 0;
  virtual Status unregister_shortcut(const std::string& accelerator) = 0;
  virtual Result<bool> is_registered(const std::string& accelerator) = 0;
};

struct SingleInstancePlugin { SecondInstanceHandler on_second_instance; };
struct ProcessPlugin {};
struct UpdaterPlugin {};
struct AutostartPlugin {
  std::string app_name;
  std::vector<std::string> args;
};
struct GlobalShortcutPlugin {};
struct ShellOpenPlugin {};

using Plugin = std::variant<SingleInstancePlugin, ProcessPlugin, UpdaterPlugin, AutostartPlugin,
                            GlobalShortcutPlugin, ShellOpenPlugin>;

// The shell's name of a plugin: "single-instance", "process", "updater", "autostart",
// "global-shortcut", "shell".
std::string plugin_name(const Plugin& plugin);

// ---------------------------------------------------------------------------
// What the shell needs to build the application (made by start-up from the
// embedded application context).

struct ShellConfig {
  std::string identifier;      // "com.halvo.pelmarinth"
  std::string product_name;    // "Vornu"
  std::string version;         // package version
  std::vector<WindowOptions> windows;  // created at start, the main window first
  std::optional<Icon> default_window_icon;
  std::shared_ptr<AppPaths> paths;     // the path resolver
  // The content-security policy sent with every local page.
  std::string content_security_policy;
  // Local pages: path → (content type, body), or nothing when absent.
  std::function<std::optional<std::pair<std::string, std::string>>(const std::string& path)> assets;
  PermissionCheck permission_check;
  // What the updater plugin's commands answer (an error text), and where its own
  // settings live; the application's update flow does not use the plugin.
  std::string updater_plugin_error;
  // Makes the autostart plugin's manager; empty: the implementation's default.
  std::function<std::shared_ptr<AutostartManager>(const AutostartPlugin& plugin)> autostart_factory;
};

// ---------------------------------------------------------------------------
// The shell.

class Shell {
 public:
  Shell();
  virtual ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // --- Assembly (before build()) ------------------------------------------------
  // Adds a plugin; plugins are set up in this order by build(). A reserved name
  // ("core", "window", "webview", "event", "app", "path", "menu", "tray", "image",
  // "resources") is refused.
  Status add_plugin(Plugin plugin);
  void set_setup_hook(std::function<Status(Shell& shell)> hook);
  void add_window_event_listener(WindowEventListener listener);
  void set_invoke_handler(InvokeHandler handler);
  // Registers a custom URI scheme ("vrnmetrics") served by `handler`.
  Status register_uri_scheme(const std::string& scheme, SchemeHandler handler);

  // Builds the application: sets the plugins up in order (the single-instance check
  // first: a second launch hands over and answers an error here), creates the
  // configured windows. The setup hook runs when the loop starts.
  virtual Status build(ShellConfig config) = 0;
  // Runs the main loop on the calling thread (which becomes the main thread), calling
  // the setup hook first; returns the exit code. A setup failure ends the loop with
  // code 101 after "Failed to setup app: TEXT" on standard error.
  virtual int run() = 0;

  // --- Managed state, one value per type ------------------------------------------
  // False when a value of that type is managed already (the first stays).
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(state_mutex_);
    return state_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value))).second;
  }
  // The managed value of that type, or nullptr. The registry lock is held only here.
  template <class T>
  std::shared_ptr<T> state() const {
    std::lock_guard lock(state_mutex_);
    auto it = state_.find(std::type_index(typeid(T)));
    if (it == state_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  // --- Windows -------------------------------------------------------------------
  // The window with exactly this label, or nullptr; answered on the calling thread.
  virtual std::shared_ptr<Window> window(const std::string& label) const = 0;
  virtual std::vector<std::string> window_labels() const = 0;
  // Creates a window with its web view (posted to the main thread and waited for when
  // called off it). A label in use is refused.
  virtual Result<std::shared_ptr<Window>> create_window(const WindowOptions& options) = 0;

  // --- Events to pages -----------------------------------------------------------
  // Sends an event to the page(s) of the window labelled `target`: a page's
  // vornu.listen(event, handler) receives {event, payload}. No such window: success,
  // nothing sent.
  Status emit_to(const std::string& target, const std::string& event, const json::OrderedJson& payload);
  // Sends an event to every window's page.
  Status emit(const std::string& event, const json::OrderedJson& payload);

  // --- Reply channels ------------------------------------------------------------
  // The channel `id` of a page in the web view `webview_label` (for onProgress and
  // the global-shortcut handler).
  std::shared_ptr<Channel> channel(const std::string& webview_label, std::uint64_t id);

  // --- IPC -----------------------------------------------------------------------
  // Routes one call: the permission check, then the built-in and plugin commands,
  // then the dispatcher, else not_found_text(). Call on the main thread.
  void handle_ipc(InvokeRequest request);

  // --- Main thread ---------------------------------------------------------------
  virtual bool on_main_thread() const = 0;
  // Queues `job` to the main loop; false when the loop no longer takes work.
  virtual bool post(std::function<void()> job) = 0;

  // Runs `fn` on the main thread: at once when called there, else posted and waited
  // for. A request that cannot be posted fails with send_failed_text(); one that was
  // dropped unrun, with receive_failed_text().
  template <class F>
  auto call_on_main(F fn) -> Result<std::invoke_result_t<F>> {
    using T = std::invoke_result_t<F>;
    if (on_main_thread()) {
      if constexpr (std::is_void_v<T>) {
        fn();
        return {};
      } else {
        return fn();
      }
    }
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    if (!post([promise, fn = std::move(fn)]() mutable {
          if constexpr (std::is_void_v<T>) {
            fn();
            promise->set_value();
          } else {
            promise->set_value(fn());
          }
        })) {
      return fail(send_failed_text());
    }
    try {
      if constexpr (std::is_void_v<T>) {
        future.get();
        return {};
      } else {
        return future.get();
      }
    } catch (...) {
      return fail(receive_failed_text());
    }
  }

  // --- Application ---------------------------------------------------------------
  // Queues the exit to the main loop, which ends with `code`; when the loop no longer
  // takes it, the process ends at once with that code.
  virtual void exit(int code) = 0;
  // plugin:process|restart: ends and starts the program again.
  virtual void restart() = 0;

  // --- Tray ----------------------------------------------------------------------
  virtual Result<std::shared_ptr<MenuItem>> create_menu_item(const std::string& id, const std::string& text,
                                                             bool enabled,
                                                             std::optional<std::string> accelerator) = 0;
  virtual Result<std::shared_ptr<MenuItem>> create_separator() = 0;
  virtual Result<std::shared_ptr<Menu>> create_menu(std::vector<std::shared_ptr<MenuItem>> items) = 0;
  // The tray icon exists from then on; the shell keeps it for the life of the app.
  virtual Status build_tray(TrayOptions options) = 0;

  // --- Configuration -------------------------------------------------------------
  std::optional<Icon> default_window_icon() const;
  std::shared_ptr<AppPaths> path_resolver() const;
  const ShellConfig& config() const { return config_; }

 protected:
  // Delivers one message to a page's bridge (window.vornu.__deliver(message)):
  // {"event","payload"} for events, {"channel","index","message"} for channel messages.
  virtual Status deliver_to_page(const std::string& webview_label, const json::OrderedJson& message) = 0;
  // Called when the last handle of a channel is dropped, with how many messages it sent.
  virtual void channel_released(const std::string& webview_label, std::uint64_t id, std::uint64_t count);
  // Built-in and plugin commands ("plugin:…"); true when `request` was one of them.
  bool handle_builtin(InvokeRequest& request);
  // For the implementations: the registered pieces.
  void dispatch_window_event(Window& window, const WindowEvent& event);
  Status run_setup_hook();
  const std::vector<Plugin>& plugins() const { return plugins_; }
  SecondInstanceHandler second_instance_handler() const;
  std::optional<SchemeHandler> scheme_handler(const std::string& scheme) const;
  // The names of the registered custom URI schemes.
  std::vector<std::string> scheme_names() const;
  // Sets the plugins up (managed autostart manager and global shortcuts included).
  virtual std::shared_ptr<AutostartManager> make_autostart_manager(const AutostartPlugin& plugin) = 0;
  virtual std::shared_ptr<GlobalShortcuts> make_global_shortcuts() = 0;
  void set_up_plugins();

  ShellConfig config_;

 private:
  mutable std::mutex state_mutex_;
  std::map<std::type_index, std::shared_ptr<void>> state_;

  mutable std::mutex hooks_mutex_;
  std::vector<Plugin> plugins_;
  std::function<Status(Shell&)> setup_hook_;
  std::vector<WindowEventListener> window_listeners_;
  InvokeHandler invoke_handler_;
  std::map<std::string, SchemeHandler> schemes_;

  struct ChannelCounters;
  std::shared_ptr<ChannelCounters> channels_;
  std::atomic<std::uint64_t> next_listener_id_{1};
};

// The script that hands one message to a page's bridge (for evaluate_script).
std::string bridge_delivery_script(const json::OrderedJson& message);

// The bridge source (src/shell/bridge.js), embedded at build time. Pages get it with
// a first line that configures it: bridge_prelude() + bridge_source().
std::string_view bridge_source();
// `ipc_base`: where calls go ("ipc://localhost/" in the GTK shell, "/__harness/ipc/" in
// the harness); `events_url`: an event-stream address, or empty when the shell pushes
// messages with evaluate_script.
std::string bridge_prelude(std::string_view label, std::string_view ipc_base, std::string_view events_url);

}  // namespace vornu::shell
