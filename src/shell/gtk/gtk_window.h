#pragma once
// One native window with its web view. Created, changed and destroyed on the main
// thread; the requests and queries of Window post themselves there when asked
// elsewhere.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
// Xlib, pulled in by the toolkit, defines Status (our result type) as a macro.
#undef Status

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "shell/shell.h"

namespace vornu::shell::gtk {

class GtkShell;

class GtkWebWindow final : public Window, public std::enable_shared_from_this<GtkWebWindow> {
 public:
  GtkWebWindow(GtkShell& shell, WindowOptions options);
  ~GtkWebWindow() override;

  // Builds the widgets and loads the page (main thread).
  // An `own_context` window takes over `context`'s reference.
  void realize(WebKitWebContext* context);

  const std::string& label() const override { return options_.label; }
  std::size_t webview_count() const override { return 1; }

  Status set_skip_taskbar(bool skip) override;
  Status unminimize() override;
  Status minimize() override;
  Status show() override;
  Status hide() override;
  Status set_focus() override;
  Status close() override;
  Status destroy() override;
  Status clear_browsing_data() override;
  bool destroyed() const { return destroyed_.load(); }

  Result<bool> is_visible() override;
  Result<bool> is_minimized() override;
  Result<WindowFlags> flags() override;
  void evaluate_script(std::string script) override;
  // Runs a bridge delivery, only while the page shown is a local page: a page that
  // navigated away never sees the application's events or channel messages.
  void deliver(std::string script);

  void probe(const std::string& text);
  // The page's document title changed (main thread).
  void title_changed(const std::string& title);
  WebKitWebView* web_view() const { return view_; }
  const WindowOptions& options() const { return options_; }
  // Whether the page now shown is one of the application's own pages.
  bool shows_local_page() const;

  // Signal handlers (main thread).
  gboolean on_delete();
  void on_destroyed();
  void page_loaded();
  gboolean on_window_state(GdkEventWindowState* event);
  gboolean on_configure(GdkEventConfigure* event);
  // Front-end windows stay on the local origin (see shell/navigation.h); isolated
  // pages open no new windows.
  gboolean on_decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);

 private:
  // Loads the window's page: a local page's document is handed over with the load.
  void load_page(const std::string& address);
  // Runs `request` on the main thread: at once there, else posted (success once posted).
  Status request(std::function<void(GtkWebWindow&)> request);
  template <class T>
  Result<T> query(std::function<T(GtkWebWindow&)> query);
  // The close request of a window made with `hide_on_close`: hide to the tray and tell the page.
  void hide_to_tray_on_close();

  GtkShell& shell_;
  WindowOptions options_;
  GtkWidget* window_ = nullptr;
  WebKitWebContext* own_context_ = nullptr;  // `own_context` windows: released with the window
  WebKitWebView* view_ = nullptr;
  std::atomic<bool> destroyed_{false};
  bool minimized_ = false;
  bool skip_taskbar_ = false;
  bool focused_ = false;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace vornu::shell::gtk
