/*
 * Runs the application shell in memory, without a window system: a window is a set of flags, and
 * scripts, page messages and some requests are kept in per-label lists that can be read back. Work
 * from other threads enters through post() or post_after() and is run one job at a time by the
 * loop in run(), whose thread counts as the main thread. build() comes first, then either run() on
 * the calling thread or start() followed by join(). loop_mutex_ guards the queue, timers and exit
 * code, while registry_mutex_ guards windows, records and observers. Observers are copied out and
 * called with neither lock held, so they may call back into the shell.
 */
#include "shell/headless_shell.h"

#include <cstdio>
#include <set>

namespace vornu::shell {

namespace {

// State changes go through request() and reads through query(), which bring the work to the main
// thread. The shared_from_this base lets a posted job own the window, so instances must be held by
// a shared_ptr, as create_window() does.
class HeadlessWindow final : public Window, public std::enable_shared_from_this<HeadlessWindow> {
 public:
  HeadlessWindow(HeadlessShell& shell, const WindowOptions& options)
      : shell_(shell), options_(options) {
    flags_.label = options.label;
    flags_.url = options.url;
    flags_.title = options.title;
    flags_.visible = options.visible;
    flags_.skip_taskbar = options.skip_taskbar;
    // A window made hidden cannot start focused: visible=false with focus=true gives
    // focused=false.
    flags_.focused = options.visible && options.focus;
    flags_.always_on_top = options.always_on_top;
    flags_.resizable = options.resizable;
    flags_.decorations = options.decorations;
    flags_.width = options.width;
    flags_.height = options.height;
  }

  // Returned by reference without the lock, which holds as long as nothing changes the label after
  // construction.
  const std::string& label() const override { return flags_.label; }
  const WindowOptions& options() const { return options_; }
  void set_url(const std::string& url) {
    std::lock_guard lock(mutex_);
    flags_.url = url;
  }
  void set_title(const std::string& title) {
    std::lock_guard lock(mutex_);
    flags_.title = title;
  }
  std::size_t webview_count() const override { return 1; }

  Status set_skip_taskbar(bool skip) override {
    return request([skip](WindowFlags& f) { f.skip_taskbar = skip; });
  }
  Status unminimize() override {
    return request([](WindowFlags& f) { f.minimized = false; }, WindowEventKind::Resized);
  }
  Status minimize() override {
    // A real window system reports a minimise as a resize; the window rules rely on it.
    return request([](WindowFlags& f) { f.minimized = true; f.focused = false; }, WindowEventKind::Resized);
  }
  // Showing does not bring focus back: after hide() and show() the window is visible but unfocused
  // until set_focus().
  Status show() override {
    return request([](WindowFlags& f) { f.visible = true; });
  }
  Status hide() override {
    return request([](WindowFlags& f) { f.visible = false; f.focused = false; });
  }
  // On a hidden or minimised window this changes nothing and still reports success.
  Status set_focus() override {
    return request([](WindowFlags& f) { if (f.visible && !f.minimized) f.focused = true; });
  }
  // The CloseRequested event goes out first, then hide_on_close decides between hiding and
  // destroying. A hidden window stays registered, so show() can bring it back.
  Status close() override {
    return on_main_or_post([](HeadlessWindow& w) {
      if (w.destroyed()) return;
      w.shell_.window_event(w, WindowEvent{WindowEventKind::CloseRequested});
      if (w.options_.hide_on_close) {
        // The window goes to the tray; its page decides whether to exit.
        w.apply([](WindowFlags& f) { f.skip_taskbar = true; f.visible = false; f.focused = false; });
        // Sent after apply() has released the window's mutex and the flags already say hidden, so
        // whoever reacts to it sees the new state.
        w.shell_.emit_close_requested(w.flags_.label);
      } else {
        w.destroy_now();
      }
    });
  }
  // A refused destroy is neither recorded nor carried out. From another thread, success means only
  // that the job was queued, so the Destroyed event may still be to come when this returns.
  Status destroy() override {
    if (shell_.refuses(flags_.label, "destroy")) return fail(send_failed_text());
    auto handed = on_main_or_post([](HeadlessWindow& w) {
      if (!w.destroyed()) w.shell_.record_request(w.flags_.label, "destroy");
      w.destroy_now();
    });
    // Forgotten by label at once: a window of the same label may be made before this one is gone.
    if (handed) shell_.forget_window(flags_.label, this);
    return handed;
  }
  Status clear_browsing_data() override {
    if (shell_.refuses(flags_.label, "clear")) return fail(send_failed_text());
    return on_main_or_post([](HeadlessWindow& w) {
      if (!w.destroyed()) w.shell_.record_request(w.flags_.label, "clear");
    });
  }

