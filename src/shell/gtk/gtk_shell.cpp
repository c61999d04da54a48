/*
 * Runs a desktop application on the GTK main loop: it starts plugins and windows, lends them
 * WebKit contexts, and takes the program down again. build must come before run, since build
 * initialises GTK and creates the configured windows. Other threads reach the main thread through
 * post, which queues a job that drain_now runs from the loop. Quitting, restarting and stop
 * signals all pass through that queue into end_after_pages_saved, which ends the loop once the
 * pages have answered or the wait is over. windows_mutex_, queue_mutex_ and loaded_mutex_ guard
 * the window registry, the job queue and the loaded labels separately.
 */
#include "shell/gtk/gtk_shell.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <spawn.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#undef Status

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/app_paths.h"
#include "platform/files.h"
#include "shell/gtk/gtk_window.h"
#include "shell/gtk/single_instance.h"

// relaunch_and_quit passes this to posix_spawn, so the new process inherits the current
// environment.
extern char** environ;

namespace vornu::shell::gtk {

namespace {

// One-shot source: post adds a fresh one for the next batch, so this one removes itself after a
// single drain.
gboolean drain_cb(gpointer shell) {
  static_cast<GtkShell*>(shell)->drain_now();
  return G_SOURCE_REMOVE;
}

// Stands in where no real autostart manager exists: each call fails with an error instead of
// pretending that autostart is merely off.
class UnconfiguredAutostart final : public AutostartManager {
 public:
  Result<bool> is_enabled() override { return fail("autostart is not configured"); }
  Status enable() override { return fail("autostart is not configured"); }
  Status disable() override { return fail("autostart is not configured"); }
};

}  // namespace

GtkShell::GtkShell() : GtkShell(GtkShellOptions{}) {}

// The constructing thread counts as the main thread until build and run each record their own
// caller.
GtkShell::GtkShell(GtkShellOptions options) : options_(std::move(options)), main_thread_(std::this_thread::get_id()) {}

GtkShell::~GtkShell() { stop_accepting(); }

// The single-instance check comes before GTK is initialised, so a launch that only hands over
// needs no display. The first window that cannot be created fails the whole build.
Status GtkShell::build(ShellConfig config) {
  config_ = std::move(config);
  main_thread_ = std::this_thread::get_id();

  bool single = false;
  for (const auto& plugin : plugins()) single = single || std::holds_alternative<SingleInstancePlugin>(plugin);
  if (single) {
    instance_ = std::make_unique<SingleInstance>(config_.identifier.empty() ? "vornu" : config_.identifier);
    auto outcome = instance_->acquire_or_hand_over(current_launch());
    if (!outcome) return fail("single instance: " + outcome.error());
    if (*outcome == SingleInstance::Outcome::HandedOver) {
      // The running instance brings its window forward; this launch ends before any window.
      std::fflush(stdout);
      // _Exit runs no destructors and flushes no stdio buffers, so both streams are flushed by
      // hand first.
      std::fflush(stderr);
      std::_Exit(0);
    }
  }
  set_up_plugins();

  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  g_set_prgname(config_.identifier.empty() ? "vornu" : config_.identifier.c_str());
  g_set_application_name(config_.product_name.c_str());

  if (instance_) watch_second_launches();
  // Creates the default context, stored under the empty key, before any window; windows without a
  // data directory of their own then share it.
  web_context_for({});
  for (const auto& options : config_.windows) {
    if (auto created = create_window_here(options); !created) return fail(created.error());
  }
  return {};
}

namespace {

// The end of the session (log-out, shutdown) and Ctrl+C in a terminal end the program
// the way its own Quit does, so that what is typed is saved first.
gboolean stop_signal_cb(gpointer shell) {
  // GLib calls this from the main loop, not inside the signal handler itself, so taking locks and
  // posting is allowed. The source stays installed so that a second Ctrl+C gets through and cuts
  // the wait for the pages short.
  static_cast<GtkShell*>(shell)->exit(0);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int GtkShell::run() {
  main_thread_ = std::this_thread::get_id();
  // A value from the hook means the program must not start its loop: queued jobs are dropped and
  // the value becomes the exit code.
  if (auto failed = run_setup_hook()) {
    stop_accepting();
    return *failed;
  }
  g_unix_signal_add(SIGTERM, stop_signal_cb, this);
  g_unix_signal_add(SIGINT, stop_signal_cb, this);
  // The ending code calls gtk_main_quit only while this is set, and waits for pages only then,
  // because their answers arrive through the loop.
  loop_running_ = true;
  gtk_main();
  loop_running_ = false;
  stop_accepting();
  return exit_code_;
}

namespace {

// A context whose storage and cache live in `base` (ephemeral when it is empty).
// The folders are this user's alone; WebKit creates them with the process's umask
// otherwise.
WebKitWebContext* new_context_storing_in(const std::filesystem::path& base) {
  WebKitWebsiteDataManager* data = nullptr;
  if (!base.empty()) {
    (void)platform::ensure_private_folder(base);
    (void)platform::ensure_private_folder(base / "cache");
    // Named strings, because the c_str pointers in the call below must stay valid until it
    // returns.
    const std::string dir = base.string();
    const std::string cache = (base / "cache").string();
    data = webkit_website_data_manager_new("base-data-directory", dir.c_str(), "base-cache-directory", cache.c_str(),
                                           nullptr);
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  // The context keeps its own reference to the data manager, so the one obtained here is given up.
  g_object_unref(data);
  return context;
}

}  // namespace

// Returns one context per requested folder, creating it on first use. The key is the folder as
// asked for, not the resolved one: an empty request is stored under "" although its data goes to
// "webview" in the application's local data folder. If that folder cannot be found, the base stays
// empty and the context is ephemeral.
void* GtkShell::web_context_for(const std::filesystem::path& data_directory) {
  const std::string key = data_directory.string();
  if (auto it = contexts_.find(key); it != contexts_.end()) return it->second;
  std::filesystem::path base = data_directory;
  if (base.empty() && config_.paths) {
    if (auto local = config_.paths->app_local_data_dir()) base = *local / "webview";
  }
  WebKitWebContext* context = new_context_storing_in(base);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // Schemes are registered on a context once, at creation; later requests for the same folder
  // return early with the stored context.
  register_schemes(context);
  contexts_[key] = context;
  return context;
}

namespace {

// A hand-over being read: the socket is watched until the line is in, and dropped
// after kHandOverWaitMs whatever it holds.
constexpr guint kHandOverWaitMs = 2000;

// Owned by two event sources, the socket watch and the timeout. Whichever ends the hand-over first
// removes the other source and deletes this, so neither can run on freed memory.
struct PendingHandOver {
  GtkShell* shell;
  std::unique_ptr<HandOverReader> reader;
  guint watch = 0;
  guint timeout = 0;
};

}  // namespace

// Watches the listening socket from the main loop. Each accepted connection gets its own
// PendingHandOver and is read piece by piece, so a slow or silent second launch does not block the
// interface.
void GtkShell::watch_second_launches() {
  g_unix_fd_add(instance_->listen_fd(), G_IO_IN,
                [](gint, GIOCondition, gpointer data) -> gboolean {
                  auto* shell = static_cast<GtkShell*>(data);
                  if (!shell->instance_) return G_SOURCE_REMOVE;
                  auto reader = shell->instance_->accept_one();
                  // Nothing usable was accepted this time; the listening socket stays watched for
                  // the next launch.
                  if (!reader) return G_SOURCE_CONTINUE;
                  auto* pending = new PendingHandOver{shell, std::move(reader)};
                  pending->watch = g_unix_fd_add(
                      pending->reader->fd(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                      [](gint, GIOCondition, gpointer data) -> gboolean {
                        auto* pending = static_cast<PendingHandOver*>(data);
                        const auto progress = pending->reader->read_available();
                        if (progress == HandOverReader::Progress::NeedMore) return G_SOURCE_CONTINUE;
                        // Must precede the delete below, or the timeout would later fire with a
                        // dangling pointer.
                        g_source_remove(pending->timeout);
                        std::optional<SecondLaunch> launch;
                        // Only a complete hand-over is parsed. If reading ended in any other way,
                        // launch stays empty and the handler is not called.
                        if (progress == HandOverReader::Progress::Done) launch = pending->reader->finish();
                        // Copied out because pending is deleted before the handler runs.
                        GtkShell* shell = pending->shell;
                        delete pending;
                        if (launch) {
                          if (auto handler = shell->second_instance_handler()) handler(*shell, launch->args, launch->cwd);
                        }
                        return G_SOURCE_REMOVE;
                      },
                      pending);
                  // The timeout is set after the watch, yet neither callback can see an unset id:
                  // both run from this same loop, after the current callback has returned.
                  pending->timeout = g_timeout_add(
                      kHandOverWaitMs,
                      [](gpointer data) -> gboolean {
                        auto* pending = static_cast<PendingHandOver*>(data);
                        g_source_remove(pending->watch);
                        delete pending;
                        return G_SOURCE_REMOVE;
                      },
                      pending);
                  return G_SOURCE_CONTINUE;
                },
                this);
}

void* GtkShell::own_context_for(const WindowOptions& options) {
  // Data and cache in the window's folder, persistent: the folder's owner removes it.
  WebKitWebContext* context = new_context_storing_in(options.data_directory);
  // Only the scheme the page comes from: neither the application's pages nor its calls.
  const std::string scheme = options.url.substr(0, options.url.find(':'));
  if (options.url.find(':') != std::string::npos) register_custom_scheme(context, scheme);
  return context;
}

std::shared_ptr<Window> GtkShell::window(const std::string& label) const {
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return nullptr;
  return it->second;
}

std::vector<std::string> GtkShell::window_labels() const {
  std::lock_guard lock(windows_mutex_);
  std::vector<std::string> labels;
  for (const auto& [label, window] : windows_) labels.push_back(label);
  return labels;
}

// Maps a WebKit view back to its window by comparing pointers across the registry; returns null
// when no listed window holds that view.
std::shared_ptr<GtkWebWindow> GtkShell::window_of_view(void* web_view) const {
  std::lock_guard lock(windows_mutex_);
  for (const auto& [label, window] : windows_) {
    if (static_cast<void*>(window->web_view()) == web_view) return window;
  }
  return nullptr;
}

Result<std::shared_ptr<Window>> GtkShell::create_window(const WindowOptions& options) {
  if (on_main_thread()) return create_window_here(options);
  // The options are captured by copy for the job on the main thread. The outer result reports a
  // failure of the hop itself, the inner one whatever create_window_here returned.
  auto created = call_on_main([this, options] { return create_window_here(options); });
  if (!created) return fail(created.error());
  return *created;
}

// Runs on the main thread, from build or through create_window, so no other creation can take the
// label between the duplicate check and the insertion, although the lock is released in between.
Result<std::shared_ptr<Window>> GtkShell::create_window_here(const WindowOptions& options) {
  if (options.label.empty()) return fail("a window needs a label");
  {
    std::lock_guard lock(windows_mutex_);
    if (windows_.count(options.label) > 0) {
      return fail("a webview with label `" + options.label + "` already exists");
    }
  }
  auto window = std::make_shared<GtkWebWindow>(*this, options);
  {
    std::lock_guard lock(windows_mutex_);
    // Registered before realize, so that callbacks arriving while the view is set up can already
    // find the window by its label.
    windows_[options.label] = window;
  }
  void* context = options.own_context ? own_context_for(options) : web_context_for(options.data_directory);
  window->realize(static_cast<WebKitWebContext*>(context));
  return std::shared_ptr<Window>(window);
}

void GtkShell::window_destroyed(const std::string& label) {
  std::lock_guard lock(windows_mutex_);
  if (auto found = windows_.find(label); found != windows_.end() && found->second->destroyed()) windows_.erase(found);
}

void GtkShell::forget_window(const std::string& label, const Window* which) {
  std::lock_guard lock(windows_mutex_);
  if (auto found = windows_.find(label); found != windows_.end() && found->second.get() == which) {
    windows_.erase(found);
  }
}

void GtkShell::window_event(GtkWebWindow& window, const WindowEvent& event) { dispatch_window_event(window, event); }

bool GtkShell::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

// Callable from any thread. Returns false once stop_accepting has run, and the job is then not
// kept.
bool GtkShell::post(std::function<void()> job) {
  std::lock_guard lock(queue_mutex_);
  if (!accepting_) return false;
  queue_.push_back(std::move(job));
  // One idle source serves a whole batch: three posts before the next loop turn queue three jobs
  // but add a single source. It runs at default priority, ahead of ordinary idle work.
  if (!drain_scheduled_) {
    drain_scheduled_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, drain_cb, this, nullptr);
  }
  return true;
}

bool GtkShell::post_after(std::chrono::milliseconds delay, std::function<void()> job) {
  {
    std::lock_guard lock(queue_mutex_);
    if (!accepting_) return false;
  }
  // The timer owns this heap copy. Its destroy notify frees it when the source goes away, whether
  // or not the job has run.
  auto* held = new std::function<void()>(std::move(job));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  return true;
}

void GtkShell::drain_now() {
  // Jobs posted while these run wait for the next turn, so input and redraws interleave.
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(queue_mutex_);
    batch.swap(queue_);
    // Cleared under the same lock as the swap, so a job posted from now on schedules a new drain
    // instead of being stranded in the queue.
    drain_scheduled_ = false;
  }
  for (auto& job : batch) job();
}

void GtkShell::stop_accepting() {
  // The jobs are swapped out and destroyed after the lock is released, because destroying a
  // captured object may run code that posts again, and queue_mutex_ is not recursive.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(queue_mutex_);
    accepting_ = false;
    dropped.swap(queue_);
  }
  // Dropping the jobs unrun breaks their promises: waiting queries answer
  // receive_failed_text() instead of hanging.
  dropped.clear();
}

namespace {

// How long the pages may take to save what is typed before the program ends anyway.
constexpr guint kSaveTypedWaitMs = 2000;

// The page's hook settles once the core has answered its saves; a page without one
// answers at once.
constexpr const char* kSaveTypedScript =
    "if (typeof window.vornuSaveTyped === 'function') await window.vornuSaveTyped(); return true;";

// Shared by the timeout and each page's pending call through shared_ptr copies, so it lives until
// the last of them is done. finish may be reached from both sides but calls end only once.
struct PagesSaving {
  GtkShell* shell;
  int waiting = 0;
  bool done = false;
  guint timeout = 0;
  std::function<void()> end;

