#include "shell/gtk/gtk_shell.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <keybinder.h>
#include <libayatana-appindicator/app-indicator.h>
#include <spawn.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#undef Status

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/app_paths.h"
#include "platform/files.h"
#include "shell/accelerator.h"
#include "shell/gtk/gtk_window.h"
#include "shell/gtk/single_instance.h"

extern char** environ;

namespace vornu::shell::gtk {

namespace {

std::string read_body(WebKitURISchemeRequest* request) {
  std::string body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (stream == nullptr) return body;
  char buffer[16384];
  gssize n;
  while ((n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr)) > 0) {
    body.append(buffer, static_cast<std::size_t>(n));
  }
  g_object_unref(stream);
  return body;
}

std::optional<std::string> request_header(WebKitURISchemeRequest* request, const char* name) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (headers == nullptr) return std::nullopt;
  const char* value = soup_message_headers_get_one(headers, name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void finish(WebKitURISchemeRequest* request, int status, const std::vector<std::pair<std::string, std::string>>& headers,
            const std::string& body) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  SoupMessageHeaders* out = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) {
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
      webkit_uri_scheme_response_set_content_type(response, value.c_str());
    }
    soup_message_headers_append(out, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, out);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

std::vector<std::pair<std::string, std::string>> ipc_headers(const std::string& content_type) {
  return {{"Content-Type", content_type},
          {"Access-Control-Allow-Origin", std::string(kAppOrigin)},
          {"Access-Control-Allow-Methods", "POST"},
          {"Access-Control-Allow-Headers", "Content-Type, X-Vornu-Seq, X-Vornu-Page, X-Vornu-Label"},
          {"Cache-Control", "no-store"}};
}

void app_scheme_cb(WebKitURISchemeRequest* request, gpointer shell) {
  static_cast<GtkShell*>(shell)->app_request(request);
}
void ipc_scheme_cb(WebKitURISchemeRequest* request, gpointer shell) {
  static_cast<GtkShell*>(shell)->ipc_request(request);
}

struct CustomScheme {
  GtkShell* shell;
  std::string name;
};
void custom_scheme_cb(WebKitURISchemeRequest* request, gpointer data) {
  auto* scheme = static_cast<CustomScheme*>(data);
  scheme->shell->custom_request(scheme->name, request);
}

gboolean drain_cb(gpointer shell) {
  static_cast<GtkShell*>(shell)->drain_now();
  return G_SOURCE_REMOVE;
}

// --- Tray menu items -------------------------------------------------------------

class GtkTrayMenuItem final : public MenuItem {
 public:
  GtkTrayMenuItem(GtkShell& shell, std::string id, GtkWidget* widget, bool separator)
      : shell_(shell), id_(std::move(id)), widget_(widget), separator_(separator) {}
  ~GtkTrayMenuItem() override = default;  // the widget lives as long as the process

  const std::string& id() const override { return id_; }
  bool is_separator() const override { return separator_; }
  std::string text() const override {
    if (separator_) return "";
    auto text = shell_.call_on_main([this] {
      const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(widget_));
      return std::string(label != nullptr ? label : "");
    });
    return text.value_or("");
  }
  Status set_text(const std::string& text) override {
    if (separator_) return fail("a separator has no text");
    auto done = shell_.call_on_main([this, text] { gtk_menu_item_set_label(GTK_MENU_ITEM(widget_), text.c_str()); });
    if (!done) return fail(done.error());
    return {};
  }
  GtkWidget* widget() const { return widget_; }

 private:
  GtkShell& shell_;
  std::string id_;
  GtkWidget* widget_;
  bool separator_;
};

class GtkTrayMenu final : public Menu {
 public:
  GtkTrayMenu(GtkWidget* menu, std::vector<std::shared_ptr<MenuItem>> items) : menu_(menu), items_(std::move(items)) {}
  std::vector<std::shared_ptr<MenuItem>> items() const override { return items_; }
  GtkWidget* widget() const { return menu_; }

 private:
  GtkWidget* menu_;
  std::vector<std::shared_ptr<MenuItem>> items_;
};

