// The headless shell: main-thread posting and waiting, IPC routing with the permission
// check, the built-in commands, reply channels, the close rule and the tray.
#include "shell/headless_shell.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "shell/command_args.h"

namespace vornu::shell {
namespace {

// Builds the options the tests share. Tests that need an isolated page or handlers change the
// result before create_window.
WindowOptions options_for(std::string label, std::string url) {
  WindowOptions options;
  options.label = std::move(label);
  options.url = std::move(url);
  // As start-up makes it: the main window goes to the tray when closed.
  options.hide_on_close = options.label == "main";
  return options;
}

// What one command came back with: text is JSON, so an error message or a string result carries
// its own quotes.
struct Answer {
  bool ok = false;
  std::string text;
};

// A shell running its loop on a thread of its own, granting everything but what
// `refuse` names, with "main" and "quick-add" windows.
class HeadlessShellTest : public ::testing::Test {
 protected:
  // Plugins are added before build, and start comes last, so the loop thread only ever sees a
  // fully configured shell.
  void SetUp() override {
    ShellConfig config;
    config.product_name = "Vornu";
    config.version = "0.1.48";
    config.identifier = "com.halvo.pelmarinth";
    config.updater_plugin_error = "updater withheld";
    // Stands in for the permission rules. Origin is tested first, then the window label, then the
    // command, so a page that is not local is turned down even for a command that "main" may use.
    config.permission_check = [this](std::string_view command, std::string_view label, std::string_view,
                                     bool local) {
      if (!local) return false;
      if (label != "main" && label != "quick-add") return false;
      return command != refuse;
    };
    config.windows.push_back(options_for("main", "/"));
    config.open_in_browser = [this](const std::string& url) {
      std::lock_guard lock(browser_mutex);
      browser.push_back(url);
    };
    ASSERT_TRUE(shell.add_plugin(GlobalShortcutPlugin{}));
    ASSERT_TRUE(shell.add_plugin(AutostartPlugin{"Vornu", {}}));
    ASSERT_TRUE(shell.build(config));
    shell.start();
  }
  // The join matters: the loop thread must have ended before the fixture's members go, because the
  // config callbacks reach them through `this`.
  void TearDown() override {
    shell.exit(0);
    shell.join();
  }

  // Sends one command as a local page would and blocks until its reply comes. A command that never
  // replies hangs the test here, and calling this on the loop thread would block the loop it waits
  // for.
  Answer call(const std::string& label, const std::string& command, json::Json args = json::Json::object()) {
    // A promise can only be moved, so it is held by shared_ptr to keep the reply lambda copyable.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    shell.invoke(label, command, Payload::from_json(std::move(args)),
                 [promise](bool ok, std::string text) { promise->set_value(Answer{ok, std::move(text)}); });
    return future.get();
  }

  // Waits until the loop has run everything queued before this call.
  void settle() { ASSERT_TRUE(shell.call_on_main([] {})); }

