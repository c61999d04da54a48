#pragma once
// The Shell in memory: windows are records with their flags, page messages (events
// and channel messages) and evaluated scripts are collected per window, the tray is a
// list of items with texts, and the main loop is a queue run by run() on the calling
// thread. Tests and the IPC harness drive it through the "user" methods below, which
// stand in for what a person does outside the page.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <set>
#include <thread>

#include "shell/navigation.h"
#include "shell/shell.h"

namespace vornu::shell {

class HeadlessShell final : public Shell {
 public:
  HeadlessShell();
  ~HeadlessShell() override;

  // Observers (called on the thread where the thing happens; keep them short).
  struct Observers {
    std::function<void(const WindowOptions& options)> window_created;
    std::function<void(const std::string& label)> window_destroyed;
    std::function<void(const std::string& webview_label, const json::OrderedJson& message)> page_message;
    std::function<void(const std::string& webview_label, std::uint64_t channel, std::uint64_t count)> channel_released;
    std::function<void(int code)> exit_requested;
    std::function<void()> restart_requested;
    // A thread waits for a window's page to settle (there are no pages: it goes on at once).
    std::function<void(const std::string& label)> page_settled_wait;
  };
  void set_observers(Observers observers);

  Status build(ShellConfig config) override;
  int run() override;
  // Runs run() on a thread of its own (tests); join() waits for it and gives the code.
  void start();
  int join();

  std::shared_ptr<Window> window(const std::string& label) const override;
  std::vector<std::string> window_labels() const override;
  Result<std::shared_ptr<Window>> create_window(const WindowOptions& options) override;

  bool on_main_thread() const override;
  bool post(std::function<void()> job) override;
  void exit(int code) override;
  void restart() override;
  void wait_for_page_settled(const std::string& label, std::chrono::milliseconds cap) override;

  Result<std::shared_ptr<MenuItem>> create_menu_item(const std::string& id, const std::string& text, bool enabled,
                                                     std::optional<std::string> accelerator) override;
  Result<std::shared_ptr<MenuItem>> create_separator() override;
  Result<std::shared_ptr<Menu>> create_menu(std::vector<std::shared_ptr<MenuItem>> items) override;
  Status build_tray(TrayOptions options) override;

  // --- What a user does (each is posted to the main loop) ---------------------------
  // A call from the page of `window_label`; `done` gets the answer on whatever thread
  // answers it.
  // With `numbered`, the call is one the bridge numbered, and is handed on in the
  // order its page made them.
  struct PageCall {
    std::string page;
    std::uint64_t seq = 0;
  };
  void invoke(const std::string& window_label, const std::string& command, Payload payload, Reply::Deliver done,
              bool local_origin = true, std::optional<PageCall> numbered = std::nullopt);
  void click_tray_item(const std::string& item_id);
  void tray_icon_event(const TrayIconEvent& event);
  void press_shortcut(const std::string& accelerator);
  void second_launch(std::vector<std::string> args, std::string cwd);
  // The window manager's close button and minimise button.
  void user_close(const std::string& label);
  void user_minimize(const std::string& label);
  // A navigation in the page of `label` (answered on the calling thread): the verdict
  // the GTK shell gives (the window's navigation filter, else navigation.h for
  // front-end windows; isolated pages without a filter go anywhere); a loaded
  // address becomes the window's url, a link for the browser goes to the
  // configuration's open_in_browser. Nothing when there is no such window.
  std::optional<NavigationVerdict> navigate(const std::string& label, const std::string& uri, bool user_clicked_link);
  // A request of the page to open a window: the window's new-window handler's verdict
  // (refused without one); no window is made either way. Nothing when there is no such window.
  std::optional<bool> open_new_window(const std::string& label, const std::string& uri);
  // The page sets its document title (posted): the window's title changes and its
  // title handler is called on the main loop.
  void set_document_title(const std::string& label, std::string title);
  // A request to a custom scheme from a web view (answered on the calling thread).
  std::optional<SchemeResponse> fetch_scheme(const std::string& webview_label, const std::string& uri);

  // --- What tests read -------------------------------------------------------------
  std::vector<json::OrderedJson> page_messages(const std::string& webview_label) const;
  std::vector<std::string> evaluated_scripts(const std::string& label) const;
  // The script evaluations ("evaluate"), browsing-data clearings ("clear") and
  // destructions ("destroy") of the windows labelled `label`, in the order the main
  // loop ran them.
  std::vector<std::string> requests(const std::string& label) const;
  // From now on the windows labelled `label` refuse to hand over a "clear" or
  // "destroy" request, as a shell whose loop takes no more work would; "create": the
  // shell refuses to build a window with that label; "query": its windows fail every
  // question about their state, as a window whose loop has gone would.
  void refuse(const std::string& label, const std::string& kind);
  // Lifts a refusal.
  void allow(const std::string& label, const std::string& kind);
  std::optional<TrayOptions> tray() const;
  std::optional<int> exit_code() const;
  int restarts() const;

  // Called back from the window records.
  void window_event(Window& window, const WindowEvent& event) { dispatch_window_event(window, event); }
  void record_script(const std::string& label, std::string script);
  // Erases the registry entry of `label` only while it is `which`: a window of the
  // same label may have been made since. remove_window also tells the observer.
  void forget_window(const std::string& label, const Window* which);
  void remove_window(const std::string& label, const Window* which);
  void record_request(const std::string& label, std::string kind);
  bool refuses(const std::string& label, const std::string& kind) const;
  void emit_close_requested(const std::string& label);

 protected:
  Status deliver_to_page(const std::string& webview_label, const json::OrderedJson& message) override;
  void channel_released(const std::string& webview_label, std::uint64_t id, std::uint64_t count) override;
  bool post_after(std::chrono::milliseconds delay, std::function<void()> job) override;
  std::shared_ptr<AutostartManager> make_autostart_manager(const AutostartPlugin& plugin) override;
  std::shared_ptr<GlobalShortcuts> make_global_shortcuts() override;

 private:
  Observers observers() const;

  mutable std::mutex loop_mutex_;
  std::condition_variable loop_wake_;
  std::deque<std::function<void()>> jobs_;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> timers_;
  bool started_ = false;
  bool loop_running_ = false;
  bool loop_ended_ = false;
  std::optional<int> exit_code_;
  int restarts_ = 0;
  std::thread::id main_thread_;
  std::thread loop_thread_;
  std::promise<int> loop_result_;

  mutable std::mutex registry_mutex_;
  std::map<std::string, std::shared_ptr<Window>> windows_;
  std::map<std::string, std::vector<json::OrderedJson>> messages_;
  std::map<std::string, std::vector<std::string>> scripts_;
  std::map<std::string, std::vector<std::string>> requests_;
  std::set<std::pair<std::string, std::string>> refused_;
  std::optional<TrayOptions> tray_;
  Observers observers_;
};

// In memory, for the headless shell when no factory is configured.
class MemoryAutostartManager final : public AutostartManager {
 public:
  Result<bool> is_enabled() override;
  Status enable() override;
  Status disable() override;

 private:
  std::mutex mutex_;
  bool enabled_ = false;
};

}  // namespace vornu::shell
