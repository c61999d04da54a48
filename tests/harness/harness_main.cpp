// vornu_harness: the real core on the headless shell, for tests that drive it as the
// front end would. See harness.h and the usage text below.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <future>
#include <thread>

#include "analytics/analytics_port.h"
#include "analytics/analytics_service.h"
#include "harness.h"
#include "lib/startup.h"
#include "platform/app_paths.h"
#include "platform/autostart_registry.h"
#include "platform/credential_store.h"
#include "platform/installer_launcher.h"
#include "platform/opener.h"
#include "twins/platform_twins.h"

namespace vornu::harness {

namespace {

// Runs the real core in this process on a headless shell and lets a driver operate it through JSON
// lines or HTTP. Options are parsed first, the product's startup options are then altered in
// place, the request side is started, and last the application runs until it yields an exit code.
// In stdio mode a detached reader turns each input line into a control or an invoked command.
// Answers, page events and harness notices go out through one locked writer, so each is written as
// a whole line whichever thread it comes from.
constexpr const char* kUsage =
    "usage: vornu_harness --data-dir DIR [--google-base URL] [--product-base URL] [--product-ca FILE]\n"
    "                     [--product-connect-to HOST:443:127.0.0.1:PORT] [--updater-config FILE]\n"
    "                     [--analytics-measurement-id ID] [--sender-after-page] [--without-file-locks]\n"
    "                     (--stdio | --http PORT)\n";

// The "page-settled" control, which the sender's build waits for under
// --sender-after-page.
struct PageSettled {
  std::mutex mutex;
  std::condition_variable changed;
  // Stays true once set, so a control that arrives before the wait begins still lets the wait
  // return at once.
  bool settled = false;
};

// A function-local static, so the reader thread that sets the flag and the session thread that
// waits on it share one object, whichever of them asks first.
PageSettled& page_settled() {
  static PageSettled state;
  return state;
}

// Starts from the defaults, so an option left out keeps the default address. Paths are appended
// with their own leading slash: a base B gives B/token, so B should not end in a slash.
Endpoints endpoints_from(const Options& options) {
  Endpoints e = default_endpoints();
  if (!options.google_base.empty()) {
    const std::string& b = options.google_base;
    e.google.authorize_url = b + "/o/oauth2/v2/auth";
    e.google.token_url = b + "/token";
    e.google.userinfo_url = b + "/v1/userinfo";
    e.google.tasks_base = b + "/tasks/v1";
    e.google.calendar_base = b + "/calendar/v3";
  }
  if (!options.product_base.empty()) e.product_origin = options.product_base;
  // Unlike the bases above, these two are assigned even when empty and so replace whatever the
  // defaults held.
  e.ca_file = options.product_ca;
  e.connect_to = options.product_connect_to;
  return e;
}

}  // namespace

// Makes one pass over the arguments; a repeated option keeps its last value. The rules that need
// the whole command line, a data folder and exactly one mode, are checked after the loop.
Result<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Advances the loop's own index, so the next round starts after the value. The following
    // argument is taken as it stands, even if it begins with dashes.
    auto value = [&]() -> Result<std::string> {
      if (i + 1 >= argc) return fail(arg + " needs a value");
      return std::string(argv[++i]);
    };
    Result<std::string> v;
    if (arg == "--stdio") {
      options.stdio = true;
      continue;
    }
    if (arg == "--sender-after-page") {
      options.sender_after_page = true;
      continue;
    }
    if (arg == "--without-file-locks") {
      options.without_file_locks = true;
      continue;
    }
    // Each option that takes a value must be named here as well as in the assignments below; one
    // missing from this list ends as an unknown argument.
    if (arg == "--data-dir" || arg == "--google-base" || arg == "--product-base" || arg == "--product-ca" ||
        arg == "--product-connect-to" || arg == "--updater-config" || arg == "--http" ||
        arg == "--analytics-measurement-id") {
      v = value();
      if (!v) return fail(v.error());
    } else {
      return fail("unknown argument " + arg);
    }
    if (arg == "--data-dir") options.data_dir = *v;
    if (arg == "--google-base") options.google_base = *v;
    if (arg == "--product-base") options.product_base = *v;
    if (arg == "--product-ca") options.product_ca = *v;
    if (arg == "--product-connect-to") options.product_connect_to = *v;
    if (arg == "--updater-config") options.updater_config = *v;
    if (arg == "--analytics-measurement-id") options.analytics_measurement_id = *v;
    if (arg == "--http") {
      try {
        // stoi stops at the first character that is not a digit: "80x" yields 80 with used at 2 of
        // 3 characters, and is refused. Text without digits or too large for an int throws and
        // gets the same message from the catch.
        std::size_t used = 0;
        const int port = std::stoi(*v, &used);
        if (used != v->size() || port < 0 || port > 65535) return fail("--http needs a port number");
        options.http_port = port;
      } catch (...) {
        return fail("--http needs a port number");
      }
    }
  }
  if (options.data_dir.empty()) return fail("--data-dir is required");
  // The two are equal when both modes were given (true and true) or neither was (false and false),
  // so one comparison refuses both cases.
  if (options.stdio == options.http_port.has_value()) return fail("give exactly one of --stdio and --http PORT");
  return options;
}