  // The one command the permission check turns down for a local page in a known window.
  std::string refuse = "refused_command";
  std::mutex browser_mutex;
  std::vector<std::string> browser;  // what went to the system browser
  // Declared last and so destroyed first, while the mutex and list its browser callback uses still
  // exist.
  HeadlessShell shell;
};

// The test body runs off the main thread, so what it asks of a window has to cross to the loop and
// back.
TEST_F(HeadlessShellTest, QueriesFromAnotherThreadWaitAndRequestsArePosted) {
  auto main = shell.window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_FALSE(shell.on_main_thread());
  auto on_main = shell.call_on_main([this] { return shell.on_main_thread(); });
  ASSERT_TRUE(on_main);
  EXPECT_TRUE(*on_main);

  // These two requests are queued ahead of the query below, so is_visible already sees the window
  // hidden without a settle().
  ASSERT_TRUE(main->set_skip_taskbar(true));
  ASSERT_TRUE(main->hide());
  auto visible = main->is_visible();
  ASSERT_TRUE(visible);
  EXPECT_FALSE(*visible);
  auto flags = main->flags();
  ASSERT_TRUE(flags);
  EXPECT_TRUE(flags->skip_taskbar);
  // Labels are matched with their case: "Main" is not "main".
  EXPECT_EQ(shell.window("Main"), nullptr);
}

// A window handle taken while the loop ran can outlive it; using it then yields an error, not a
// wait that never ends.
TEST(HeadlessShellLoop, AfterTheLoopEndsRequestsAndQueriesFailWithTheShellTexts) {
  HeadlessShell shell;
  ShellConfig config;
  config.windows.push_back(options_for("main", "/"));
  ASSERT_TRUE(shell.build(config));
  shell.start();
  auto main = shell.window("main");
  shell.exit(0);
  // join hands back the code given to exit. It also makes sure the loop is over before the calls
  // below, which would otherwise race with its end.
  EXPECT_EQ(shell.join(), 0);
  auto posted = shell.call_on_main([] { return 1; });
  ASSERT_FALSE(posted);
  EXPECT_EQ(posted.error(), "runtime error: failed to send message to the webview");
  EXPECT_EQ(main->show().error(), "runtime error: failed to send message to the webview");
}

// Here run() drives the loop on the test's own thread and returns its exit code. The failing hook
// alone ends it, as nothing calls exit.
TEST(HeadlessShellLoop, ASetupFailureEndsTheLoopWithCode101) {
  HeadlessShell shell;
  shell.set_setup_hook([](Shell&) -> Status { return fail("tray failed"); });
  ASSERT_TRUE(shell.build(ShellConfig{}));
  EXPECT_EQ(shell.run(), 101);
}

TEST(HeadlessShellLoop, ReservedPluginNamesAndSecondRegistrationsAreRefused) {
  HeadlessShell shell;
  EXPECT_TRUE(shell.add_plugin(ShellOpenPlugin{}));
  // Managed state is keyed by type: the second int is refused and the first value, 1, stays. A
  // type never managed gives a null pointer.
  EXPECT_TRUE(shell.manage(std::make_shared<int>(1)));
  EXPECT_FALSE(shell.manage(std::make_shared<int>(2)));
  EXPECT_EQ(*shell.state<int>(), 1);
  EXPECT_EQ(shell.state<double>(), nullptr);
  EXPECT_TRUE(shell.register_uri_scheme("vrnmetrics", [](const SchemeRequest&) { return SchemeResponse{}; }));
  // A scheme name can be taken once; the second handler is turned down.
  EXPECT_FALSE(shell.register_uri_scheme("vrnmetrics", [](const SchemeRequest&) { return SchemeResponse{}; }));
}

// Tells two failures apart: "not allowed by ACL" comes from the permission check before any
// handler is asked, "not found" from a command that passed the check but that nobody took.
TEST_F(HeadlessShellTest, IpcIsCheckedThenRoutedAndUnknownNamesAreNotFound) {
  bool handled = false;
  shell.set_invoke_handler([&](InvokeRequest request) {
    // Returning false leaves the request unanswered here, and the shell then replies "not found"
    // itself.
    if (request.command != "known") return false;
    handled = true;
    request.reply->ok("42");
    return true;
  });
  auto known = call("main", "known");
  EXPECT_TRUE(known.ok);
  EXPECT_EQ(known.text, "42");
  EXPECT_TRUE(handled);

  // Command names are matched with their case, so "Known" passes the check but misses the handler.
  auto unknown = call("main", "Known");
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.text, "\"Command Known not found\"");

  auto refused = call("main", "refused_command");
  EXPECT_EQ(refused.text, "\"Command refused_command not allowed by ACL\"");
  // The command is the one that worked above; only the label differs, and the check turns it down.
  auto other_window = call("analytics-sender", "known");
  EXPECT_EQ(other_window.text, "\"Command known not allowed by ACL\"");
  // The fixture adds no ShellOpenPlugin, so this name passes the check and then finds no taker.
  auto plugin_unknown = call("main", "plugin:shell|open");
  EXPECT_EQ(plugin_unknown.text, "\"Command plugin:shell|open not found\"");
}