  Result<bool> is_visible() override {
    return query([](const WindowFlags& f) { return f.visible; });
  }
  Result<bool> is_minimized() override {
    return query([](const WindowFlags& f) { return f.minimized; });
  }
  Result<WindowFlags> flags() override {
    return query([](const WindowFlags& f) { return f; });
  }

  // Posted even from the main thread, so a script is recorded after the jobs already in the queue.
  // Nothing is reported back: a script for a destroyed window, or one sent after the loop has
  // ended, is dropped.
  void evaluate_script(std::string script) override {
    shell_.post([self = shared_from_this(), script = std::move(script)]() mutable {
      if (self->destroyed()) return;
      self->shell_.record_request(self->flags_.label, "evaluate");
      self->shell_.record_script(self->flags_.label, std::move(script));
    });
  }

  bool destroyed() const {
    std::lock_guard lock(mutex_);
    return destroyed_;
  }

 private:
  // The change runs with mutex_ held, so it must not call a method of this window that locks it
  // again.
  void apply(const std::function<void(WindowFlags&)>& change) {
    std::lock_guard lock(mutex_);
    change(flags_);
  }

  // The flag is tested and set under one lock, so a second call, for instance close() after
  // destroy(), returns early and the Destroyed event goes out once per window.
  void destroy_now() {
    {
      std::lock_guard lock(mutex_);
      if (destroyed_) return;
      destroyed_ = true;
    }
    // The registry may hold the last reference: keep this window alive until its
    // destroyed event has gone out.
    const auto self = shared_from_this();
    // The label is freed before the Destroyed event, so a handler of that event can already make a
    // new window with the same label.
    shell_.remove_window(flags_.label, this);
    shell_.window_event(*this, WindowEvent{WindowEventKind::Destroyed});
  }

  // A request runs at once on the main thread; from another thread it is posted and
  // counts as done once posted. The posted job holds the window: it may run after the
  // registry let go of it.
  template <class Job>
  Status on_main_or_post(Job job) {
    // Running directly matters here: a job posted from the main thread would start only after the
    // current one returned, and the caller would not yet see its effect.
    if (shell_.on_main_thread()) {
      job(*this);
      return {};
    }
    // Posting fails once the loop has ended; that is the one failure a caller on another thread
    // learns of here, since what happens inside the job is not reported back.
    if (!shell_.post([self = shared_from_this(), job = std::move(job)]() mutable { job(*self); })) {
      return fail(send_failed_text());
    }
    return {};
  }

  // Applies a change to the flags and then sends the optional event. Whether the window is
  // destroyed is checked twice: at the call, to give the caller an error, and again in the job,
  // because the window may have been destroyed while the job was queued.
  Status request(std::function<void(WindowFlags&)> change,
                 std::optional<WindowEventKind> event = std::nullopt) {
    if (destroyed()) return fail(send_failed_text());
    return on_main_or_post([change = std::move(change), event](HeadlessWindow& w) {
      if (w.destroyed()) return;
      int width = 0, height = 0;
      {
        std::lock_guard lock(w.mutex_);
        change(w.flags_);
        // The size is copied under the lock and the event sent after it is released, since a
        // handler that reads this window would otherwise block on the same mutex. Minimising a
        // window of 800 by 600 reports 800 by 600, as the minimise leaves the size fields alone.
        width = w.flags_.width;
        height = w.flags_.height;
      }
      if (event) w.shell_.window_event(w, WindowEvent{*event, width, height});
    });
  }

  // Returns a copy of what `read` picks, a bool or the whole flag set, so the caller holds nothing
  // that needs the lock. The mutex is still needed on the main thread because navigate() sets the
  // URL on its caller's thread.
  template <class F>
  auto query(F read) -> Result<std::invoke_result_t<F, const WindowFlags&>> {
    using T = std::invoke_result_t<F, const WindowFlags&>;
    if (destroyed() || shell_.refuses(flags_.label, "query")) return fail(receive_failed_text());
    return shell_.call_on_main([self = shared_from_this(), read]() -> T {
      std::lock_guard lock(self->mutex_);
      return read(self->flags_);
    });
  }