struct MenuActivation {
  GtkShell* shell;
  std::string id;
};

void menu_item_activated(GtkMenuItem*, gpointer data) {
  auto* activation = static_cast<MenuActivation*>(data);
  activation->shell->menu_activated(activation->id);
}

// --- Global shortcuts (keybinder, X11 only) ------------------------------------

class KeybinderShortcuts final : public GlobalShortcuts {
 public:
  explicit KeybinderShortcuts(GtkShell& shell) : shell_(shell) {}

  Status register_shortcut(const std::string& accelerator, OnEvent on_event) override {
    auto done = shell_.call_on_main([this, accelerator, on_event]() -> Status {
      GdkDisplay* display = gdk_display_get_default();
      if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
        return fail("global shortcuts are available on X11 only");
      }
      if (handlers_.count(accelerator) > 0) return fail("the shortcut " + accelerator + " is registered already");
      static bool initialised = false;
      if (!initialised) {
        keybinder_init();
        initialised = true;
      }
      const auto keys = gtk_accelerator(accelerator);
      if (!keys) return fail("the shortcut " + accelerator + " is not a key combination");
      auto handler = std::make_unique<Handler>(Handler{accelerator, *keys, on_event});
      if (!keybinder_bind(keys->c_str(), &KeybinderShortcuts::pressed, handler.get())) {
        return fail("the shortcut " + accelerator + " cannot be registered");
      }
      handlers_[accelerator] = std::move(handler);
      return {};
    });
    if (!done) return fail(done.error());
    return *done;
  }

  Status unregister_shortcut(const std::string& accelerator) override {
    auto done = shell_.call_on_main([this, accelerator]() -> Status {
      auto it = handlers_.find(accelerator);
      if (it == handlers_.end()) return {};
      keybinder_unbind(it->second->keys.c_str(), &KeybinderShortcuts::pressed);
      handlers_.erase(it);
      return {};
    });
    if (!done) return fail(done.error());
    return *done;
  }

  Result<bool> is_registered(const std::string& accelerator) override {
    return shell_.call_on_main([this, accelerator] { return handlers_.count(accelerator) > 0; });
  }

 private:
  struct Handler {
    std::string accelerator;  // as the page wrote it, and as its events name it
    std::string keys;         // in GTK's form
    OnEvent on_event;
  };
  // keybinder reports presses only.
  static void pressed(const char*, void* data) {
    auto* handler = static_cast<Handler*>(data);
    if (handler->on_event) handler->on_event(handler->accelerator, "Pressed");
  }

  GtkShell& shell_;
  std::map<std::string, std::unique_ptr<Handler>> handlers_;  // main thread only
};

class UnconfiguredAutostart final : public AutostartManager {
 public:
  Result<bool> is_enabled() override { return fail("autostart is not configured"); }
  Status enable() override { return fail("autostart is not configured"); }
  Status disable() override { return fail("autostart is not configured"); }
};

}  // namespace

GtkShell::GtkShell() : GtkShell(GtkShellOptions{}) {}

GtkShell::GtkShell(GtkShellOptions options) : options_(std::move(options)), main_thread_(std::this_thread::get_id()) {}

GtkShell::~GtkShell() { stop_accepting(); }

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
      std::fflush(stderr);
      std::_Exit(0);
    }
  }
  set_up_plugins();

  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  g_set_prgname(config_.identifier.empty() ? "vornu" : config_.identifier.c_str());
  g_set_application_name(config_.product_name.c_str());

  if (instance_) watch_second_launches();
  web_context_for({});
  for (const auto& options : config_.windows) {
    if (auto created = create_window_here(options); !created) return fail(created.error());
  }
  return {};
}

int GtkShell::run() {
  main_thread_ = std::this_thread::get_id();
  if (auto setup = run_setup_hook(); !setup) {
    const std::string line = "Failed to setup app: " + setup.error() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    stop_accepting();
    return 101;
  }
  loop_running_ = true;
  gtk_main();
  loop_running_ = false;
  stop_accepting();
  return exit_code_;
}

