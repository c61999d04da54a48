#pragma once
// Process start-up: assembles the application on a shell and runs it until exit.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "analytics/analytics_service.h"
#include "app_context/embedded_context.h"
#include "common/app_handle.h"
#include "common/result.h"
#include "google_tasks/token_cache.h"
#include "lib/setup.h"
#include "shell/shell.h"

namespace vornu::lib {

inline constexpr std::string_view kAppIdentifier = "com.halvo.pelmarinth";
// Written before exit code 101 when the shell cannot build the application.
inline constexpr std::string_view kStartFailedPrefix = "应用启动失败：";
// Written after the context thread's own failure text.
inline constexpr std::string_view kContextFailedLine = "failed to create the generated context";

struct StartupOptions {
  // The application handle: platform services and the ports between subsystems.
  std::shared_ptr<AppHandle> app;
  // The Google client's state (made when empty); the handle's Google port must use this one.
  std::shared_ptr<google_tasks::GoogleTasksState> google_state;
  AnalyticsStartup analytics;
  // Registers the UpdateService (the third managed object).
  std::function<void(shell::Shell& shell)> manage_update_service;
  // The command dispatcher over the handle.
  std::function<shell::InvokeHandler(std::shared_ptr<AppHandle> app)> make_invoke_handler;
  // Builds the embedded context on its own thread (tests inject failures).
  std::function<Result<app_context::EmbeddedContext>()> build_context;
};

// Start-up's use of the analytics service: it is registered, initialised from its
// state file and given the stored interface language; it serves the sender page and
// starts the session thread (detached: a test that destroys its shell replaces
// start_session with one that starts nothing).
AnalyticsStartup analytics_startup(std::shared_ptr<analytics::AnalyticsService> service);

// The foreground probe over the shell: a window is in the foreground while it has
// the input focus.
std::shared_ptr<ForegroundProbe> make_shell_foreground_probe(shell::Shell& shell);

// The product's options: the handle with XDG folders, the system opener and
// credential store, the XDG autostart registry, the real clock, endpoints and OAuth
// defaults, the Google, analytics and tray ports; analytics with `sender`; the real dispatcher.
StartupOptions product_startup_options(shell::Shell& shell,
                                       analytics::SenderSettings sender = analytics::build_sender_settings());

// Assembles and builds the application, then runs the loop; returns its exit code.
// A fatal start-up failure writes its text to standard error and ends the process
// with exit code 101.
int run_application(shell::Shell& shell, StartupOptions options);

// The process's start-up: run_application, then the process ends with the loop's
// exit code. Detached threads may still run, so no destructor runs after the loop.
[[noreturn]] void run(shell::Shell& shell);

// The process's allocator settings, made first thing in main (before any thread
// starts), by the program and by every tool that runs its core for measurement.
void set_allocator_limits();
[[noreturn]] void run(shell::Shell& shell, StartupOptions options);

// The shell configuration made from the embedded context.
shell::ShellConfig shell_config_from_context(std::shared_ptr<const app_context::EmbeddedContext> context,
                                             const std::shared_ptr<AppHandle>& app);

// Writes `text` and a line feed to standard error and ends the process with code 101.
[[noreturn]] void fatal_start_failure(const std::string& text);

}  // namespace vornu::lib
