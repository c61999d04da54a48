/*
 * Puts the application together on a shell, runs its loop and ends the process.
 * product_startup_options fills a shared AppHandle and a set of hooks; run_application registers
 * plugins, managed objects and callbacks from them, builds the embedded context, turns it into a
 * ShellConfig and hands that to the shell. Registration comes before the build, and the build
 * before the loop. The callbacks share the handle, the context and the analytics service through
 * shared or weak pointers, so who captures what decides how long each lives.
 */
#include "lib/startup.h"

#include <cstdio>
#include <cstdlib>

#include "analytics/analytics_port.h"
#include "analytics/sender_page.h"
#include "analytics/session_thread.h"
#include "app_context/assets.h"
#include "app_context/permissions.h"
#include "common/clock.h"
#include "common/endpoints.h"
#include "common/text_buffers.h"
#include "google_tasks/build_settings.h"
#include "google_tasks/client_credentials.h"
#include "google_tasks/google_port.h"
#include "google_tasks/token_cache.h"
#include "lib/commands.h"
#include "lib/autostart_migration.h"
#include "lib/tray.h"
#include "lib/window_rules.h"
#include "platform/app_paths.h"
#include "platform/autostart_registry.h"
#include "platform/foreground_probe.h"
#include "platform/installer_launcher.h"
#include "platform/libsecret_credential_store.h"
#include "platform/opener.h"
#include "sync_engine/app_settings.h"
#include "sync_engine/cache_database.h"
#include "updates/update_service.h"

namespace vornu::lib {

namespace {

// The length is passed explicitly, so the view needs no terminating null. Text and line feed leave
// in one call, which keeps another thread's output from landing between them.
void write_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// _Exit runs neither exit handlers nor static destructors, and it need not flush the C streams, so
// both are flushed by hand first.
[[noreturn]] void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

shell::WindowOptions window_options(const app_context::WindowConfig& window) {
  shell::WindowOptions options;
  options.label = window.label;
  // The shell gets a path that starts with a slash: "index.html" becomes "/index.html", an empty
  // URL becomes "/", and "/a" stays as it is. The empty test comes first because url[0] is then
  // not a real character.
  options.url = window.url.empty() || window.url[0] != '/' ? "/" + window.url : window.url;
  options.title = window.title;
  options.width = static_cast<int>(window.width);
  options.height = static_cast<int>(window.height);
  // An absent minimum is passed on as 0.
  options.min_width = static_cast<int>(window.min_width.value_or(0));
  options.min_height = static_cast<int>(window.min_height.value_or(0));
  options.resizable = window.resizable;
  options.decorations = window.decorations;
  options.always_on_top = window.always_on_top;
  options.skip_taskbar = window.skip_taskbar;
  options.center = window.center;
  options.visible = window.visible;
  options.focus = window.focus;
  // The main window is never destroyed before exit: a later launch or the tray must find it.
  options.hide_on_close = window.label == "main";
  return options;
}

}  // namespace

void fatal_start_failure(const std::string& text) {
  write_line(text);
  end_process(101);
}

// Translates the context into what the shell understands. The asset and permission callbacks each
// hold the context's shared pointer, so it stays alive as long as either of them does, even after
// the caller drops its own.
shell::ShellConfig shell_config_from_context(std::shared_ptr<const app_context::EmbeddedContext> context,
                                             const std::shared_ptr<AppHandle>& app) {
  shell::ShellConfig config;
  config.identifier = context->config.identifier;
  config.product_name = context->config.product_name;
  config.version = context->config.version;
  for (const auto& window : context->config.windows) config.windows.push_back(window_options(window));
  const auto& icon = context->default_window_icon;
  // The pixels are copied byte for byte, while the size comes from constants, so the icon data
  // must have exactly those dimensions.
  config.default_window_icon = shell::Icon{app_context::WindowIcon::kWidth, app_context::WindowIcon::kHeight,
                                           std::string(icon.rgba.begin(), icon.rgba.end())};
  config.paths = app->paths;

  std::vector<std::string> scripts, styles;
  // Splits the page hashes into the two lists extend_csp takes. Whatever is not a script hash
  // lands among the styles.
  for (const auto& hash : context->assets.all_pages_hashes()) {
    (hash.kind == app_context::PolicyHashKind::script ? scripts : styles).push_back(hash.source);
  }
  config.content_security_policy = app_context::extend_csp(context->config.csp, scripts, styles);
  // The pair is content type first, body second; an unknown path gives nothing. The resolver
  // receives the configured policy, not the one extended with hashes above.
  config.assets = [context](const std::string& path) -> std::optional<std::pair<std::string, std::string>> {
    auto answer = app_context::resolve_asset_request(context->assets, path, context->config.csp);
    if (!answer) return std::nullopt;
    return std::make_pair(answer->content_type, answer->body);
  };
  // The check's answer is reduced to yes or no: a command is permitted only when a value comes
  // back, and the reason for a refusal does not reach the shell.
  config.permission_check = [context](std::string_view command, std::string_view window_label,
                                      std::string_view webview_label, bool local_origin) {
    return app_context::check_command_permission(context->command_permissions, command, window_label,
                                                 webview_label, local_origin)
        .has_value();
  };
  // Held weakly, so the configuration does not keep the handle alive. Once the handle is gone, or
  // when it has no opener, the request does nothing; a failed opening is dropped as well.
  std::weak_ptr<AppHandle> handle = app;
  config.open_in_browser = [handle](const std::string& url) {
    if (auto owner = handle.lock(); owner && owner->opener) (void)owner->opener->open_url(url);
  };
  config.updater_plugin_error = std::string(app_context::kUpdaterPluginUnavailable);
  // Only the registry pointer is copied out, so the factory needs neither the handle nor its
  // lifetime.
  auto registry = app->autostart;
  config.autostart_factory = [registry](const shell::AutostartPlugin& plugin) {
    return make_registry_autostart_manager(registry, plugin);
  };
  return config;
}

namespace {

// Looks the window up at each call, so a window created or closed in between is noticed. The shell
// is held by reference and must outlive the probe.
class ShellForegroundProbe final : public ForegroundProbe {
 public:
  explicit ShellForegroundProbe(shell::Shell& shell) : shell_(shell) {}
  Result<bool> is_foreground(const std::string& window_label) override {
    auto window = shell_.window(window_label);
    // A missing window is an ordinary "not in the foreground", whereas a window whose flags cannot
    // be read is an error.
    if (!window) return false;
    auto flags = window->flags();
    if (!flags) return fail(flags.error());
    // Focus alone is not enough: a window that reports focused but not visible answers false.
    return flags->visible && flags->focused;
  }

