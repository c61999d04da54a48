#pragma once
// Windows as the core sees them: what a window is made from, its state, its events
// and the operations on it.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

#include "common/json.h"
#include "common/result.h"

namespace vornu::shell {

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
  bool focus = true;  // focused when made; an isolated page (`ipc` off) without it never takes focus
  // A web-view data folder of its own (cookies, storage); empty: the shared default.
  std::filesystem::path data_directory;
  // False for isolated pages (the analytics sender): no bridge script, no IPC.
  bool ipc = true;
  // A close request hides the window to the tray instead of destroying it (the main
  // window: a later launch or the tray must find it). Pages cannot ask for it.
  bool hide_on_close = false;

  // For isolated pages; each handler runs on the main thread and is owned by the window.
  // Every navigation (the first load included) goes ahead only when the filter passes
  // it; without a filter a front-end window stays on the local origin.
  std::function<bool(const std::string& address)> navigation_filter;
  // Asked about every request of the page to open a window (script calls and link
  // targets alike); whatever it answers, no web view is made.
  std::function<bool(const std::string& address)> new_window_handler;
  // Each new document title of the page.
  std::function<void(const std::string& title)> on_title_changed;
  // False: nothing dropped on the web view reaches it.
  bool drag_and_drop = true;
  // A browser context of the window's own, with its data and cache in
  // `data_directory`, serving only the scheme of `url`, with no script added to it.
  bool own_context = false;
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
  // A close request, as from the close button: a window made with `hide_on_close` is
  // hidden to the tray (skip-taskbar, hide) and its page receives
  // "shell:close-requested" (payload null); any other window is destroyed. Listeners
  // see CloseRequested first.
  virtual Status close() = 0;
  // Destroys the window at once (no close request). Once handed over, the shell no
  // longer finds the window by its label.
  virtual Status destroy() = 0;
  // Clears everything the web view keeps in its browser profile (cookies, storage,
  // caches). Succeeds once handed over; the clearing itself is not waited for.
  virtual Status clear_browsing_data() = 0;

  // Queries (wait for the main thread when called off it).
  virtual Result<bool> is_visible() = 0;
  virtual Result<bool> is_minimized() = 0;
  virtual Result<WindowFlags> flags() = 0;

  // Runs a script in the window's web view. Posted, never waited on; nothing is
  // reported back (a destroyed window drops it).
  virtual void evaluate_script(std::string script) = 0;
};

using WindowEventListener = std::function<void(Window& window, const WindowEvent& event)>;

}  // namespace vornu::shell