// Goes through the whole shell, where the order is seen in what the handler records and not in
// when invoke is called.
TEST_F(HeadlessShellTest, NumberedCallsRunInTheirPagesOrderAndAMissingOneHoldsThemForOneGap) {
  std::mutex mutex;
  std::vector<std::string> ran;
  shell.set_invoke_handler([&](InvokeRequest request) {
    std::lock_guard lock(mutex);
    ran.push_back(request.window_label + " " + request.command);
    request.reply->ok("null");
    return true;
  });
  std::vector<std::future<Answer>> answers;
  // Sends without waiting, unlike call(): a held-back call would block the test before the missing
  // number could be sent. Commands are named after their number, so 2 becomes "c2".
  auto send = [&](const std::string& label, const std::string& page, std::uint64_t seq) {
    auto promise = std::make_shared<std::promise<Answer>>();
    answers.push_back(promise->get_future());
    shell.invoke(label, "c" + std::to_string(seq), Payload::from_json(json::Json::object()),
                 [promise](bool ok, std::string text) { promise->set_value(Answer{ok, std::move(text)}); }, true,
                 HeadlessShell::PageCall{page, seq});
  };
  // The same page name in two windows is two pages.
  send("main", "p", 2);
  // "main" now holds 2 and 1 until its 0 comes, while the 0 of "quick-add" waits for nothing. That
  // is why "quick-add c0" is recorded first.
  send("main", "p", 1);
  send("quick-add", "p", 0);
  send("main", "p", 0);
  for (auto& answer : answers) EXPECT_TRUE(answer.get().ok);
  {
    // The handler takes this mutex on the loop thread, so it is held only after the replies are
    // in; holding it while waiting for one would block the handler.
    std::lock_guard lock(mutex);
    EXPECT_EQ(ran, (std::vector<std::string>{"quick-add c0", "main c0", "main c1", "main c2"}));
    ran.clear();
  }
  // Call 3 of a new load never comes: 4 and 5 run once the gap has passed.
  answers.clear();
  // The answers are kept in sending order, so [0] is call 4, [1] is call 5 and [2] is call 0. With
  // 0 run, the page is still short of 1 to 3.
  send("main", "q", 4);
  send("main", "q", 5);
  send("main", "q", 0);
  // Waiting for call 0 alone lets the check below look while 4 and 5 are still held back.
  EXPECT_TRUE(answers[2].get().ok);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(ran, std::vector<std::string>{"main c0"});
  }
  // No further call is sent, so these replies can come only from the shell letting go of the
  // waiting calls by itself.
  EXPECT_TRUE(answers[0].get().ok);
  EXPECT_TRUE(answers[1].get().ok);
  std::lock_guard lock(mutex);
  EXPECT_EQ(ran, (std::vector<std::string>{"main c0", "main c4", "main c5"}));
}

// Uses a command that a local page gets an answer to, so only the origin can be the cause of the
// refusal. It calls invoke itself because call() leaves the origin at its default.
TEST_F(HeadlessShellTest, ARemotePageIsRefusedEverything) {
  auto promise = std::make_shared<std::promise<std::string>>();
  shell.invoke("main", "plugin:app|name", Payload::from_json(json::Json::object()),
               [promise](bool, std::string text) { promise->set_value(text); }, /*local_origin=*/false);
  EXPECT_EQ(promise->get_future().get(), "\"Command plugin:app|name not allowed by ACL\"");
}

TEST_F(HeadlessShellTest, BuiltinCommandsAnswerThroughTheSameCheck) {
  struct Case {
    const char* command;
    json::Json args;
    bool ok;
    std::string text;
  };
  // Rows run in order against one shell: autostart reads false, is enabled, then reads true, so
  // these three can't be reordered.
  const std::vector<Case> cases = {
      {"plugin:app|name", json::Json::object(), true, "\"Vornu\""},
      {"plugin:app|version", json::Json::object(), true, "\"0.1.48\""},
      {"plugin:window|is_visible", json::Json::object(), true, "true"},
      {"plugin:window|is_minimized", {{"label", "main"}}, true, "false"},
      {"plugin:autostart|is_enabled", json::Json::object(), true, "false"},
      {"plugin:autostart|enable", json::Json::object(), true, "null"},
      {"plugin:autostart|is_enabled", json::Json::object(), true, "true"},
      {"plugin:updater|check", json::Json::object(), false, "\"updater withheld\""},
      {"plugin:event|emit", json::Json::object(), false,
       "\"invalid args `event` for command `plugin:event|emit`: command plugin:event|emit missing required key event\""},
      {"plugin:window|create", {{"options", {{"label", "bad label"}}}}, false,
       "\"invalid args `options` for command `plugin:window|create`: window labels must be non-empty and hold only "
       "letters, digits, -, /, : and _\""},
  };
  for (const auto& c : cases) {
    auto answer = call("main", c.command, c.args);
    EXPECT_EQ(answer.ok, c.ok) << c.command;
    EXPECT_EQ(answer.text, c.text) << c.command;
  }
}