// Yields a factor above 0 and at most 1, so it can shorten pauses but not lengthen them. Unset,
// empty, malformed or out-of-range text gives 1.0, which leaves them unchanged.
double test_time_scale() {
  const char* text = std::getenv("VORNU_TEST_TIME_SCALE");
  if (text == nullptr || *text == '\0') return 1.0;
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  // Written as !(value > 0.0) so that NaN, which compares false with everything, is refused too.
  // "0.5s" is refused because parsing stops at the "s".
  if (end == text || *end != '\0' || !(value > 0.0) || value > 1.0) return 1.0;
  return value;
}

void Output::line(const json::OrderedJson& value) { raw(json::write(value)); }

// The newline is added before the single write, and both happen under the lock, so threads cannot
// split each other's lines. The flush matters because stdout is normally fully buffered on a pipe,
// and a driver waiting for an answer would otherwise see nothing.
void Output::raw(const std::string& text) {
  std::lock_guard lock(mutex_);
  std::string line = text;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

Output& out() {
  static Output output;
  return output;
}

// A message with an event gains the window's label, and a null payload if it has none. Any other
// message must carry channel, index and message, and its line does not name the window.
json::OrderedJson stdio_line_for(const std::string& webview_label, const json::OrderedJson& message) {
  json::OrderedJson line = json::OrderedJson::object();
  if (message.contains("event")) {
    line["event"] = message["event"];
    line["window"] = webview_label;
    line["payload"] = message.contains("payload") ? message["payload"] : json::OrderedJson(nullptr);
  } else {
    line["channel"] = message["channel"];
    line["index"] = message["index"];
    line["message"] = message["message"];
  }
  return line;
}

// The text is pasted in unquoted, so it must already be valid JSON: id 7, success and [] give
// {"id":7,"ok":[]}.
std::string answer_line(const json::Json& id, bool ok, const std::string& json_text) {
  return "{\"id\":" + json::write(id) + (ok ? ",\"ok\":" : ",\"err\":") + json_text + "}";
}

// Returns a line only for controls that report something: scripts, window-flags and an unknown
// kind. The others act on the shell and return nothing, so a driver sees only their effects, and
// an id it sent with them is not echoed.
std::optional<json::OrderedJson> run_control(shell::HeadlessShell& shell, const json::Json& control) {
  // A missing or non-string field reads as an empty string, so a malformed control still reaches
  // its branch instead of throwing.
  auto text = [&](const char* key) -> std::string {
    auto it = control.find(key);
    return it != control.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const std::string kind = text("control");
  json::OrderedJson answer = json::OrderedJson::object();
  answer["control"] = kind;
  // Goes through text to turn the parsed value into the key-ordered JSON type the answer uses.
  if (control.contains("id")) answer["id"] = json::OrderedJson::parse(control["id"].dump());
  if (kind == "tray") {
    shell.click_tray_item(text("item"));
  } else if (kind == "tray-icon") {
    shell::TrayIconEvent event;
    const std::string button = text("button");
    // Any other button name, or none, counts as the left button; likewise any kind but
    // "double-click" is a single click.
    event.button = button == "right" ? shell::MouseButton::Right
                   : button == "middle" ? shell::MouseButton::Middle
                                        : shell::MouseButton::Left;
    event.kind = text("kind") == "double-click" ? shell::TrayIconEventKind::DoubleClick : shell::TrayIconEventKind::Click;
    shell.tray_icon_event(event);
  } else if (kind == "close") {
    shell.user_close(text("window"));
  } else if (kind == "minimize") {
    shell.user_minimize(text("window"));
  } else if (kind == "shortcut") {
    shell.press_shortcut(text("accelerator"));
  } else if (kind == "second-launch") {
    std::vector<std::string> args;
    if (auto it = control.find("args"); it != control.end() && it->is_array()) {
      for (const auto& a : *it) {
        if (a.is_string()) args.push_back(a.get<std::string>());
      }
    }
    shell.second_launch(std::move(args), std::filesystem::current_path().string());
  } else if (kind == "title") {
    shell.set_document_title(text("window"), text("title"));
  } else if (kind == "page-settled") {
    {
      // Set under the lock, so the change cannot fall between the waiter's check of the flag and
      // its going to sleep. The lock is released before the notification, so the woken thread need
      // not wait for it.
      std::lock_guard lock(page_settled().mutex);
      page_settled().settled = true;
    }
    page_settled().changed.notify_all();
  } else if (kind == "scripts") {
    const std::string label = text("window");
    answer["window"] = label;
    answer["scripts"] = shell.evaluated_scripts(label);
    return answer;
  } else if (kind == "window-flags") {
    const std::string label = text("window");
    answer["window"] = label;
    auto window = shell.window(label);
    // An unknown window becomes a failed result here, and so a null "flags" in the answer rather
    // than an error line.
    auto flags = window ? window->flags() : Result<shell::WindowFlags>(fail("no window"));
    answer["flags"] = flags ? shell::to_json(*flags) : json::OrderedJson(nullptr);
    return answer;
  } else {
    answer["error"] = "unknown control";
    return answer;
  }
  return std::nullopt;
}

// Returns at once, with 0 for started, while the reader runs on. The reader holds a reference to
// the core, which must therefore outlive it.
int run_stdio(Core& core, const Options&) {
  std::thread reader([&core] {
    // Lines are read once the application runs (its windows exist, its setup ran).
    auto ready = std::make_shared<std::promise<void>>();
    auto started = ready->get_future();
    core.shell.post([ready] { ready->set_value(); });
    // Blocks this thread only. Lines the driver sends meanwhile stay in standard input and are
    // read afterwards.
    started.wait();
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.empty()) continue;
      auto parsed = json::parse(line);
      if (!parsed || !parsed->is_object()) {
        // Carries no id, since the line gave no object to take one from; the loop then goes on
        // with the next line.
        out().line(json::OrderedJson{{"error", parsed ? std::string("a line must be a JSON object") : parsed.error()}});
        continue;
      }
      const json::Json& request = *parsed;
      // Checked before the command, so a line holding both "control" and "cmd" is treated as a
      // control.
      if (request.contains("control")) {
        if (auto answer = run_control(core.shell, request)) out().line(*answer);
        continue;
      }
      const json::Json id = request.contains("id") ? request["id"] : json::Json(nullptr);
      const std::string window = request.contains("window") && request["window"].is_string()
                                     ? request["window"].get<std::string>()
                                     : std::string("main");
      if (!request.contains("cmd") || !request["cmd"].is_string()) {
        out().raw(answer_line(id, false, "\"a request needs a cmd\""));
        continue;
      }
      // A string under "bytes" wins over "args" and is passed on without decoding. With neither,
      // the command gets an empty object.
      shell::Payload payload = request.contains("bytes") && request["bytes"].is_string()
                                   ? shell::Payload::from_bytes(request["bytes"].get<std::string>())
                                   : shell::Payload::from_json(request.contains("args") ? request["args"]
                                                                                         : json::Json::object());
      // The id is captured by value because the request is gone after this round of the loop,
      // while the answer may come later. Drivers match answers by id, not by order.
      core.shell.invoke(window, request["cmd"].get<std::string>(), std::move(payload),
                        [id](bool ok, std::string text) { out().raw(answer_line(id, ok, text)); });
    }
    // The driver closed its end: the harness ends like an application that is quit.
    core.shell.exit(0);
  });
  // Without this the std::thread would be destroyed while joinable, which ends the process;
  // joining would block here until the driver closed its input.
  reader.detach();
  return 0;
}

}  // namespace vornu::harness

