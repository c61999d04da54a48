#pragma once
// The desktop web-view shell, as the core sees it: windows by label, events to pages,
// the IPC channel, managed state by type, the main-thread loop, exit, and the
// plugins. The concepts it is made of have headers of their own (windows.h, ipc.h,
// channels.h, schemes.h, tray.h, plugins.h, shell_config.h); including this one
// gives them all.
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
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "shell/call_order.h"
#include "shell/channels.h"
#include "shell/ipc.h"
#include "shell/plugins.h"
#include "shell/schemes.h"
#include "shell/shell_config.h"
#include "shell/shell_texts.h"
#include "shell/tray.h"
#include "shell/windows.h"

namespace vornu {
class AppPaths;
}

namespace vornu::shell {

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
  // the setup hook first (see run_setup_hook() for its failure); returns the exit code.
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
  // Routes a call that the bridge numbered (`seq` within the page load `page` of the
  // calling web view) in the order the page made them, then as handle_ipc(). Call on
  // the main thread.
  void handle_ordered_ipc(const std::string& page, std::uint64_t seq, InvokeRequest request);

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

  // Blocks a thread other than the main one until the page of window `label` has
  // loaded and had a moment to draw, or for `cap` at most: work that the first
  // paint does not need waits here. A shell without pages returns at once.
  virtual void wait_for_page_settled(const std::string& label, std::chrono::milliseconds cap);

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
  // Runs the setup hook. On a failure writes "Failed to setup app: TEXT" to standard
  // error and gives the code the loop must end with at once (101).
  std::optional<int> run_setup_hook();
  // Runs `job` on the main loop after `delay`; false when this shell has no timers
  // (calls waiting for a missing one then wait until it comes).
  virtual bool post_after(std::chrono::milliseconds delay, std::function<void()> job);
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
  CallOrder call_order_;  // main thread only
  void release_stalled_calls();
};

}  // namespace vornu::shell