 private:
  shell::Shell& shell_;
};

}  // namespace

std::shared_ptr<ForegroundProbe> make_shell_foreground_probe(shell::Shell& shell) {
  return std::make_shared<ShellForegroundProbe>(shell);
}

// Wraps the service in the hooks start-up calls. All hooks but the sender page hold a shared
// pointer and so keep the service alive.
AnalyticsStartup analytics_startup(std::shared_ptr<analytics::AnalyticsService> service) {
  AnalyticsStartup startup;
  startup.manage_service = [service](shell::Shell& shell) { shell.manage(service); };
  startup.initialize = [service](shell::Shell&, const AppHandle&) { analytics::initialize_analytics_state(*service); };
  startup.set_language = [service](shell::Shell&, const std::string& language) {
    analytics::apply_startup_language(*service, language);
  };
  // The scheme handler holds the service weakly; a request that arrives after the service has gone
  // gets the refusal answer instead of touching a dead object.
  startup.serve_sender_page = [weak = std::weak_ptr<analytics::AnalyticsService>(service)](
                                  const shell::SchemeRequest& request) {
    auto owner = weak.lock();
    return owner ? analytics::serve_sender_page(*owner, request) : analytics::sender_page_refusal();
  };
  startup.start_session = [service](shell::Shell&, std::shared_ptr<AppHandle>, bool database_ready) {
    return analytics::start_analytics_session_thread(service, database_ready);
  };
  return startup;
}

// The order matters here: the analytics host copies the paths, clock and foreground probe out of
// the handle, so those must be set before it is filled, and the analytics port can join the handle
// only once the service exists.
StartupOptions product_startup_options(shell::Shell& shell, analytics::SenderSettings sender) {
  StartupOptions options;
  auto app = std::make_shared<AppHandle>();
  app->paths = make_xdg_app_paths(std::string(kAppIdentifier));
  app->clock = std::make_shared<SystemClock>();
  app->opener = make_gio_opener({std::string(google_tasks::kClientIdEnv), std::string(google_tasks::kClientSecretEnv)});
  app->credentials = make_libsecret_credential_store();
  app->foreground = make_shell_foreground_probe(shell);
  app->autostart = make_xdg_autostart_registry();
  app->installer = make_linux_installer_launcher();
  app->endpoints = default_endpoints();
  app->oauth_defaults = google_tasks::built_in_oauth_client_defaults();
  // One state object serves both sides: run_application registers it with the shell, and the
  // Google port in the handle works on the same one.
  options.google_state = std::make_shared<google_tasks::GoogleTasksState>();
  app->google = std::make_shared<google_tasks::GoogleClientPort>(options.google_state);
  app->tray = make_shell_tray_port(shell);
  options.app = app;
  // The result is dropped, so a failure here does not stop the start.
  options.manage_update_service = [](shell::Shell& s) { (void)updates::manage_update_service(s); };
  options.make_invoke_handler = [](std::shared_ptr<AppHandle> handle) {
    return make_product_invoke_handler(std::move(handle));
  };
  analytics::AnalyticsHost host;
  host.shell = &shell;
  // Without a readable embedded configuration the version keeps its default and start-up goes on.
  if (auto config = app_context::load_embedded_config()) host.app_version = config->version;
  host.paths = options.app->paths;
  host.clock = options.app->clock;
  host.foreground = options.app->foreground;
  host.sender = std::move(sender);
  auto service = analytics::new_analytics_service(std::move(host));
  options.app->analytics = std::make_shared<analytics::AnalyticsServicePort>(service);
  options.analytics = analytics_startup(service);
  return options;
}

// The options must carry a handle, as it is used without a null check; the tray port and the hooks
// tested below may be empty.
int run_application(shell::Shell& shell, StartupOptions options) {
  auto app = options.app;
  if (!app->tray) app->tray = make_shell_tray_port(shell);

  // The plugins, single instance first: a second launch hands over before anything else.
  (void)shell.add_plugin(shell::SingleInstancePlugin{
      [](shell::Shell& s, const std::vector<std::string>& args, const std::string& cwd) {
        on_second_instance(s, args, cwd);
      }});
  (void)shell.add_plugin(shell::ProcessPlugin{});
  (void)shell.add_plugin(shell::UpdaterPlugin{});
  (void)shell.add_plugin(shell::AutostartPlugin{std::string(kAutostartName), {}});
  (void)shell.add_plugin(shell::GlobalShortcutPlugin{});
  (void)shell.add_plugin(shell::ShellOpenPlugin{});

  shell.manage(options.google_state ? options.google_state : std::make_shared<google_tasks::GoogleTasksState>());
  if (options.analytics.manage_service) options.analytics.manage_service(shell);
  if (options.manage_update_service) options.manage_update_service(shell);

  // With no analytics hook the scheme is still registered, and its requests get a 404 with an
  // empty body.
  shell::SchemeHandler sender = options.analytics.serve_sender_page;
  if (!sender) {
    sender = [](const shell::SchemeRequest&) { return shell::SchemeResponse{404, {{"Content-Type", "text/plain"}}, ""}; };
  }
  (void)shell.register_uri_scheme("vrnmetrics", std::move(sender));

  const AnalyticsStartup analytics = options.analytics;
  // The hook owns copies of the handle pointer and the analytics hooks, so it does not depend on
  // this function's locals.
  shell.set_setup_hook([app, analytics](shell::Shell& s) { return setup_application(s, app, analytics); });
  // The listener is added on the shell rather than on one window; handle_main_window_event itself
  // filters by label.
  shell.add_window_event_listener(
      [](shell::Window& window, const shell::WindowEvent& event) { handle_main_window_event(window, event); });
  if (options.make_invoke_handler) shell.set_invoke_handler(options.make_invoke_handler(app));

  // An injected builder takes the place of the real context thread.
  auto built = options.build_context ? options.build_context() : app_context::run_on_context_thread();
  if (!built) {
    write_line(built.error());
    // rfind with position 0 is a starts-with test. An error beginning "unable to create thread" is
    // written alone, since no context was attempted; any other error is followed by
    // kContextFailedLine.
    if (built.error().rfind("unable to create thread", 0) != 0) write_line(kContextFailedLine);
    end_process(101);
  }
  // The context moves into shared, constant storage because the configuration's callbacks go on
  // reading it.
  auto context = std::make_shared<const app_context::EmbeddedContext>(std::move(*built));

  shell::ShellConfig config = shell_config_from_context(context, app);
  // Started minimised to the tray, the main window is made hidden: it is never mapped
  // before its page has loaded, only to be hidden again.
  if (sync_engine::peek_app_setting(*app, sync_engine::kLaunchMinimizedSettingKey) == "true") {
    for (auto& window : config.windows) {
      if (window.label == kMainWindowLabel) window.visible = false;
    }
  }
  if (auto done = shell.build(std::move(config)); !done) {
    fatal_start_failure(std::string(kStartFailedPrefix) + done.error());
  }
  // The exit code is kept before the cache is closed, so the outcome of the closing cannot change
  // it.
  const int code = shell.run();
  // A clean exit folds the cache's write-ahead log into its main file, so that the
  // .sqlite3 file alone (a backup of it, say) holds everything. A reader still in the
  // way is waited for only briefly: the next start's first open folds what is left.
  (void)sync_engine::close_cache_at_exit(*app, sync_engine::kFoldWaitAtExit);
  return code;
}

void run(shell::Shell& shell, StartupOptions options) { end_process(run_application(shell, std::move(options))); }

void run(shell::Shell& shell) { run(shell, product_startup_options(shell)); }

// The qualified name reaches the function in the outer namespace; without it this function would
// call itself.
void set_allocator_limits() { vornu::set_allocator_limits(); }

}  // namespace vornu::lib