void* GtkShell::web_context_for(const std::filesystem::path& data_directory) {
  const std::string key = data_directory.string();
  if (auto it = contexts_.find(key); it != contexts_.end()) return it->second;
  std::filesystem::path base = data_directory;
  if (base.empty() && config_.paths) {
    if (auto local = config_.paths->app_local_data_dir()) base = *local / "webview";
  }
  WebKitWebsiteDataManager* data = nullptr;
  if (!base.empty()) {
    // The page's storage and cache are this user's alone; WebKit creates them
    // with the process's umask otherwise.
    (void)platform::ensure_private_folder(base);
    (void)platform::ensure_private_folder(base / "cache");
    const std::string dir = base.string();
    const std::string cache = (base / "cache").string();
    data = webkit_website_data_manager_new("base-data-directory", dir.c_str(), "base-cache-directory", cache.c_str(),
                                           nullptr);
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_schemes(context);
  contexts_[key] = context;
  return context;
}

void GtkShell::register_schemes(void* raw) {
  auto* context = static_cast<WebKitWebContext*>(raw);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_web_context_register_uri_scheme(context, std::string(kAppScheme).c_str(), app_scheme_cb, this, nullptr);
  webkit_web_context_register_uri_scheme(context, std::string(kIpcScheme).c_str(), ipc_scheme_cb, this, nullptr);
  for (const char* scheme : {kAppScheme.data(), kIpcScheme.data()}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  for (const std::string& name : scheme_names()) {
    if (name == kAppScheme || name == kIpcScheme) continue;  // the shell's own
    auto* data = new CustomScheme{this, name};
    webkit_web_context_register_uri_scheme(context, name.c_str(), custom_scheme_cb, data,
                                           [](gpointer p) { delete static_cast<CustomScheme*>(p); });
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
  }
}

void GtkShell::watch_second_launches() {
  g_unix_fd_add(instance_->listen_fd(), G_IO_IN,
                [](gint, GIOCondition, gpointer data) -> gboolean {
                  auto* shell = static_cast<GtkShell*>(data);
                  if (!shell->instance_) return G_SOURCE_REMOVE;
                  if (auto launch = shell->instance_->accept_one()) {
                    if (auto handler = shell->second_instance_handler()) handler(*shell, launch->args, launch->cwd);
                  }
                  return G_SOURCE_CONTINUE;
                },
                this);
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

std::shared_ptr<GtkWebWindow> GtkShell::window_of_view(void* web_view) const {
  std::lock_guard lock(windows_mutex_);
  for (const auto& [label, window] : windows_) {
    if (static_cast<void*>(window->web_view()) == web_view) return window;
  }
  return nullptr;
}

Result<std::shared_ptr<Window>> GtkShell::create_window(const WindowOptions& options) {
  if (on_main_thread()) return create_window_here(options);
  auto created = call_on_main([this, options] { return create_window_here(options); });
  if (!created) return fail(created.error());
  return *created;
}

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
    windows_[options.label] = window;
  }
  window->realize(static_cast<WebKitWebContext*>(web_context_for(options.data_directory)));
  return std::shared_ptr<Window>(window);
}

void GtkShell::window_destroyed(const std::string& label) {
  std::lock_guard lock(windows_mutex_);
  windows_.erase(label);
}

void GtkShell::window_event(GtkWebWindow& window, const WindowEvent& event) { dispatch_window_event(window, event); }

bool GtkShell::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

bool GtkShell::post(std::function<void()> job) {
  std::lock_guard lock(queue_mutex_);
  if (!accepting_) return false;
  queue_.push_back(std::move(job));
  if (!drain_scheduled_) {
    drain_scheduled_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, drain_cb, this, nullptr);
  }
  return true;
}

void GtkShell::drain_now() {
  // Jobs posted while these run wait for the next turn, so input and redraws interleave.
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(queue_mutex_);
    batch.swap(queue_);
    drain_scheduled_ = false;
  }
  for (auto& job : batch) job();
}

void GtkShell::stop_accepting() {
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

void GtkShell::exit(int code) {
  if (!post([this, code] {
        exit_code_ = code;
        if (loop_running_) gtk_main_quit();
      })) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
  }
}