// A row with an empty refusal must make its window; every other row must fail with exactly its
// text.
TEST_F(HeadlessShellTest, APageMakesOnlyWindowsOfLocalRoutesAndNeverTheApplicationsOwn) {
  struct Case {
    std::string label;
    std::string url;
    std::string refusal;  // empty: made
  };
  // The route rule is applied before the label rules: "quick-add" with an http address gets this
  // text, not the one about `/quick-add`.
  const std::string local = "a window made by a page shows a local route such as `/quick-add`, not ";
  // A leading slash is not enough: browsers read `//example.com/x`, and the backslash spelling
  // too, as an address on another host. For `quick-add` a query string may follow its route, but a
  // longer path may not.
  const std::vector<Case> cases = {
      {"notes", "file:///etc/hostname", local + "`file:///etc/hostname`"},
      {"quick-add", "http://127.0.0.1:9/quick-add", local + "`http://127.0.0.1:9/quick-add`"},
      {"notes", "//example.com/x", local + "`//example.com/x`"},
      {"notes", "/\\example.com/x", local + "`/\\example.com/x`"},
      {"notes", "quick-add", local + "`quick-add`"},
      {"notes", "vrnmetrics://localhost/index.html", local + "`vrnmetrics://localhost/index.html`"},
      {"main", "/", "the window `main` is made by the application, not by a page"},
      {"analytics-sender", "/", "the window `analytics-sender` is made by the application, not by a page"},
      {"quick-add", "/", "the window `quick-add` shows only `/quick-add`"},
      {"quick-add", "/quick-add/../", "the window `quick-add` shows only `/quick-add`"},
      {"quick-add", "/quick-add?from=tray", ""},
      {"notes", "/settings", ""},
  };
  for (const auto& c : cases) {
    auto answer = call("main", "plugin:window|create", {{"options", {{"label", c.label}, {"url", c.url}}}});
    if (c.refusal.empty()) {
      EXPECT_TRUE(answer.ok) << c.label << " " << c.url << ": " << answer.text;
      EXPECT_NE(shell.window(c.label), nullptr);
      // Removes the window again, so that a later row can use the label and the final list holds
      // "main" alone. settle() waits for the removal.
      ASSERT_TRUE(shell.window(c.label)->destroy());
      settle();
    } else {
      // The expected text goes through the JSON writer because the reply is JSON: the backslash in
      // one of the addresses comes back escaped.
      EXPECT_EQ(answer.text, json::write(json::OrderedJson("invalid args `options` for command "
                                                           "`plugin:window|create`: " + c.refusal)))
          << c.label << " " << c.url;
    }
  }
  EXPECT_EQ(shell.window_labels(), std::vector<std::string>{"main"});
}

