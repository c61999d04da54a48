/*
 * Operations here append a name to a log and then look that name up in a map of failures, so a
 * test can read the order of calls and make a chosen one fail. Windows write into the log of the
 * shell that made them, and menu items go back to their shell to run set_text on its main thread.
 * The queue, its flags and the windows are guarded by a mutex; the log and the failure maps are
 * not, so a test has to order its own access to them across threads.
 */
#pragma once
// A Shell whose windows, menu items and tray record every operation in order and fail
// on request, for the window rules, the tray and the shell commands. Its main loop is
// a queue: run on the test thread (the default main thread) or on a thread of its own.
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shell/shell.h"

namespace vornu::lib::testing {

// FakeMenuItem holds a reference to the shell, while the shell creates FakeMenuItems, so one of
// the two has to be declared ahead.
class RecordingShell;

// Failures to inject, by operation name ("skip_taskbar(true)", "show", "is_visible", …).
using Failures = std::map<std::string, std::string>;

// Holds a few flags that the operations change and the queries read back. It keeps a reference to
// the log it is given, so the owner of that log has to outlive the window.
class FakeWindow final : public shell::Window {
 public:
  FakeWindow(std::string label, std::vector<std::string>& log) : label_(std::move(label)), log_(log) {}
  const std::string& label() const override { return label_; }
  std::size_t webview_count() const override { return 1; }

  Status set_skip_taskbar(bool skip) override {
    // The argument is part of the name, so a test can make hiding from the taskbar fail while
    // showing there still works.
    return op(skip ? "skip_taskbar(true)" : "skip_taskbar(false)", [&] { skip_taskbar = skip; });
  }
  Status unminimize() override { return op("unminimize", [&] { minimized = false; }); }
  Status minimize() override { return op("minimize", [&] { minimized = true; }); }
  Status show() override { return op("show", [&] { visible = true; }); }
  Status hide() override { return op("hide", [&] { visible = false; }); }
  Status set_focus() override { return op("set_focus", [&] { focused = true; }); }
  // Closing and destroying are just logged: the window stays in the shell's map and keeps its
  // flags.
  Status close() override { return op("close", [] {}); }
  Status destroy() override { return op("destroy", [] {}); }
  Status clear_browsing_data() override { return op("clear_browsing_data", [] {}); }
  Result<bool> is_visible() override { return query("is_visible", visible); }
  Result<bool> is_minimized() override { return query("is_minimized", minimized); }
  // Returns default flags and logs nothing; the fields below are not reflected in it.
  Result<shell::WindowFlags> flags() override { return shell::WindowFlags{}; }
  void evaluate_script(std::string) override {}

  bool visible = true;
  bool minimized = false;
  bool skip_taskbar = false;
  bool focused = false;
  // An entry stays in force until the test erases it, so repeated calls of that name keep failing.
  Failures failures;

 private:
  // Logs before it looks for a failure, and changes state after that. With failures["show"] = "x"
  // on window main, show() logs "main.show", returns the error "x" and leaves visible as it was.
  template <class F>
  Status op(const std::string& name, F change) {
    log_.push_back(label_ + "." + name);
    if (auto it = failures.find(name); it != failures.end()) return fail(it->second);
    change();
    return {};
  }
  // Queries are logged too, so they count when a test compares the whole log. The value is copied
  // at the call, before the failure lookup.
  Result<bool> query(const std::string& name, bool value) {
    log_.push_back(label_ + "." + name);
    if (auto it = failures.find(name); it != failures.end()) return fail(it->second);
    return value;
  }
  std::string label_;
  std::vector<std::string>& log_;
};

// The text is guarded by a mutex because it is set on the shell's main thread and may be read from
// the test's thread. The item refers to its shell, which has to outlive it.
class FakeMenuItem final : public shell::MenuItem {
 public:
  FakeMenuItem(RecordingShell& shell, std::string id, std::string text, bool separator)
      : shell_(shell), id_(std::move(id)), text_(std::move(text)), separator_(separator) {}
  const std::string& id() const override { return id_; }
  bool is_separator() const override { return separator_; }
  std::string text() const override {
    std::lock_guard lock(mutex_);
    return text_;
  }
  // Defined below RecordingShell, because its body needs the complete type to call call_on_main.
  Status set_text(const std::string& text) override;