void GtkShell::restart() {
  post([this] {
    // The new process must not find the lock and hand over to this dying one.
    if (instance_) instance_->release();
    const SecondLaunch launch = current_launch();
    std::vector<std::string> args;
    args.push_back("/proc/self/exe");
    for (const auto& arg : launch.args) args.push_back(arg);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
      exe[n] = '\0';
      pid_t child;
      posix_spawn(&child, exe, nullptr, nullptr, argv.data(), environ);
    }
    exit_code_ = 0;
    if (loop_running_) gtk_main_quit();
  });
}

void GtkShell::menu_activated(const std::string& id) {
  if (tray_options_.on_menu_event) tray_options_.on_menu_event(*this, id);
}

Result<std::shared_ptr<MenuItem>> GtkShell::create_menu_item(const std::string& id, const std::string& text,
                                                             bool enabled, std::optional<std::string> /*accelerator*/) {
  auto created = call_on_main([this, id, text, enabled] {
    GtkWidget* widget = gtk_menu_item_new_with_label(text.c_str());
    g_object_ref_sink(widget);
    gtk_widget_set_sensitive(widget, enabled);
    auto* activation = new MenuActivation{this, id};
    g_signal_connect_data(widget, "activate", G_CALLBACK(menu_item_activated), activation,
                          [](gpointer p, GClosure*) { delete static_cast<MenuActivation*>(p); }, GConnectFlags(0));
    return std::shared_ptr<MenuItem>(std::make_shared<GtkTrayMenuItem>(*this, id, widget, false));
  });
  if (!created) return fail(created.error());
  return *created;
}

Result<std::shared_ptr<MenuItem>> GtkShell::create_separator() {
  auto created = call_on_main([this] {
    GtkWidget* widget = gtk_separator_menu_item_new();
    g_object_ref_sink(widget);
    return std::shared_ptr<MenuItem>(std::make_shared<GtkTrayMenuItem>(*this, "", widget, true));
  });
  if (!created) return fail(created.error());
  return *created;
}

Result<std::shared_ptr<Menu>> GtkShell::create_menu(std::vector<std::shared_ptr<MenuItem>> items) {
  auto created = call_on_main([this, items]() -> Result<std::shared_ptr<Menu>> {
    GtkWidget* menu = gtk_menu_new();
    g_object_ref_sink(menu);
    for (const auto& item : items) {
      auto* native = dynamic_cast<GtkTrayMenuItem*>(item.get());
      if (native == nullptr) return fail("the menu item was not made by this shell");
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), native->widget());
    }
    gtk_widget_show_all(menu);
    return std::shared_ptr<Menu>(std::make_shared<GtkTrayMenu>(menu, items));
  });
  if (!created) return fail(created.error());
  return *created;
}

Status GtkShell::build_tray(TrayOptions options) {
  auto built = call_on_main([this, options]() -> Status {
    if (indicator_ != nullptr) return fail("the tray icon exists already");
    auto* menu = dynamic_cast<GtkTrayMenu*>(options.menu.get());
    if (menu == nullptr) return fail("the tray needs a menu made by this shell");
    auto dir = SingleInstance::runtime_dir();
    if (!dir) return fail(dir.error());
    // The indicator takes its picture from a file: the icon is written once.
    const std::string icon_name = "vornu-tray";
    const std::string png = (*dir / (icon_name + ".png")).string();
    if (options.icon.width > 0 && options.icon.rgba.size() == static_cast<std::size_t>(options.icon.width) *
                                                                  static_cast<std::size_t>(options.icon.height) * 4) {
      GBytes* bytes = g_bytes_new(options.icon.rgba.data(), options.icon.rgba.size());
      GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, options.icon.width,
                                                    options.icon.height, options.icon.width * 4);
      GError* error = nullptr;
      const bool saved = gdk_pixbuf_save(pixbuf, png.c_str(), "png", &error, nullptr);
      g_object_unref(pixbuf);
      g_bytes_unref(bytes);
      if (!saved) {
        std::string text = error != nullptr ? error->message : "unknown error";
        if (error != nullptr) g_error_free(error);
        return fail("cannot write the tray icon: " + text);
      }
    }
    // The picture is named by its absolute path: with an icon-theme folder instead,
    // the indicator's fallback keeps appending that folder to the theme's search
    // path until its own scan of the path reads past the end.
    AppIndicator* indicator =
        app_indicator_new(options.id.c_str(), png.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (indicator == nullptr) return fail("cannot create the tray icon");
    // The indicator has no tooltip; its title stands in for it. It shows its menu on
    // any click and reports no clicks, so the icon-event handler is never called.
    app_indicator_set_title(indicator, options.tooltip.c_str());
    app_indicator_set_menu(indicator, GTK_MENU(menu->widget()));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    indicator_ = indicator;
    tray_menu_ = options.menu;
    tray_options_ = options;
    return {};
  });
  if (!built) return fail(built.error());
  return *built;
}