// The last argument of navigate tells a click from a move the page made by itself. The same kind
// of outside address is ignored without a click and goes to the browser with one.
TEST_F(HeadlessShellTest, AFrontEndWindowNeverLeavesTheLocalOriginAndAClickedWebLinkGoesToTheBrowser) {
  EXPECT_EQ(shell.navigate("main", "http://127.0.0.1:9/page", false), NavigationVerdict::Ignore);
  EXPECT_EQ(shell.navigate("main", "https://example.com/help", true), NavigationVerdict::OpenInBrowser);
  EXPECT_EQ(shell.navigate("main", "vornu://localhost/settings", false), NavigationVerdict::Load);
  // A loaded address becomes the window's url; the two turned away before it left no trace there.
  EXPECT_EQ(shell.window("main")->flags()->url, "vornu://localhost/settings");
  {
    std::lock_guard lock(browser_mutex);
    EXPECT_EQ(browser, std::vector<std::string>{"https://example.com/help"});
  }
  // An isolated page is not a front-end window: its own rules apply, not these.
  WindowOptions isolated = options_for("isolated", "vrnmetrics://localhost/index.html");
  // Turning ipc off is what takes the window out of the front-end rules; with it on, this address
  // would not be one of the local origin.
  isolated.ipc = false;
  ASSERT_TRUE(shell.create_window(isolated));
  EXPECT_EQ(shell.navigate("isolated", "vrnmetrics://localhost/index.html", false), NavigationVerdict::Load);
  // No window has this label, so there is no verdict at all, which differs from Ignore.
  EXPECT_EQ(shell.navigate("nowhere", "vornu://localhost/", false), std::nullopt);
}

TEST_F(HeadlessShellTest, AnIsolatedPageIsHeldByItsOwnHandlersWhichRunOnTheMainLoop) {
  std::vector<std::string> asked, titles;
  std::mutex mutex;
  WindowOptions options = options_for("isolated", "vrnmetrics://localhost/index.html");
  options.ipc = false;
  options.navigation_filter = [](const std::string& address) { return address.rfind("vrnmetrics:", 0) == 0; };
  options.new_window_handler = [&](const std::string& address) {
    asked.push_back(address);
    return false;
  };
  options.on_title_changed = [&, this](const std::string& title) {
    EXPECT_TRUE(shell.on_main_thread());
    std::lock_guard lock(mutex);
    titles.push_back(title);
  };
  ASSERT_TRUE(shell.create_window(options));
  EXPECT_EQ(shell.navigate("isolated", "vrnmetrics://other/x?y", false), NavigationVerdict::Load);
  // Even a click is ignored here: the window's own filter decides, and nothing is passed to the
  // browser as it would be for "main".
  EXPECT_EQ(shell.navigate("isolated", "https://www.googletagmanager.com/", true), NavigationVerdict::Ignore);
  EXPECT_EQ(shell.window("isolated")->flags()->url, "vrnmetrics://other/x?y");
  // The handler's false is the result, and the list shows that it was asked. "main" gets the same
  // result without one.
  EXPECT_EQ(shell.open_new_window("isolated", "https://example.com/"), false);
  EXPECT_EQ(asked, std::vector<std::string>{"https://example.com/"});
  EXPECT_EQ(shell.open_new_window("main", "vornu://localhost/"), false);  // no handler: refused
  shell.set_document_title("isolated", "vrn-isolation-ok");
  shell.set_document_title("isolated", "vrn-ready");
  // The title handler runs on the loop, so both calls must have finished before the list is
  // compared.
  settle();
  std::lock_guard lock(mutex);
  EXPECT_EQ(titles, (std::vector<std::string>{"vrn-isolation-ok", "vrn-ready"}));
  EXPECT_EQ(shell.window("isolated")->flags()->title, "vrn-ready");
}

// Creates the window through IPC, as a page would, then sends an event from it to check who
// receives it.
TEST_F(HeadlessShellTest, WindowCreationAndEventsReachOnlyTheTargetPage) {
  std::vector<std::string> created;
  HeadlessShell::Observers observers;
  observers.window_created = [&](const WindowOptions& o) { created.push_back(o.label + " " + o.url); };
  shell.set_observers(observers);
  auto answer = call("main", "plugin:window|create",
                     {{"options",
                       {{"label", "quick-add"}, {"url", "/quick-add"}, {"width", 420}, {"height", 220},
                        {"skipTaskbar", true}, {"alwaysOnTop", true}}}});
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(created, std::vector<std::string>{"quick-add /quick-add"});
  // The label is in use now, so a second window of that name is refused.
  auto again = call("main", "plugin:window|create", {{"options", {{"label", "quick-add"}}}});
  EXPECT_FALSE(again.ok);

  auto flags = shell.window("quick-add")->flags();
  ASSERT_TRUE(flags);
  EXPECT_TRUE(flags->always_on_top);
  EXPECT_EQ(flags->width, 420);

  EXPECT_TRUE(call("quick-add", "plugin:event|emit_to",
                   {{"target", {{"kind", "WebviewWindow"}, {"label", "main"}}}, {"event", "x"}, {"payload", 7}})
                  .ok);
  // The reply says the event was accepted; settle() waits until the loop has put it in the page's
  // messages.
  settle();
  ASSERT_EQ(shell.page_messages("main").size(), 1u);
  // The page gets the event and its payload only, without the target it was addressed by.
  EXPECT_EQ(json::write(shell.page_messages("main")[0]), R"({"event":"x","payload":7})");
  EXPECT_TRUE(shell.page_messages("quick-add").empty());
}