  std::optional<std::string> failure;  // set_text answers this
  // Filled before the injected failure is considered, so a refused set_text leaves its thread here
  // as well.
  std::set<std::thread::id> set_text_threads;

 private:
  RecordingShell& shell_;
  std::string id_;
  mutable std::mutex mutex_;
  std::string text_;
  bool separator_;
};

// Keeps the items in the order given and shares them with the caller, so a later set_text on an
// item shows through the menu.
class FakeMenu final : public shell::Menu {
 public:
  explicit FakeMenu(std::vector<std::shared_ptr<shell::MenuItem>> items) : items_(std::move(items)) {}
  std::vector<std::shared_ptr<shell::MenuItem>> items() const override { return items_; }

 private:
  std::vector<std::shared_ptr<shell::MenuItem>> items_;
};

class RecordingShell final : public shell::Shell {
 public:
  // The creating thread counts as the main thread until start_loop hands that role to its own
  // thread.
  RecordingShell() : main_(std::this_thread::get_id()) {}
  // A std::thread destroyed while joinable ends the process, so the loop is stopped and joined
  // first, while the members it uses still exist.
  ~RecordingShell() override { stop_loop(); }

  // A window labelled `label` (visible, not minimised), logging into log.
  std::shared_ptr<FakeWindow> add_window(const std::string& label) {
    auto window = std::make_shared<FakeWindow>(label, log);
    std::lock_guard lock(mutex_);
    // A second window with the same label replaces the first in the map; holders of the old
    // pointer keep the old window.
    windows_[label] = window;
    return window;
  }
  void set_icon(std::optional<shell::Icon> icon) { config_.default_window_icon = std::move(icon); }

  Status build(shell::ShellConfig config) override {
    // An injected failure returns before the configuration is stored or a plugin is set up.
    if (build_failure) return fail(*build_failure);
    config_ = std::move(config);
    set_up_plugins();
    return {};
  }
  // Returns at once: this shell's queue is driven by start_loop, not by run.
  int run() override { return 0; }
  std::shared_ptr<shell::Window> window(const std::string& label) const override {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
  }
  std::vector<std::string> window_labels() const override {
    std::lock_guard lock(mutex_);
    std::vector<std::string> labels;
    // The map is ordered by key, so labels come out sorted, not in order of creation.
    for (const auto& [label, w] : windows_) labels.push_back(label);
    return labels;
  }
  Result<std::shared_ptr<shell::Window>> create_window(const shell::WindowOptions& options) override {
    return std::shared_ptr<shell::Window>(add_window(options.label));
  }