  HeadlessShell& shell_;
  const WindowOptions options_;
  // Guards flags_ and destroyed_. It is not recursive, so it must be released before any handler
  // or observer is called.
  mutable std::mutex mutex_;
  WindowFlags flags_;
  bool destroyed_ = false;
};

class HeadlessMenuItem final : public MenuItem {
 public:
  HeadlessMenuItem(HeadlessShell& shell, std::string id, std::string text, bool separator)
      : shell_(shell), id_(std::move(id)), text_(std::move(text)), separator_(separator) {}
  const std::string& id() const override { return id_; }
  bool is_separator() const override { return separator_; }
  std::string text() const override {
    std::lock_guard lock(mutex_);
    return text_;
  }
  Status set_text(const std::string& text) override {
    auto done = shell_.call_on_main([this, text] {
      std::lock_guard lock(mutex_);
      text_ = text;
    });
    if (!done) return fail(done.error());
    return {};
  }

 private:
  HeadlessShell& shell_;
  std::string id_;
  mutable std::mutex mutex_;
  std::string text_;
  bool separator_;
};

class HeadlessMenu final : public Menu {
 public:
  explicit HeadlessMenu(std::vector<std::shared_ptr<MenuItem>> items) : items_(std::move(items)) {}
  std::vector<std::shared_ptr<MenuItem>> items() const override { return items_; }