Status GtkShell::deliver_to_page(const std::string& webview_label, const json::OrderedJson& message) {
  std::shared_ptr<GtkWebWindow> target;
  {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(webview_label);
    if (it != windows_.end()) target = it->second;
  }
  if (!target) return {};
  if (!target->options().ipc) return {};
  target->deliver(bridge_delivery_script(message));
  return {};
}

std::shared_ptr<AutostartManager> GtkShell::make_autostart_manager(const AutostartPlugin&) {
  return std::make_shared<UnconfiguredAutostart>();
}

std::shared_ptr<GlobalShortcuts> GtkShell::make_global_shortcuts() { return std::make_shared<KeybinderShortcuts>(*this); }

void GtkShell::probe_message(const std::string& label, const std::string& text) {
  if (options_.on_probe_message) options_.on_probe_message(label, text);
}

// --- Schemes ---------------------------------------------------------------------

void GtkShell::app_request(void* raw) {
  auto* request = static_cast<WebKitURISchemeRequest*>(raw);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<std::pair<std::string, std::string>> asset;
  if (config_.assets) asset = config_.assets(path != nullptr && path[0] != '\0' ? path : "/");
  if (!asset) {
    finish(request, 404, {{"Content-Type", "text/plain"}}, "not found");
    return;
  }
  std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", asset->first},
                                                              {"X-Content-Type-Options", "nosniff"}};
  if (asset->first.rfind("text/html", 0) == 0 && !config_.content_security_policy.empty()) {
    headers.emplace_back("Content-Security-Policy", config_.content_security_policy);
  }
  finish(request, 200, headers, asset->second);
}

void GtkShell::ipc_request(void* raw) {
  auto* request = static_cast<WebKitURISchemeRequest*>(raw);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method != nullptr && std::strcmp(method, "OPTIONS") == 0) {
    finish(request, 204, ipc_headers("text/plain"), "");
    return;
  }
  auto caller = window_of_view(webkit_uri_scheme_request_get_web_view(request));
  if (!caller || !caller->options().ipc) {
    finish(request, 403, ipc_headers("application/json"), json::write(json::OrderedJson("IPC is not available")));
    return;
  }
  if (method == nullptr || std::strcmp(method, "POST") != 0) {
    finish(request, 405, ipc_headers("application/json"), json::write(json::OrderedJson("IPC calls are POST")));
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  char* decoded = g_uri_unescape_string(path != nullptr && path[0] == '/' ? path + 1 : (path ? path : ""), nullptr);
  const std::string command = decoded != nullptr ? decoded : "";
  g_free(decoded);

  // The window is the web view that made the request, never what the page says; the
  // page must still be a local one, and so must the request's origin.
  const auto origin = request_header(request, "Origin");
  const bool local = caller->shows_local_page() && (!origin || *origin == kAppOrigin);

  const std::string body = read_body(request);
  const auto type = request_header(request, "Content-Type");
  Payload payload;
  if (type && type->rfind("application/octet-stream", 0) == 0) {
    payload = Payload::from_bytes(body);
  } else if (body.empty()) {
    payload = Payload::from_json(json::Json::object());
  } else if (auto value = json::parse(body)) {
    payload = Payload::from_json(std::move(*value));
  } else {
    payload = Payload::from_bytes(body);
  }

  g_object_ref(request);
  auto reply = std::make_shared<Reply>([this, request](bool ok, std::string text) {
    auto answer = [request, ok, text = std::move(text)] {
      finish(request, ok ? 200 : 400, ipc_headers("application/json"), text);
      g_object_unref(request);
    };
    if (on_main_thread()) answer();
    else post(std::move(answer));
  });

  InvokeRequest call;
  call.command = command;
  call.window_label = caller->label();
  call.webview_label = caller->label();
  call.local_origin = local;
  call.payload = std::move(payload);
  call.reply = reply;

  const auto page = request_header(request, "X-Vornu-Page");
  const auto sequence = request_header(request, "X-Vornu-Seq");
  std::optional<std::uint64_t> number;
  if (sequence && !sequence->empty() && sequence->size() < 18 &&
      sequence->find_first_not_of("0123456789") == std::string::npos) {
    number = std::stoull(*sequence);
  }
  if (!page || !number) {
    handle_ipc(std::move(call));
    return;
  }
  order_call(caller->label() + "\n" + *page, *number, std::move(call));
}