// Exits with 2 for bad options or an unreadable updater file, and 101 if the context cannot be
// built. Otherwise the code comes from the request side if it fails to start, or from the
// application.
int main(int argc, char** argv) {
  using namespace vornu;
  // Measured from outside as the program is: with its allocator settings.
  lib::set_allocator_limits();
  auto options = harness::parse_options(argc, argv);
  if (!options) {
    std::fprintf(stderr, "%s\n%s", options.error().c_str(), harness::kUsage);
    return 2;
  }
  std::error_code ec;
  std::filesystem::create_directories(options->data_dir, ec);

  auto core = std::make_unique<harness::Core>();
  auto& shell = core->shell;

  auto built = app_context::run_on_context_thread();
  if (!built) {
    std::fprintf(stderr, "%s\n", built.error().c_str());
    return 101;
  }
  core->context = std::make_shared<const app_context::EmbeddedContext>(std::move(*built));

  // The product's assembly, with the harness's own folder, endpoints, opener and an
  // in-memory credential store in place of the user's.
  lib::StartupOptions startup = lib::product_startup_options(shell);
  auto opener = std::make_shared<RecordingOpener>();
  // Prints each address the core opens, so the driver can act as the browser and complete a
  // sign-in.
  opener->on_open = [](const std::string& text) { harness::out().line(json::OrderedJson{{"open", text}}); };
  auto app = startup.app;
  app->paths = make_fixed_app_paths(options->data_dir);
  app->opener = opener;
  app->credentials = std::make_shared<MemoryCredentialStore>();
  if (options->without_file_locks) app->file_locks = std::make_shared<LocklessFileLocks>();
  app->endpoints = harness::endpoints_from(*options);
  app->oauth_defaults = {};
  // At 1.0 the application keeps its own pause. Fractional seconds are used so short pauses
  // survive scaling: 1 second at 0.05 sleeps 50 ms.
  if (const double scale = harness::test_time_scale(); scale < 1.0) {
    app->retry_pause = [scale](std::chrono::seconds pause) {
      std::this_thread::sleep_for(std::chrono::duration<double>(static_cast<double>(pause.count()) * scale));
    };
  }
  if (!options->updater_config.empty()) {
    // The update verifier's key comes from this configuration text instead.
    std::ifstream in(options->updater_config, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", options->updater_config.c_str());
      return 2;
    }
    app->updater_config_text = std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Installers are never started here: each launch is printed and succeeds.
  app->installer = std::make_shared<RecordingInstallerLauncher>([](const RecordingInstallerLauncher::Launch& l) {
    harness::out().line(json::OrderedJson{{"launch", l.installer.string()}, {"type", l.type}});
  });
  // Filled after the overrides above, so analytics uses the harness's data folder along with the
  // application's own clock and foreground state.
  analytics::AnalyticsHost host;
  host.shell = &shell;
  host.app_version = core->context->config.version;
  host.paths = app->paths;
  host.clock = app->clock;
  host.foreground = app->foreground;
  host.sender = analytics::build_sender_settings();
  if (!options->analytics_measurement_id.empty()) host.sender.measurement_id = options->analytics_measurement_id;
  auto service = analytics::new_analytics_service(std::move(host));
  // One service serves both the application's port and the startup hook below, so the two share
  // its state.
  app->analytics = std::make_shared<analytics::AnalyticsServicePort>(service);
  startup.analytics = lib::analytics_startup(service);
  core->app = app;

  const bool stdio = options->stdio;
  shell::HeadlessShell::Observers observers;
  observers.window_created = [](const shell::WindowOptions& o) {
    harness::out().line(json::OrderedJson{{"window", o.label}, {"url", o.url}});
  };
  if (stdio) {
    observers.page_message = [](const std::string& label, const json::OrderedJson& message) {
      harness::out().line(harness::stdio_line_for(label, message));
    };
    observers.channel_released = [](const std::string&, std::uint64_t id, std::uint64_t count) {
      harness::out().line(json::OrderedJson{{"channel", id}, {"end", count}});
    };
  }
  if (options->sender_after_page) {
    // The session thread waits here as it waits for the product's main page; a test
    // that never settles the page gets the sender after the wait's cap all the same.
    observers.page_settled_wait = [](const std::string&) {
      std::unique_lock lock(harness::page_settled().mutex);
      // The predicate is tested before sleeping and after each wake-up, so an early control or a
      // spurious wake-up is handled.
      harness::page_settled().changed.wait_for(lock, std::chrono::minutes(2), [] { return harness::page_settled().settled; });
    };
  }
  // Starting the reader before the observers are installed loses nothing in stdio mode: it reads
  // no line until the application runs, further down.
  const int started = stdio ? harness::run_stdio(*core, *options) : harness::run_http(*core, *options, observers);
  if (started != 0) return started;
  shell.set_observers(observers);

  auto context = core->context;
  // Hands out a copy of the context built earlier, so the application and the analytics version
  // come from the same one.
  startup.build_context = [context]() -> Result<app_context::EmbeddedContext> { return *context; };
  const int code = lib::run_application(shell, std::move(startup));
  harness::out().line(json::OrderedJson{{"exit", code}});
  // Detached tasks may still run; end without running destructors under them.
  std::fflush(stdout);
  // _Exit does not flush stdio, hence the flush before it. It also leaves the core in place for
  // the detached reader, which may still be blocked on input.
  std::_Exit(code);
}