 private:
  std::vector<std::shared_ptr<MenuItem>> items_;
};

// Accelerators are compared as exact text: "Ctrl+A" and "ctrl+a" are two separate shortcuts.
class MemoryGlobalShortcuts final : public GlobalShortcuts {
 public:
  Status register_shortcut(const std::string& accelerator, OnEvent on_event) override {
    if (accelerator.empty()) return fail("invalid shortcut: empty accelerator");
    std::lock_guard lock(mutex_);
    if (handlers_.contains(accelerator)) return fail("shortcut `" + accelerator + "` is already registered");
    handlers_[accelerator] = std::move(on_event);
    return {};
  }
  // Removing a shortcut that was never registered also succeeds.
  Status unregister_shortcut(const std::string& accelerator) override {
    std::lock_guard lock(mutex_);
    handlers_.erase(accelerator);
    return {};
  }
  Result<bool> is_registered(const std::string& accelerator) override {
    std::lock_guard lock(mutex_);
    return handlers_.contains(accelerator);
  }
  // Gives a copy, or an empty function when nothing is registered, so the caller runs the handler
  // without the lock and the handler may itself register or unregister shortcuts.
  OnEvent handler(const std::string& accelerator) {
    std::lock_guard lock(mutex_);
    auto it = handlers_.find(accelerator);
    return it == handlers_.end() ? OnEvent() : it->second;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, OnEvent> handlers_;
};

}  // namespace

// The setting is a flag in this object, so enabling or disabling twice in a row is harmless and
// nothing outside the process changes.
Result<bool> MemoryAutostartManager::is_enabled() {
  std::lock_guard lock(mutex_);
  return enabled_;
}
Status MemoryAutostartManager::enable() {
  std::lock_guard lock(mutex_);
  enabled_ = true;
  return {};
}
Status MemoryAutostartManager::disable() {
  std::lock_guard lock(mutex_);
  enabled_ = false;
  return {};
}

HeadlessShell::HeadlessShell() = default;

// A running loop with no exit code is given 0, then woken and joined. Jobs already queued still
// run first, because the loop leaves only when its queue is empty.
HeadlessShell::~HeadlessShell() {
  {
    std::lock_guard lock(loop_mutex_);
    if (loop_running_ && !exit_code_) exit_code_ = 0;
  }
  loop_wake_.notify_all();
  if (loop_thread_.joinable()) loop_thread_.join();
  // Jobs that never ran are dropped here, breaking the promises of waiting queries.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(loop_mutex_);
    loop_ended_ = true;
    dropped.swap(jobs_);
  }
}

void HeadlessShell::set_observers(Observers observers) {
  std::lock_guard lock(registry_mutex_);
  observers_ = std::move(observers);
}

// Does no waiting of its own and does not use the time limit; the observer, when set, decides how
// long this takes.
void HeadlessShell::wait_for_page_settled(const std::string& label, std::chrono::milliseconds) {
  if (auto observer = observers().page_settled_wait) observer(label);
}

HeadlessShell::Observers HeadlessShell::observers() const {
  std::lock_guard lock(registry_mutex_);
  return observers_;
}

// Plugins are set up before the first window. Windows are made in the order of the configuration,
// and the first failure ends the build with the earlier windows still in place.
Status HeadlessShell::build(ShellConfig config) {
  config_ = std::move(config);
  set_up_plugins();
  for (const auto& options : config_.windows) {
    auto created = create_window(options);
    if (!created) return fail(created.error());
  }
  return {};
}

// Turns the calling thread into the main thread and stays until an exit code is set and the queue
// has drained. Jobs posted earlier wait until the setup hook has succeeded; if it fails, its code
// is returned and the loop never turns.
int HeadlessShell::run() {
  {
    std::lock_guard lock(loop_mutex_);
    main_thread_ = std::this_thread::get_id();
    started_ = true;
    loop_running_ = true;
  }
  if (auto failed = run_setup_hook()) {
    std::lock_guard lock(loop_mutex_);
    loop_running_ = false;
    loop_ended_ = true;
    exit_code_ = *failed;
    timers_.clear();
    return *failed;
  }
  while (true) {
    // Declared outside the locked block, so the job and whatever it captured are also destroyed
    // without loop_mutex_ held.
    std::function<void()> job;
    {
      std::unique_lock lock(loop_mutex_);
      // Every wake-up goes round again and checks timers, queue and exit code afresh, so a
      // spurious one does no harm. With an empty queue and a timer due in 50 ms, the thread sleeps
      // up to 50 ms, then moves that timer's job to the queue and leaves this inner loop.
      while (true) {
        // A timer that is due joins the queue as the loop's next turn comes.
        const auto now = std::chrono::steady_clock::now();
        while (!timers_.empty() && timers_.begin()->first <= now) {
          jobs_.push_back(std::move(timers_.begin()->second));
          timers_.erase(timers_.begin());
        }
        if (!jobs_.empty() || exit_code_.has_value()) break;
        if (timers_.empty()) {
          loop_wake_.wait(lock);
        } else {
          loop_wake_.wait_until(lock, timers_.begin()->first);
        }
      }
      // The inner loop ends for a job or an exit code, so an empty queue here means that an exit
      // was asked for.
      if (jobs_.empty()) break;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Runs without loop_mutex_, so a job can call post(), post_after() or exit() itself.
    job();
    // An exit asked by a job takes effect once control is back in the loop; jobs
    // queued before it still run, as on a real event loop's turn.
    std::lock_guard lock(loop_mutex_);
    // If job A calls exit(3) while B is queued, B still runs and run() then returns 3. Jobs that B
    // posts are run too, so a job that keeps posting another keeps the loop alive.
    if (exit_code_ && jobs_.empty()) break;
  }
  std::deque<std::function<void()>> dropped;
  int code = 0;
  {
    std::lock_guard lock(loop_mutex_);
    loop_running_ = false;
    // Set in the same locked step that empties the queue: a concurrent post() either gets its job
    // in before and has it dropped, or sees the flag and returns false.
    loop_ended_ = true;
    code = exit_code_.value_or(0);
    dropped.swap(jobs_);
    timers_.clear();
  }
  return code;
}

// Returns only after the new thread is recorded as the main thread. Otherwise on_main_thread()
// could still answer true for the caller, whose window calls would then run on the wrong thread.
void HeadlessShell::start() {
  std::promise<void> started;
  auto ready = started.get_future();
  loop_thread_ = std::thread([this, &started] {
    {
      std::lock_guard lock(loop_mutex_);
      main_thread_ = std::this_thread::get_id();
      started_ = true;
    }
    started.set_value();
    loop_result_.set_value(run());
  });
  ready.wait();
}

// Waits for the loop to end but does not ask it to, so exit() must come from somewhere. Call it
// once, after start(): a second get_future() throws, and without start() the result never arrives.
int HeadlessShell::join() {
  auto future = loop_result_.get_future();
  if (loop_thread_.joinable()) loop_thread_.join();
  return future.get();
}

bool HeadlessShell::on_main_thread() const {
  std::lock_guard lock(loop_mutex_);
  // Before the loop starts, assembly and build() run on the thread that will run it.
  if (!started_) return true;
  return main_thread_ == std::this_thread::get_id();
}

// False means the loop has ended and the job will not run. Before the loop starts, jobs are
// accepted and kept for run().
bool HeadlessShell::post(std::function<void()> job) {
  {
    std::lock_guard lock(loop_mutex_);
    if (loop_ended_) return false;
    jobs_.push_back(std::move(job));
  }
  loop_wake_.notify_one();
  return true;
}

// The delay is a minimum: when it is over, the job joins the back of the queue behind those
// already there. The steady clock keeps it unaffected by changes to the system time.
bool HeadlessShell::post_after(std::chrono::milliseconds delay, std::function<void()> job) {
  {
    std::lock_guard lock(loop_mutex_);
    if (loop_ended_) return false;
    timers_.emplace(std::chrono::steady_clock::now() + delay, std::move(job));
  }
  loop_wake_.notify_one();
  return true;
}

void HeadlessShell::exit(int code) {
  // Fetched before loop_mutex_ is taken, so the two shell mutexes are not held together here.
  auto observer = observers().exit_requested;
  {
    std::lock_guard lock(loop_mutex_);
    // The first code wins: exit(2) after exit(1) changes nothing and does not reach the observer
    // again.
    if (exit_code_) return;
    exit_code_ = code;
  }
  if (observer) observer(code);
  loop_wake_.notify_all();
}

// Counts the request and tells the observer; the loop keeps running.
void HeadlessShell::restart() {
  {
    std::lock_guard lock(loop_mutex_);
    ++restarts_;
  }
  if (auto observer = observers().restart_requested) observer();
}

std::shared_ptr<Window> HeadlessShell::window(const std::string& label) const {
  std::lock_guard lock(registry_mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::string> HeadlessShell::window_labels() const {
  std::lock_guard lock(registry_mutex_);
  std::vector<std::string> labels;
  for (const auto& [label, _] : windows_) labels.push_back(label);
  return labels;
}

// The duplicate check, the refusal check and the insertion share one lock, so two callers cannot
// both take the same label.
Result<std::shared_ptr<Window>> HeadlessShell::create_window(const WindowOptions& options) {
  auto created = call_on_main([this, options]() -> Result<std::shared_ptr<Window>> {
    std::shared_ptr<Window> window;
    {
      std::lock_guard lock(registry_mutex_);
      if (windows_.contains(options.label)) {
        return fail("a webview with label `" + options.label + "` already exists");
      }
      if (refused_.contains({options.label, "create"})) return fail("the window `" + options.label + "` was refused");
      window = std::make_shared<HeadlessWindow>(*this, options);
      windows_[options.label] = window;
    }
    // Called after the window is registered and the lock released, so the observer can already
    // find it with window().
    if (auto observer = observers().window_created) observer(options);
    return window;
  });
  if (!created) return fail(created.error());
  return *created;
}

// The pointer is compared as well as the label. If window A "main" was destroyed and B "main" made
// before A's posted job runs, that job finds B under the label and leaves it alone.
void HeadlessShell::forget_window(const std::string& label, const Window* which) {
  std::lock_guard lock(registry_mutex_);
  if (auto found = windows_.find(label); found != windows_.end() && found->second.get() == which) {
    windows_.erase(found);
  }
}

void HeadlessShell::remove_window(const std::string& label, const Window* which) {
  forget_window(label, which);
  // Told even when forget_window() found nothing to erase, as after destroy(), which may already
  // have taken the label out.
  if (auto observer = observers().window_destroyed) observer(label);
}

void HeadlessShell::record_request(const std::string& label, std::string kind) {
  std::lock_guard lock(registry_mutex_);
  // Keyed by label and kept after the window is gone, so a later window with the same label adds
  // to the same list.
  requests_[label].push_back(std::move(kind));
}

std::vector<std::string> HeadlessShell::requests(const std::string& label) const {
  std::lock_guard lock(registry_mutex_);
  auto it = requests_.find(label);
  return it == requests_.end() ? std::vector<std::string>{} : it->second;
}

// The kinds consulted in this code are "create", "destroy", "clear" and "query". A refusal holds
// until allow() and may be set before the window exists.
void HeadlessShell::refuse(const std::string& label, const std::string& kind) {
  std::lock_guard lock(registry_mutex_);
  refused_.emplace(label, kind);
}

void HeadlessShell::allow(const std::string& label, const std::string& kind) {
  std::lock_guard lock(registry_mutex_);
  refused_.erase({label, kind});
}

bool HeadlessShell::refuses(const std::string& label, const std::string& kind) const {
  std::lock_guard lock(registry_mutex_);
  return refused_.contains({label, kind});
}

// The result is ignored: the window is already hidden by now, and a failed delivery does not undo
// that.
void HeadlessShell::emit_close_requested(const std::string& label) {
  (void)emit_to(label, "shell:close-requested", nullptr);
}

void HeadlessShell::record_script(const std::string& label, std::string script) {
  std::lock_guard lock(registry_mutex_);
  scripts_[label].push_back(std::move(script));
}

// A message for an unknown label fails and is not stored. Otherwise it is stored before the
// observer is called, so page_messages() already includes it there.
Status HeadlessShell::deliver_to_page(const std::string& webview_label, const json::OrderedJson& message) {
  {
    std::lock_guard lock(registry_mutex_);
    if (!windows_.contains(webview_label)) return fail(send_failed_text());
    messages_[webview_label].push_back(message);
  }
  if (auto observer = observers().page_message) observer(webview_label, message);
  return {};
}

void HeadlessShell::channel_released(const std::string& webview_label, std::uint64_t id, std::uint64_t count) {
  if (auto observer = observers().channel_released) observer(webview_label, id, count);
}

std::shared_ptr<AutostartManager> HeadlessShell::make_autostart_manager(const AutostartPlugin&) {
  return std::make_shared<MemoryAutostartManager>();
}

std::shared_ptr<GlobalShortcuts> HeadlessShell::make_global_shortcuts() {
  return std::make_shared<MemoryGlobalShortcuts>();
}

Result<std::shared_ptr<MenuItem>> HeadlessShell::create_menu_item(const std::string& id, const std::string& text,
                                                                  bool, std::optional<std::string>) {
  return std::shared_ptr<MenuItem>(std::make_shared<HeadlessMenuItem>(*this, id, text, false));
}

Result<std::shared_ptr<MenuItem>> HeadlessShell::create_separator() {
  return std::shared_ptr<MenuItem>(std::make_shared<HeadlessMenuItem>(*this, "", "", true));
}

Result<std::shared_ptr<Menu>> HeadlessShell::create_menu(std::vector<std::shared_ptr<MenuItem>> items) {
  return std::shared_ptr<Menu>(std::make_shared<HeadlessMenu>(std::move(items)));
}

// There is room for one tray icon: a second is turned down even with a different id, and the error
// names the new one.
Status HeadlessShell::build_tray(TrayOptions options) {
  std::lock_guard lock(registry_mutex_);
  if (tray_) return fail("a tray icon with id `" + options.id + "` already exists");
  tray_ = std::move(options);
  return {};
}

void HeadlessShell::invoke(const std::string& window_label, const std::string& command, Payload payload,
                           Reply::Deliver done, bool local_origin, std::optional<PageCall> numbered) {
  InvokeRequest request;
  request.command = command;
  request.window_label = window_label;
  request.webview_label = window_label;
  request.local_origin = local_origin;
  request.payload = std::move(payload);
  request.reply = std::make_shared<Reply>(std::move(done));
  // A second reference to the reply is kept because the request moves into the job. If posting
  // fails, the caller still gets its answer, as an error delivered on the calling thread.
  auto reply = request.reply;
  // A numbered call goes through handle_ordered_ipc() with its page and sequence number; one
  // without a number is handled when its job runs.
  if (!post([this, request = std::move(request), numbered = std::move(numbered)]() mutable {
        if (numbered) {
          handle_ordered_ipc(numbered->page, numbered->seq, std::move(request));
        } else {
          handle_ipc(std::move(request));
        }
      })) {
    reply->err(send_failed_text());
  }
}

void HeadlessShell::click_tray_item(const std::string& item_id) {
  post([this, item_id] {
    // The tray is looked up when the job runs, not at the click, and copied so that its handler
    // runs without registry_mutex_.
    auto current = tray();
    if (current && current->on_menu_event) current->on_menu_event(*this, item_id);
  });
}

void HeadlessShell::tray_icon_event(const TrayIconEvent& event) {
  post([this, event] {
    auto current = tray();
    if (current && current->on_icon_event) current->on_icon_event(*this, event);
  });
}

void HeadlessShell::press_shortcut(const std::string& accelerator) {
  post([this, accelerator] {
    auto manager = std::dynamic_pointer_cast<MemoryGlobalShortcuts>(state<GlobalShortcuts>());
    if (!manager) return;
    // Both events use the same copy of the handler, so one that unregisters its shortcut on
    // "Pressed" still gets "Released".
    if (auto handler = manager->handler(accelerator)) {
      handler(accelerator, "Pressed");
      handler(accelerator, "Released");
    }
  });
}

void HeadlessShell::second_launch(std::vector<std::string> args, std::string cwd) {
  post([this, args = std::move(args), cwd = std::move(cwd)] {
    if (auto handler = second_instance_handler()) handler(*this, args, cwd);
  });
}

// The window is looked up on the main thread, so a label that has disappeared by then is ignored.
void HeadlessShell::user_close(const std::string& label) {
  post([this, label] {
    if (auto w = window(label)) (void)w->close();
  });
}

void HeadlessShell::user_minimize(const std::string& label) {
  post([this, label] {
    if (auto w = window(label)) (void)w->minimize();
  });
}

// Decides on the calling thread, without posting. A navigation filter takes precedence over the
// front-end rules, and a window with neither loads everything. When a filter returns false, the
// verdict is Ignore, the URL stays as it was and no browser is opened.
std::optional<NavigationVerdict> HeadlessShell::navigate(const std::string& label, const std::string& uri,
                                                         bool user_clicked_link) {
  auto record = std::dynamic_pointer_cast<HeadlessWindow>(window(label));
  if (!record) return std::nullopt;
  NavigationVerdict verdict = NavigationVerdict::Load;
  if (record->options().navigation_filter) {
    verdict = record->options().navigation_filter(uri) ? NavigationVerdict::Load : NavigationVerdict::Ignore;
  } else if (record->options().ipc) {
    verdict = front_end_navigation(uri, kLocalOrigin, user_clicked_link);
  }
  if (verdict == NavigationVerdict::Load) record->set_url(uri);
  if (verdict == NavigationVerdict::OpenInBrowser && config_.open_in_browser) config_.open_in_browser(uri);
  return verdict;
}

// Three answers: nothing when there is no such window, false when it has no handler, otherwise
// what the handler says.
std::optional<bool> HeadlessShell::open_new_window(const std::string& label, const std::string& uri) {
  auto record = std::dynamic_pointer_cast<HeadlessWindow>(window(label));
  if (!record) return std::nullopt;
  if (!record->options().new_window_handler) return false;
  return record->options().new_window_handler(uri);
}

void HeadlessShell::set_document_title(const std::string& label, std::string title) {
  post([this, label, title = std::move(title)] {
    auto record = std::dynamic_pointer_cast<HeadlessWindow>(window(label));
    if (!record) return;
    // Stored before the callback runs, so a callback that reads the window's flags finds the new
    // title.
    record->set_title(title);
    if (record->options().on_title_changed) record->options().on_title_changed(title);
  });
}

std::optional<SchemeResponse> HeadlessShell::fetch_scheme(const std::string& webview_label, const std::string& uri) {
  const auto colon = uri.find(':');
  if (colon == std::string::npos) return std::nullopt;
  auto handler = scheme_handler(uri.substr(0, colon));
  if (!handler) return std::nullopt;
  SchemeRequest request;
  request.webview_label = webview_label;
  request.uri = uri;
  return (*handler)(request);
}

// Returns a copy taken under the lock; an unknown label gives an empty list and leaves no entry
// behind.
std::vector<json::OrderedJson> HeadlessShell::page_messages(const std::string& webview_label) const {
  std::lock_guard lock(registry_mutex_);
  auto it = messages_.find(webview_label);
  return it == messages_.end() ? std::vector<json::OrderedJson>{} : it->second;
}

std::vector<std::string> HeadlessShell::evaluated_scripts(const std::string& label) const {
  std::lock_guard lock(registry_mutex_);
  auto it = scripts_.find(label);
  return it == scripts_.end() ? std::vector<std::string>{} : it->second;
}

std::optional<TrayOptions> HeadlessShell::tray() const {
  std::lock_guard lock(registry_mutex_);
  return tray_;
}

std::optional<int> HeadlessShell::exit_code() const {
  std::lock_guard lock(loop_mutex_);
  return exit_code_;
}

int HeadlessShell::restarts() const {
  std::lock_guard lock(loop_mutex_);
  return restarts_;
}

}  // namespace vornu::shell
