#pragma once
// The Shell on GTK 3 + WebKitGTK 4.1: one GtkWindow with one WebKitWebView per
// window (gtk_window.*), the application's pages on the "vornu" scheme and calls on
// the "ipc" scheme (gtk_schemes.cpp), the bridge injected at document start into
// local pages only, the tray through AppIndicator (gtk_tray.cpp), global shortcuts
// through keybinder, X11 only (gtk_shortcuts.cpp), and single instance over a local
// socket (single_instance.*).
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "shell/navigation.h"
#include "shell/shell.h"

namespace vornu::shell::gtk {

class SingleInstance;
class GtkWebWindow;

inline constexpr std::string_view kAppScheme = "vornu";
inline constexpr std::string_view kAppOrigin = kLocalOrigin;
inline constexpr std::string_view kIpcScheme = "ipc";

struct GtkShellOptions {
  // Test observers (the GUI smoke test): a script added to every page of every
  // window after the bridge, and the receiver of its
  // window.webkit.messageHandlers.vornuProbe.postMessage(text) calls. The product
  // sets neither.
  std::string probe_script;
  std::function<void(const std::string& window_label, const std::string& text)> on_probe_message;
  // Each document title of every window's page, isolated pages included (main thread).
  std::function<void(const std::string& window_label, const std::string& title)> on_title_observed;
};

class GtkShell final : public Shell {
 public:
  GtkShell();
  explicit GtkShell(GtkShellOptions options);
  ~GtkShell() override;

  Status build(ShellConfig config) override;
  int run() override;

  std::shared_ptr<Window> window(const std::string& label) const override;
  std::vector<std::string> window_labels() const override;
  Result<std::shared_ptr<Window>> create_window(const WindowOptions& options) override;

  bool on_main_thread() const override;
  bool post(std::function<void()> job) override;
  void exit(int code) override;
  void restart() override;

  Result<std::shared_ptr<MenuItem>> create_menu_item(const std::string& id, const std::string& text, bool enabled,
                                                     std::optional<std::string> accelerator) override;
  Result<std::shared_ptr<MenuItem>> create_separator() override;
  Result<std::shared_ptr<Menu>> create_menu(std::vector<std::shared_ptr<MenuItem>> items) override;
  Status build_tray(TrayOptions options) override;

  // --- For the window and scheme callbacks (main thread) ---------------------------
  // Erase the registry entry of `label`: the destroyed handler's only while the entry
  // is a destroyed window, forget_window's only while it is `which` (a window of the
  // same label may have been made since either way).
  void window_destroyed(const std::string& label);
  void forget_window(const std::string& label, const Window* which);
  void window_event(GtkWebWindow& window, const WindowEvent& event);
  void ipc_request(void* scheme_request);
  void app_request(void* scheme_request);
  void custom_request(const std::string& scheme, void* scheme_request);
  void probe_message(const std::string& label, const std::string& text);
  // A window's page has finished loading (each load).
  void page_loaded(const std::string& label);
  void wait_for_page_settled(const std::string& label, std::chrono::milliseconds cap) override;
  void menu_activated(const std::string& id);
  void drain_now();
  const GtkShellOptions& options() const { return options_; }
  std::shared_ptr<GtkWebWindow> window_of_view(void* web_view) const;
  void* web_context_for(const std::filesystem::path& data_directory);

 protected:
  Status deliver_to_page(const std::string& webview_label, const json::OrderedJson& message) override;
  std::shared_ptr<AutostartManager> make_autostart_manager(const AutostartPlugin& plugin) override;
  std::shared_ptr<GlobalShortcuts> make_global_shortcuts() override;
  bool post_after(std::chrono::milliseconds delay, std::function<void()> job) override;
  void channel_released(const std::string& webview_label, std::uint64_t id, std::uint64_t count) override;

 private:
  Result<std::shared_ptr<Window>> create_window_here(const WindowOptions& options);
  void register_schemes(void* context);
  void register_custom_scheme(void* context, const std::string& name);
  void* own_context_for(const WindowOptions& options);
  void stop_accepting();
  void watch_second_launches();
  // Asks every window showing one of the application's pages to save what is typed
  // there and not yet sent, then runs `end`: once each page has answered, or after a
  // short wait at most (a page that hangs must not keep the program alive). A second
  // request while one waits ends at once. Main thread.
  void end_after_pages_saved(std::function<void()> end);
  // Starts the program again and ends this one (main thread).
  void relaunch_and_quit();

  GtkShellOptions options_;
  std::thread::id main_thread_;
  std::unique_ptr<SingleInstance> instance_;

  mutable std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<GtkWebWindow>> windows_;

  std::mutex queue_mutex_;
  std::deque<std::function<void()>> queue_;
  bool accepting_ = true;
  bool drain_scheduled_ = false;

  int exit_code_ = 0;
  bool loop_running_ = false;
  bool ending_ = false;  // end_after_pages_saved is waiting for the pages
  std::function<void()> pending_end_;
  std::map<std::string, void*> contexts_;  // data folder -> WebKitWebContext

  std::mutex loaded_mutex_;
  std::condition_variable loaded_changed_;
  std::set<std::string> loaded_pages_;  // labels of windows whose page has loaded once
  std::vector<std::string> schemes_;
  void* indicator_ = nullptr;
  std::shared_ptr<Menu> tray_menu_;
  TrayOptions tray_options_;
};

}  // namespace vornu::shell::gtk