// Both windows get the same user close. options_for sets hide_on_close for "main" alone, so both
// report a close request but only "quick-add" is destroyed.
TEST_F(HeadlessShellTest, ClosingMainHidesItToTheTrayAndTellsItsPageWhileOtherWindowsClose) {
  std::vector<std::string> seen;
  shell.add_window_event_listener([&](Window& w, const WindowEvent& e) {
    if (e.kind == WindowEventKind::CloseRequested) seen.push_back("close " + w.label());
    if (e.kind == WindowEventKind::Destroyed) seen.push_back("destroyed " + w.label());
  });
  ASSERT_TRUE(shell.create_window(options_for("quick-add", "/quick-add")));
  shell.user_close("main");
  shell.user_close("quick-add");
  settle();
  EXPECT_EQ(seen, (std::vector<std::string>{"close main", "close quick-add", "destroyed quick-add"}));
  auto main = shell.window("main");
  ASSERT_NE(main, nullptr);
  auto flags = main->flags();
  EXPECT_FALSE(flags->visible);
  EXPECT_TRUE(flags->skip_taskbar);
  // The hidden window's page still runs and gets one message about the close, which it can react
  // to.
  ASSERT_EQ(shell.page_messages("main").size(), 1u);
  EXPECT_EQ(shell.page_messages("main")[0]["event"], "shell:close-requested");
  EXPECT_EQ(shell.window("quick-add"), nullptr);
}

TEST_F(HeadlessShellTest, ChannelMessagesAreNumberedAndTheReleaseCountsThem) {
  // Set from the observer and waited for below. A promise takes one value, so a second release
  // report would throw.
  std::promise<std::pair<std::uint64_t, std::uint64_t>> released;
  HeadlessShell::Observers observers;
  observers.channel_released = [&](const std::string&, std::uint64_t id, std::uint64_t count) {
    released.set_value({id, count});
  };
  shell.set_observers(observers);
  {
    // The channel lives in this block only. Leaving it drops the test's hold on the channel, which
    // brings the release report with id 9 and a count of 2.
    auto channel = shell.channel("main", 9);
    ASSERT_TRUE(channel->send(json::OrderedJson{{"event", "Started"}}));
    ASSERT_TRUE(channel->send(json::OrderedJson{{"event", "Progress"}}));
  }
  auto [id, count] = released.get_future().get();
  EXPECT_EQ(id, 9u);
  EXPECT_EQ(count, 2u);
  auto messages = shell.page_messages("main");
  ASSERT_EQ(messages.size(), 2u);
  // Numbering starts at 0, so the second of the two messages has index 1, one less than the count
  // in the release.
  EXPECT_EQ(json::write(messages[1]), R"({"channel":9,"index":1,"message":{"event":"Progress"}})");
}

