#pragma once
// The IPC test harness: the real core (embedded context, permission check, dispatcher,
// engine, Google client) on the headless shell, driven over standard input/output or
// over HTTP by a real browser. A test tool, never installed.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app_context/embedded_context.h"
#include "common/app_handle.h"
#include "common/json.h"
#include "shell/headless_shell.h"

namespace vornu::harness {

struct Options {
  std::string data_dir;
  std::string google_base;
  std::string product_base;
  std::string product_ca;
  std::string product_connect_to;
  std::string updater_config;  // a configuration file whose plugins.updater.pubkey the verifier uses
  bool stdio = false;
  std::optional<int> http_port;
  std::string analytics_measurement_id;  // empty: the build's (none in the repository)
  // The analytics sender is built, as in the product's window, only once the main
  // page has settled: here when the "page-settled" control arrives.
  bool sender_after_page = false;
  // The data folder stands on a file system whose locks fail (a share without a lock
  // service): every lock answers "No locks available".
  bool without_file_locks = false;
};

// Reads the command line; an error text for a bad one.
Result<Options> parse_options(int argc, char** argv);

// VORNU_TEST_TIME_SCALE: the factor (in (0, 1]) on the engine's retry pauses and the
// front end's timers, so that tests wait less; 1 when unset or not such a number.
double test_time_scale();

// One JSON object a line on standard output, whole lines only.
class Output {
 public:
  void line(const json::OrderedJson& value);
  void raw(const std::string& text);

 private:
  std::mutex mutex_;
};

Output& out();

// A page message as the stdio protocol prints it.
json::OrderedJson stdio_line_for(const std::string& webview_label, const json::OrderedJson& message);

// What a control line asks ({"control": …}); the answer to print or send, if any.
std::optional<json::OrderedJson> run_control(shell::HeadlessShell& shell, const json::Json& control);

// An answer line: {"id":ID,"ok":VALUE} or {"id":ID,"err":VALUE}, spliced from the
// reply's JSON text.
std::string answer_line(const json::Json& id, bool ok, const std::string& json_text);

// The front doors. Each returns the exit code.
struct Core {
  shell::HeadlessShell shell;
  std::shared_ptr<AppHandle> app;
  std::shared_ptr<const app_context::EmbeddedContext> context;
};
int run_stdio(Core& core, const Options& options);
// Adds the page-message routing to `observers`; serves on a thread of its own.
int run_http(Core& core, const Options& options, shell::HeadlessShell::Observers& observers);

}  // namespace vornu::harness