void GtkShell::order_call(const std::string& page, std::uint64_t number, InvokeRequest call) {
  // The bridge numbers each page's calls; requests may reach the scheme handler out
  // of that order, so a call waits here until those numbered before it have run.
  auto& order = call_order_[page];
  if (number < order.next) {
    handle_ipc(std::move(call));
    return;
  }
  order.waiting.emplace(number, std::move(call));
  if (number != order.next && order.waiting.size() == 1) {
    // A call that never arrives (an aborted fetch) must not stall the page for good.
    order.gap_since = g_get_monotonic_time();
    g_timeout_add(kCallGapMs, [](gpointer shell) -> gboolean {
      static_cast<GtkShell*>(shell)->release_stalled_calls();
      return G_SOURCE_REMOVE;
    }, this);
  }
  run_ordered_calls(order);
}

void GtkShell::run_ordered_calls(CallOrder& order) {
  while (!order.waiting.empty() && order.waiting.begin()->first == order.next) {
    InvokeRequest ready = std::move(order.waiting.begin()->second);
    order.waiting.erase(order.waiting.begin());
    ++order.next;
    handle_ipc(std::move(ready));
  }
  if (!order.waiting.empty()) order.gap_since = g_get_monotonic_time();
}

void GtkShell::release_stalled_calls() {
  const gint64 now = g_get_monotonic_time();
  bool still_waiting = false;
  for (auto& [page, order] : call_order_) {
    if (order.waiting.empty()) continue;
    if (now - order.gap_since >= static_cast<gint64>(kCallGapMs) * 1000) {
      order.next = order.waiting.begin()->first;
      run_ordered_calls(order);
    }
    still_waiting = still_waiting || !order.waiting.empty();
  }
  if (still_waiting) {
    g_timeout_add(kCallGapMs, [](gpointer shell) -> gboolean {
      static_cast<GtkShell*>(shell)->release_stalled_calls();
      return G_SOURCE_REMOVE;
    }, this);
  }
}

void GtkShell::custom_request(const std::string& scheme, void* raw) {
  auto* request = static_cast<WebKitURISchemeRequest*>(raw);
  auto handler = scheme_handler(scheme);
  if (!handler) {
    finish(request, 404, {{"Content-Type", "text/plain"}}, "not found");
    return;
  }
  SchemeRequest in;
  if (auto caller = window_of_view(webkit_uri_scheme_request_get_web_view(request))) in.webview_label = caller->label();
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  in.method = method != nullptr ? method : "GET";
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  in.uri = uri != nullptr ? uri : "";
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char* name;
    const char* value;
    while (soup_message_headers_iter_next(&iter, &name, &value)) in.headers.emplace_back(name, value);
  }
  in.body = read_body(request);
  const SchemeResponse out = (*handler)(in);
  finish(request, out.status, out.headers, out.body);
}

}  // namespace vornu::shell::gtk