TEST_F(HeadlessShellTest, AShortcutPressReachesTheRegisteringPageChannel) {
  // The handler text names channel 3 of the calling page, and presses are sent there.
  auto registered = call("main", "plugin:global-shortcut|register",
                         {{"shortcuts", {"CommandOrControl+Shift+K"}}, {"handler", "__CHANNEL__:3"}});
  ASSERT_TRUE(registered.ok) << registered.text;
  EXPECT_EQ(call("main", "plugin:global-shortcut|is_registered", {{"shortcut", "CommandOrControl+Shift+K"}}).text,
            "true");
  shell.press_shortcut("CommandOrControl+Shift+K");
  settle();
  auto messages = shell.page_messages("main");
  // One press gives two messages on the channel, first "Pressed", then "Released".
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0]["channel"], 3);
  EXPECT_EQ(messages[0]["message"]["state"], "Pressed");
  EXPECT_EQ(messages[1]["message"]["state"], "Released");
  // Unregistering uses the same spelling of the shortcut, after which is_registered answers false.
  EXPECT_TRUE(call("main", "plugin:global-shortcut|unregister", {{"shortcut", "CommandOrControl+Shift+K"}}).ok);
  EXPECT_EQ(call("main", "plugin:global-shortcut|is_registered", {{"shortcut", "CommandOrControl+Shift+K"}}).text,
            "false");
}

// Building the item, its menu and the tray in this order matters, as each takes the one before.
TEST_F(HeadlessShellTest, TrayTextChangesFromAnotherThreadAreAppliedOnTheMainThread) {
  auto item = shell.create_menu_item("tray-quit", "Quit", true, std::nullopt);
  ASSERT_TRUE(item);
  auto menu = shell.create_menu({*item});
  ASSERT_TRUE(menu);
  std::vector<std::string> clicked;
  TrayOptions options;
  options.id = "main-tray";
  options.menu = *menu;
  options.on_menu_event = [&](Shell&, const std::string& id) { clicked.push_back(id); };
  ASSERT_TRUE(shell.build_tray(options));
  // A second tray from the same options is refused, so building it is not a way to refresh it.
  EXPECT_FALSE(shell.build_tray(options));
  ASSERT_TRUE((*item)->set_text("关闭应用"));
  EXPECT_EQ((*item)->text(), "关闭应用");
  // The click is handled on the loop, so settle() has to come before the list is read.
  shell.click_tray_item("tray-quit");
  settle();
  EXPECT_EQ(clicked, std::vector<std::string>{"tray-quit"});
}

// A late answer is dropped and counted, not delivered: after err, ok returns false and refused()
// is 1.
TEST(ReplyTest, OnlyTheFirstAnswerIsDelivered) {
  int delivered = 0;
  Reply reply([&](bool, std::string) { ++delivered; });
  EXPECT_TRUE(reply.err("first"));
  EXPECT_FALSE(reply.ok("null"));
  EXPECT_EQ(delivered, 1);
  EXPECT_EQ(reply.refused(), 1);
}

// Needs the prefix and then digits up to the end of a string. A bare number, a missing number or a
// trailing letter gives no id.
TEST(ChannelIdTest, OnlyTheChannelWireFormIsAChannel) {
  EXPECT_EQ(channel_id_of(json::Json("__CHANNEL__:12")), 12u);
  EXPECT_FALSE(channel_id_of(json::Json("__CHANNEL__:")));
  EXPECT_FALSE(channel_id_of(json::Json("__CHANNEL__:1x")));
  EXPECT_FALSE(channel_id_of(json::Json(12)));
  // Too large for 64 bits, so it gives no id at all and does not wrap round to some other
  // channel's number.
  EXPECT_FALSE(channel_id_of(json::Json("__CHANNEL__:99999999999999999999999")));
}

TEST(BridgeTest, TheBridgeSourceIsEmbeddedAndThePreludeConfiguresIt) {
  EXPECT_NE(bridge_source().find("window.vornu"), std::string_view::npos);
  EXPECT_EQ(bridge_prelude("main", "ipc://localhost/", ""),
            "window.__VORNU_BRIDGE__={\"label\":\"main\",\"ipc\":\"ipc://localhost/\",\"events\":\"\"};\n");
  // The `window.vornu&&` guard makes the script do nothing in a page where the bridge is absent,
  // where it would otherwise throw.
  EXPECT_EQ(bridge_delivery_script(json::OrderedJson{{"event", "e"}}),
            "window.vornu&&window.vornu.__deliver({\"event\":\"e\"});");
}

}  // namespace
}  // namespace vornu::shell