  bool on_main_thread() const override { return std::this_thread::get_id() == main_; }
  // Just queues the job, even when called on the main thread. False means that it was refused and
  // will not run.
  bool post(std::function<void()> job) override {
    std::lock_guard lock(mutex_);
    if (!accepting_) return false;
    jobs_.push_back(std::move(job));
    wake_.notify_all();
    return true;
  }
  // Runs the queue on a thread of its own, which becomes the main thread.
  void start_loop() {
    std::promise<void> started;
    auto ready = started.get_future();
    loop_ = std::thread([this, &started] {
      {
        std::lock_guard lock(mutex_);
        // The id is stored before the promise is fulfilled, so on_main_thread already knows the
        // new thread when start_loop returns.
        main_ = std::this_thread::get_id();
      }
      started.set_value();
      for (;;) {
        std::function<void()> job;
        {
          std::unique_lock lock(mutex_);
          wake_.wait(lock, [this] { return !jobs_.empty() || stopping_; });
          // The wait ends with an empty queue just when stopping, so jobs queued before the stop
          // still run before the thread leaves.
          if (jobs_.empty()) return;
          job = std::move(jobs_.front());
          jobs_.pop_front();
        }
        // Runs outside the lock, so a job may itself post or look up a window without deadlock.
        job();
      }
    });
    ready.wait();
  }
  // Refuses further posts and drops the queue, as a stopped loop does.
  void stop_accepting() {
    std::lock_guard lock(mutex_);
    accepting_ = false;
    jobs_.clear();
  }
  // May be called again, or without a loop, since the join is skipped when there is nothing to
  // join. It must not run on the loop's thread, which cannot join itself.
  void stop_loop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      wake_.notify_all();
    }
    // Joined after the lock is released, because the loop needs that lock to see stopping_.
    if (loop_.joinable()) loop_.join();
  }
  std::thread::id main_thread() const {
    std::lock_guard lock(mutex_);
    return main_;
  }

  // Records the code and returns, so the code after an exit keeps running in the test.
  void exit(int code) override {
    log.push_back("exit(" + std::to_string(code) + ")");
    exit_codes.push_back(code);
  }
  void restart() override { log.push_back("restart"); }

  Result<std::shared_ptr<shell::MenuItem>> create_menu_item(const std::string& id, const std::string& text, bool enabled,
                                                            std::optional<std::string> accelerator) override {
    // The log entry carries id, text and state, as in "menu_item(a,Open,enabled)", while the
    // failure is looked up by id alone, as "menu_item(a)".
    log.push_back("menu_item(" + id + "," + text + (enabled ? ",enabled" : ",disabled") +
                  (accelerator ? ",accel" : "") + ")");
    if (auto it = failures.find("menu_item(" + id + ")"); it != failures.end()) return fail(it->second);
    auto item = std::make_shared<FakeMenuItem>(*this, id, text, false);
    // Lets a test reach an item by id; a later item with the same id takes its place. Separators
    // have an empty id and are not kept here.
    items[id] = item;
    return std::shared_ptr<shell::MenuItem>(item);
  }
  Result<std::shared_ptr<shell::MenuItem>> create_separator() override {
    log.push_back("separator");
    if (auto it = failures.find("separator"); it != failures.end()) return fail(it->second);
    return std::shared_ptr<shell::MenuItem>(std::make_shared<FakeMenuItem>(*this, "", "", true));
  }
  Result<std::shared_ptr<shell::Menu>> create_menu(std::vector<std::shared_ptr<shell::MenuItem>> list) override {
    log.push_back("menu");
    if (auto it = failures.find("menu"); it != failures.end()) return fail(it->second);
    return std::shared_ptr<shell::Menu>(std::make_shared<FakeMenu>(std::move(list)));
  }
  Status build_tray(shell::TrayOptions options) override {
    log.push_back("tray");
    if (auto it = failures.find("tray"); it != failures.end()) return fail(it->second);
    // Stored on success alone, so an empty tray after a "tray" log entry means that the build was
    // refused.
    tray = std::move(options);
    return {};
  }

  // Messages delivered to pages, by label.
  std::map<std::string, std::vector<json::OrderedJson>> messages;
  std::vector<std::string> log;
  std::vector<int> exit_codes;
  std::optional<std::string> build_failure;
  Failures failures;  // "menu_item(ID)", "separator", "menu", "tray", "emit"
  std::map<std::string, std::shared_ptr<FakeMenuItem>> items;
  std::optional<shell::TrayOptions> tray;

 protected:
  Status deliver_to_page(const std::string& label, const json::OrderedJson& message) override {
    // A message without an "event" key is logged with an empty name. The "emit" failure applies to
    // each label, and a failed message is not kept.
    log.push_back("emit(" + label + "," + message.value("event", std::string()) + ")");
    if (auto it = failures.find("emit"); it != failures.end()) return fail(it->second);
    messages[label].push_back(message);
    return {};
  }
  // Gives no manager of its own; SetupTest supplies one through config.autostart_factory.
  std::shared_ptr<shell::AutostartManager> make_autostart_manager(const shell::AutostartPlugin&) override {
    return nullptr;
  }
  std::shared_ptr<shell::GlobalShortcuts> make_global_shortcuts() override { return nullptr; }

 private:
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool accepting_ = true;
  bool stopping_ = false;
  std::thread::id main_;
  std::thread loop_;
  std::map<std::string, std::shared_ptr<FakeWindow>> windows_;
};

// There are two layers of result: the outer error means that the job did not get to run on the
// main thread, the inner Status is what set_text itself answered. An injected failure returns
// before text_ is touched.
inline Status FakeMenuItem::set_text(const std::string& text) {
  auto done = shell_.call_on_main([this, text]() -> Status {
    {
      std::lock_guard lock(mutex_);
      set_text_threads.insert(std::this_thread::get_id());
    }
    if (failure) return fail(*failure);
    std::lock_guard lock(mutex_);
    text_ = text;
    return {};
  });
  if (!done) return fail(done.error());
  return *done;
}

}  // namespace vornu::lib::testing
