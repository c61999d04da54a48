/*
 * Runs the whole application start, mainly on the HeadlessShell, from configuration to the exit
 * code. One test runs the loop on a second thread and acts as the user from the test's thread,
 * using wait_for_tray as the sign that the setup hook is through. The death tests run the start in
 * a child process and check the code and the stderr text with which it ends.
 */
#include "lib/startup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "google_tasks/token_cache.h"
#include "lib/tray.h"
#include "platform/app_paths.h"
#include "platform/autostart_registry.h"
#include "shell/headless_shell.h"
#include "shell_fakes.h"
#include "support/temp_dir.h"

namespace vornu::lib {
namespace {

using namespace std::chrono_literals;

// The temporary folder is declared first, since the redirected configuration folder lies inside
// it.
class StartupTest : public ::testing::Test {
 protected:
  StartupTest() : config_home_("XDG_CONFIG_HOME", (dir_ / "config").string()) {}

  // Builds a fresh handle and analytics service at each call. The host keeps a plain pointer to
  // the shell, so the shell has to outlive the options.
  StartupOptions options(shell::Shell& shell) {
    StartupOptions options;
    options.app = std::make_shared<AppHandle>();
    options.app->paths = make_fixed_app_paths(dir_ / "data");
    options.app->autostart = make_xdg_autostart_registry();
    analytics::AnalyticsHost host;
    host.shell = &shell;
    host.paths = options.app->paths;
    options.analytics = analytics_startup(analytics::new_analytics_service(host));
    options.analytics.start_session = nullptr;  // no session thread outlives the shell
    return options;
  }

  // Waits (without a deadline that decides the test) until the hook has built the tray.
  static bool wait_for_tray(shell::HeadlessShell& shell) {
    // Polls up to 2000 times at 5 ms, about ten seconds, and then answers with what it finds.
    for (int i = 0; i < 2000 && !shell.state<TrayMenuItems>(); ++i) std::this_thread::sleep_for(5ms);
    return shell.state<TrayMenuItems>() != nullptr;
  }

  vornu::testing::TempDir dir_;
  vornu::testing::ScopedEnv config_home_;
};

TEST_F(StartupTest, RunsOnTheHeadlessShellUntilTheTrayQuits) {
  shell::HeadlessShell shell;
  int code = -1;
  // The options are made on the loop's thread too. code is written there and read after the join,
  // so it needs no lock.
  std::thread loop([&] { code = run_application(shell, options(shell)); });
  ASSERT_TRUE(wait_for_tray(shell));

  // The main window of the configuration.
  auto main = shell.window("main");
  ASSERT_TRUE(main);
  auto flags = main->flags();
  ASSERT_TRUE(flags);
  EXPECT_EQ(flags->title, "Vornu");
  EXPECT_EQ(flags->width, 1440);
  EXPECT_EQ(flags->height, 900);
  EXPECT_TRUE(flags->visible);

  // Managed state: no access token is cached right after start.
  auto google = shell.state<google_tasks::GoogleTasksState>();
  ASSERT_TRUE(google);
  {
    // The guard has a block of its own, so the state is unlocked again before the application goes
    // on.
    auto guard = google->mutex.lock();
    ASSERT_TRUE(guard);
    EXPECT_FALSE(google->cache.access_token);
    EXPECT_FALSE(google->cache.expires_at);
  }
  EXPECT_TRUE(shell.state<analytics::AnalyticsService>());
  EXPECT_TRUE(shell.state<shell::AutostartManager>());
  EXPECT_TRUE(shell.state<shell::GlobalShortcuts>());
  EXPECT_TRUE(shell.fetch_scheme("analytics-sender", "vrnmetrics://localhost/"));

  // The autostart plugin's entry is "Vornu" with no arguments.
  ASSERT_TRUE(shell.state<shell::AutostartManager>()->enable());
  const std::string entry = vornu::testing::read_file(dir_ / "config" / "autostart" / "Vornu.desktop");
  const auto exe = current_executable_path();
  ASSERT_TRUE(exe);
  // The newline right after the closing quote is what proves that no arguments follow the path.
  EXPECT_NE(entry.find("\nExec=\"" + exe->string() + "\"\n"), std::string::npos) << entry;

  // Closing main hides it; a second launch, arguments and all, only brings it back.
  shell.user_close("main");
  shell.second_launch({"--open", "/etc/passwd", "https://example.com"}, "/tmp");
  // The hide and the second launch take effect on the loop's thread, so the window is polled until
  // it is both visible and focused, again for about ten seconds at most.
  for (int i = 0; i < 2000; ++i) {
    auto now = main->flags();
    if (now && now->visible && now->focused) break;
    std::this_thread::sleep_for(5ms);
  }
  flags = main->flags();
  ASSERT_TRUE(flags);
  EXPECT_TRUE(flags->visible);
  EXPECT_FALSE(flags->skip_taskbar);
  // The path and the address given to the second launch opened no further window.
  EXPECT_EQ(shell.window_labels(), std::vector<std::string>{"main"});

  shell.click_tray_item("tray-quit");
  loop.join();
  EXPECT_EQ(code, 0);
}

using StartupDeathTest = StartupTest;

TEST_F(StartupDeathTest, TheContextThreadsFailuresEndTheProcessWith101) {
  // The threadsafe style starts the test binary anew for the child instead of going on from a
  // fork, which matters because the application starts threads. The fixture is therefore
  // constructed again in the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        shell::HeadlessShell shell;
        auto opts = options(shell);
        opts.build_context = [] {
          // The pattern is anchored at both ends, so this message has to be the whole of stderr.
          return Result<app_context::EmbeddedContext>(fail("unable to create thread with 8MiB stack: no memory"));
        };
        run(shell, opts);
      },
      ::testing::ExitedWithCode(101), "^unable to create thread with 8MiB stack: no memory\n$");
  EXPECT_EXIT(
      {
        shell::HeadlessShell shell;
        auto opts = options(shell);
        opts.build_context = [] {
          // This failure is followed by a second line about the generated context, unlike the one
          // above.
          return Result<app_context::EmbeddedContext>(fail("creating the embedded context panicked: boom"));
        };
        run(shell, opts);
      },
      ::testing::ExitedWithCode(101), "panicked: boom\nfailed to create the generated context\n");
}

TEST_F(StartupDeathTest, AShellThatCannotBuildEndsWith101AndTheStartMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        testing::RecordingShell shell;
        shell.build_failure = "plugin single-instance failed";
        run(shell, options(shell));
      },
      ::testing::ExitedWithCode(101), "应用启动失败：plugin single-instance failed");
}

TEST_F(StartupDeathTest, AFailedSetupHookEndsWith101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        shell::HeadlessShell shell;
        // A tray that exists already makes the hook's tray build fail.
        (void)shell.build_tray(shell::TrayOptions{});
        run(shell, options(shell));
      },
      ::testing::ExitedWithCode(101), "Failed to setup app: a tray icon with id `main-tray` already exists");
}

// run ends the process itself, so a join after it would not be reached; the quitting thread is
// detached beforehand.
TEST_F(StartupDeathTest, TheTrayQuitEndsTheProcessWithZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        shell::HeadlessShell shell;
        std::thread quitter([&] {
          // The click waits for the tray, because the item does not exist before the hook has
          // built it.
          if (wait_for_tray(shell)) shell.click_tray_item("tray-quit");
        });
        quitter.detach();
        run(shell, options(shell));
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vornu::lib
