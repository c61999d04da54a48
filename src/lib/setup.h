#pragma once
// The setup hook: run once on the main thread when the loop starts. It has the
// credential store prepare its connection on a thread of its own, settles the
// analytics state, creates and migrates the cache database and hands the interface
// language to analytics (failures there are absorbed: the window still opens), starts
// the analytics session (a failure is fatal), moves a legacy autostart entry (its
// failure goes to standard error) and builds the tray (its failure ends the hook).
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/app_handle.h"
#include "common/result.h"
#include "shell/shell.h"

namespace vornu::lib {

// What start-up needs of usage analytics. Each member may be empty, which does nothing.
struct AnalyticsStartup {
  // Registers the AnalyticsService (start-up's second managed object).
  std::function<void(shell::Shell& shell)> manage_service;
  // Serves the sender page's scheme "vrnmetrics".
  shell::SchemeHandler serve_sender_page;
  // Reads and settles the stored consent state under the service's state lock.
  std::function<void(shell::Shell& shell, const AppHandle& app)> initialize;
  // Stores "zh" or "en" as the service's interface language (skipped when
  // its lock is poisoned).
  std::function<void(shell::Shell& shell, const std::string& language)> set_language;
  // Starts the session thread with the handle and whether the database
  // opened; an error stops the process.
  std::function<Status(shell::Shell& shell, std::shared_ptr<AppHandle> app, bool database_ready)> start_session;
};

// The hook. Returns the tray's failure, which the shell treats as fatal.
Status setup_application(shell::Shell& shell, std::shared_ptr<AppHandle> app, const AnalyticsStartup& analytics);

}  // namespace vornu::lib