  void finish() {
    if (done) return;
    done = true;
    if (timeout != 0) g_source_remove(timeout);
    timeout = 0;
    end();
  }
};

void page_saved_cb(GObject* view, GAsyncResult* result, gpointer data) {
  auto* saving = static_cast<std::shared_ptr<PagesSaving>*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) g_error_free(error);
  // Errors count as answers too, so a page whose script fails does not hold up the ending. With
  // three pages, the third callback brings waiting to 0 and finishes; after a timeout, finish does
  // nothing more.
  if (--(*saving)->waiting == 0) (*saving)->finish();
  delete saving;
}

}  // namespace

void GtkShell::end_after_pages_saved(std::function<void()> end) {
  if (ending_) {
    // Asked again while the pages save (a second Ctrl+C, say): no more waiting.
    if (pending_end_) std::exchange(pending_end_, nullptr)();
    return;
  }
  // The views are collected under the lock and called after it is released.
  std::vector<WebKitWebView*> views;
  {
    std::lock_guard lock(windows_mutex_);
    for (const auto& [label, window] : windows_) {
      if (!window->destroyed() && window->web_view() != nullptr && window->shows_local_page()) views.push_back(window->web_view());
    }
  }
  // With no local page to ask, or no running loop to deliver the answers, waiting would be
  // pointless, so the end runs at once.
  if (views.empty() || !loop_running_) return end();
  ending_ = true;
  pending_end_ = std::move(end);
  auto saving = std::make_shared<PagesSaving>();
  saving->shell = this;
  saving->waiting = static_cast<int>(views.size());
  saving->end = [this] {
    if (pending_end_) std::exchange(pending_end_, nullptr)();
  };
  saving->timeout = g_timeout_add_full(
      G_PRIORITY_DEFAULT, kSaveTypedWaitMs,
      [](gpointer data) -> gboolean {
        auto& held = *static_cast<std::shared_ptr<PagesSaving>*>(data);
        // This source removes itself through its return value. Zeroing the id keeps finish from
        // removing it as well, which would free the shared_ptr that held refers to while it is in
        // use.
        held->timeout = 0;
        held->finish();
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<PagesSaving>(saving), [](gpointer data) { delete static_cast<std::shared_ptr<PagesSaving>*>(data); });
  for (WebKitWebView* view : views) {
    // Each call gets its own heap-allocated shared_ptr, which page_saved_cb deletes when the
    // answer arrives.
    webkit_web_view_call_async_javascript_function(view, kSaveTypedScript, -1, nullptr, nullptr, nullptr, nullptr, page_saved_cb,
                                                   new std::shared_ptr<PagesSaving>(saving));
  }
}

void GtkShell::exit(int code) {
  // Goes through the queue even on the main thread, so the caller returns before the ending
  // starts. If post refuses, the loop is over or being torn down, and the process ends right here
  // with the given code.
  if (!post([this, code] {
        end_after_pages_saved([this, code] {
          exit_code_ = code;
          if (loop_running_) gtk_main_quit();
        });
      })) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
  }
}

void GtkShell::restart() {
  post([this] { end_after_pages_saved([this] { relaunch_and_quit(); }); });
}

void GtkShell::relaunch_and_quit() {
  // The new process must not find the lock and hand over to this dying one.
  if (instance_) instance_->release();
  const SecondLaunch launch = current_launch();
  std::vector<std::string> args;
  args.push_back("/proc/self/exe");
  for (const auto& arg : launch.args) args.push_back(arg);
  // The pointers are taken only after args is complete, since growing that vector could move its
  // strings. The list ends with the null that posix_spawn requires.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  char exe[4096];
  // readlink does not terminate its result, hence the byte kept back for the null written below.
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    exe[n] = '\0';
    pid_t child;
    posix_spawn(&child, exe, nullptr, nullptr, argv.data(), environ);
  }
  exit_code_ = 0;
  if (loop_running_) gtk_main_quit();
}

Status GtkShell::deliver_to_page(const std::string& webview_label, const json::OrderedJson& message) {
  // A copy of the shared_ptr keeps the window alive after the lock is released, so deliver runs
  // without holding windows_mutex_.
  std::shared_ptr<GtkWebWindow> target;
  {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(webview_label);
    if (it != windows_.end()) target = it->second;
  }
  // A message for an unknown window, or for one without ipc, is dropped and still reported as
  // success.
  if (!target) return {};
  if (!target->options().ipc) return {};
  target->deliver(bridge_delivery_script(message));
  return {};
}

void GtkShell::channel_released(const std::string& webview_label, std::uint64_t id, std::uint64_t count) {
  (void)deliver_to_page(webview_label, channel_end_notice(id, count));
}

std::shared_ptr<AutostartManager> GtkShell::make_autostart_manager(const AutostartPlugin&) {
  return std::make_shared<UnconfiguredAutostart>();
}

void GtkShell::page_loaded(const std::string& label) {
  {
    std::lock_guard lock(loaded_mutex_);
    // Only the first load of a label wakes the waiters; reloads change nothing in the set.
    if (!loaded_pages_.insert(label).second) return;
  }
  loaded_changed_.notify_all();
}

// A loaded page still lays out and draws its first content after the load: the
// wait lasts this much longer.
constexpr std::chrono::milliseconds kPageSettling{2000};

void GtkShell::wait_for_page_settled(const std::string& label, std::chrono::milliseconds cap) {
  // Blocking the main thread would stop the very loop that reports the page as loaded.
  if (on_main_thread()) return;
  const auto deadline = std::chrono::steady_clock::now() + cap;
  {
    std::unique_lock lock(loaded_mutex_);
    if (!loaded_changed_.wait_until(lock, deadline, [&] { return loaded_pages_.count(label) > 0; })) return;
  }
  // The cap covers loading and settling together. With a cap of 5000 ms, a page loaded at 1000 ms
  // is waited for until 3000 ms, one loaded at 4000 ms only until 5000 ms.
  std::this_thread::sleep_until(std::min(deadline, std::chrono::steady_clock::now() + kPageSettling));
}

void GtkShell::probe_message(const std::string& label, const std::string& text) {
  if (options_.on_probe_message) options_.on_probe_message(label, text);
}

}  // namespace vornu::shell::gtk
