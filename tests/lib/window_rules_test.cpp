/*
 * Checks the rules that show, hide and toggle the window labelled "main", and the callbacks that
 * apply them. Each test sets window flags and optional failures on a RecordingShell, makes one or
 * more calls, then compares the request log, the returned status and the flags left behind. The
 * direct operations stop at the first failure and return its text, whereas the window event and
 * second-instance callbacks drop errors. Order matters throughout, because requests made before a
 * failure keep their effect.
 */
#include "lib/window_rules.h"

#include <gtest/gtest.h>

#include "lib/shell_commands.h"
#include "shell_fakes.h"

namespace vornu::lib {
namespace {

using testing::RecordingShell;
using Log = std::vector<std::string>;

// The tests give this text to requests that change a window and the next one to queries that wait
// for an answer, so a returned status also shows which kind failed.
const std::string kSendFailed = "runtime error: failed to send message to the webview";
const std::string kReceiveFailed = "runtime error: failed to receive message from webview";

TEST(ShowMainWindow, IssuesFourRequestsInOrderAndStopsAtTheFirstFailure) {
  struct Case {
    const char* failing;  // nullptr: none fails
    Log expected;
  };
  // A request is logged even when it fails, so each list ends with the failing one. The set_focus
  // case therefore has the same log as the case without failures, and only the status tells them
  // apart.
  const Case cases[] = {
      {nullptr, {"main.skip_taskbar(false)", "main.unminimize", "main.show", "main.set_focus"}},
      {"skip_taskbar(false)", {"main.skip_taskbar(false)"}},
      {"unminimize", {"main.skip_taskbar(false)", "main.unminimize"}},
      {"show", {"main.skip_taskbar(false)", "main.unminimize", "main.show"}},
      {"set_focus", {"main.skip_taskbar(false)", "main.unminimize", "main.show", "main.set_focus"}},
  };
  for (const auto& c : cases) {
    RecordingShell shell;
    auto main = shell.add_window("main");
    // A second window is present so that a request sent to the wrong one would appear in the log.
    shell.add_window("quick-add");
    main->skip_taskbar = true;
    if (c.failing) main->failures[c.failing] = kSendFailed;
    const auto result = show_main_window(shell);
    EXPECT_EQ(shell.log, c.expected) << (c.failing ? c.failing : "none");
    if (c.failing) {
      EXPECT_EQ(result, Status(fail(kSendFailed)));
    } else {
      EXPECT_TRUE(result);
    }
  }
}

// Nothing is undone after a failure: the taskbar request came before show, so its effect remains
// while the window is still hidden.
TEST(ShowMainWindow, StepsDoneBeforeAFailureStay) {
  RecordingShell shell;
  auto main = shell.add_window("main");
  main->skip_taskbar = true;
  main->visible = false;
  main->failures["show"] = kSendFailed;
  EXPECT_FALSE(show_main_window(shell));
  EXPECT_FALSE(main->skip_taskbar);  // the taskbar button came back
  EXPECT_FALSE(main->visible);
}

TEST(HideMainWindowToTray, RemovesTheTaskbarButtonThenHidesAndStopsAtTheFirstFailure) {
  {
    RecordingShell shell;
    auto main = shell.add_window("main");
    ASSERT_TRUE(hide_main_window_to_tray(shell));
    EXPECT_EQ(shell.log, (Log{"main.skip_taskbar(true)", "main.hide"}));
    // Hiding a hidden window repeats both requests and succeeds.
    ASSERT_TRUE(hide_main_window_to_tray(shell));
    // Two requests from each of the two calls; the second call does not skip them because the
    // window is already hidden.
    EXPECT_EQ(shell.log.size(), 4u);
    EXPECT_FALSE(main->visible);
  }
  {
    RecordingShell shell;
    auto main = shell.add_window("main");
    // The taskbar button goes first, so when that fails the window is still on screen and is not
    // lost to the user.
    main->failures["skip_taskbar(true)"] = kSendFailed;
    EXPECT_EQ(hide_main_window_to_tray(shell), Status(fail(kSendFailed)));
    EXPECT_EQ(shell.log, (Log{"main.skip_taskbar(true)"}));
    EXPECT_TRUE(main->visible);  // not hidden
  }
}

TEST(MainWindowRules, WithoutAMainWindowAnswerNotFoundAndTouchNothing) {
  RecordingShell shell;
  shell.add_window("Main");  // another label: case matters
  shell.add_window("quick-add");
  EXPECT_EQ(show_main_window(shell), Status(fail("未找到 main 窗口")));
  EXPECT_EQ(hide_main_window_to_tray(shell), Status(fail("未找到 main 窗口")));
  EXPECT_EQ(toggle_main_window(shell), Status(fail("未找到 main 窗口")));
  on_second_instance(shell, {"--x"}, "/");
  // Also covers the two windows with other labels: no request may reach them in place of main.
  EXPECT_TRUE(shell.log.empty());
}

TEST(HandleMainWindowEvent, OnlyAMinimisedMainGoesToTheTrayOnResize) {
  struct Case {
    const char* label;
    shell::WindowEventKind kind;
    bool minimized;
    Log expected;
  };
  using K = shell::WindowEventKind;
  // An empty log means that not even is_minimized was asked. Label and event kind are thus checked
  // before the query, and "mainx" shows that the label is compared whole, not as a prefix.
  const Case cases[] = {
      {"main", K::Resized, true, {"main.is_minimized", "main.skip_taskbar(true)", "main.hide"}},
      {"main", K::Resized, false, {"main.is_minimized"}},  // restore, maximise, resize by hand
      {"quick-add", K::Resized, true, {}},
      {"mainx", K::Resized, true, {}},
      {"main", K::CloseRequested, true, {}},
      {"main", K::Moved, true, {}},
      {"main", K::Focused, true, {}},
      {"main", K::Destroyed, true, {}},
  };
  for (const auto& c : cases) {
    RecordingShell shell;
    auto window = shell.add_window(c.label);
    window->minimized = c.minimized;
    handle_main_window_event(*window, shell::WindowEvent{c.kind});
    EXPECT_EQ(shell.log, c.expected) << c.label << " " << static_cast<int>(c.kind);
  }
}

// Differs from hide_main_window_to_tray, which stops when the taskbar request fails: here hide is
// still sent, so a minimised window leaves the screen either way.
TEST(HandleMainWindowEvent, DropsFailuresButStillHidesAfterAFailedTaskbarRequest) {
  {
    RecordingShell shell;
    auto main = shell.add_window("main");
    main->minimized = true;
    main->failures["skip_taskbar(true)"] = kSendFailed;
    handle_main_window_event(*main, shell::WindowEvent{shell::WindowEventKind::Resized});
    EXPECT_EQ(shell.log, (Log{"main.is_minimized", "main.skip_taskbar(true)", "main.hide"}));
    EXPECT_FALSE(main->visible);
  }
  {
    RecordingShell shell;
    auto main = shell.add_window("main");
    main->minimized = true;
    // The window really is minimised, but a query that fails gives no answer to act on, so nothing
    // is hidden.
    main->failures["is_minimized"] = kReceiveFailed;
    handle_main_window_event(*main, shell::WindowEvent{shell::WindowEventKind::Resized});
    EXPECT_EQ(shell.log, (Log{"main.is_minimized"}));
  }
}

TEST(OnSecondInstance, ShowsMainAndIgnoresTheLaunchArguments) {
  RecordingShell shell;
  auto main = shell.add_window("main");
  main->visible = false;
  main->minimized = true;
  on_second_instance(shell, {"/tmp/file.txt", "https://example.com", "--flag"}, "/somewhere");
  EXPECT_EQ(shell.log, (Log{"main.skip_taskbar(false)", "main.unminimize", "main.show", "main.set_focus"}));
  EXPECT_TRUE(main->visible);
  EXPECT_FALSE(main->minimized);
  // A failure is dropped.
  main->failures["show"] = kSendFailed;
  // There is no status to check; the call only has to return normally with show failing.
  on_second_instance(shell, {}, "");
}

TEST(ToggleMainWindow, HidesOnlyAShownUnminimisedWindow) {
  struct Case {
    bool visible;
    bool minimized;
    const char* operation;  // first request made after the two queries
  };
  // A minimised window may still report itself visible, so visibility alone cannot decide. With
  // visible and minimised both true the toggle must bring the window back, not hide it.
  const Case cases[] = {
      {false, false, "main.skip_taskbar(false)"},
      {false, true, "main.skip_taskbar(false)"},
      {true, true, "main.skip_taskbar(false)"},
      {true, false, "main.skip_taskbar(true)"},
  };
  for (const auto& c : cases) {
    RecordingShell shell;
    auto main = shell.add_window("main");
    main->visible = c.visible;
    main->minimized = c.minimized;
    ASSERT_TRUE(toggle_main_window(shell));
    // Guards the three index reads below. The third entry reveals the direction:
    // skip_taskbar(false) opens the show sequence, skip_taskbar(true) the hide sequence.
    ASSERT_GE(shell.log.size(), 3u);
    EXPECT_EQ(shell.log[0], "main.is_visible");
    EXPECT_EQ(shell.log[1], "main.is_minimized");
    EXPECT_EQ(shell.log[2], c.operation) << c.visible << c.minimized;
  }
}

TEST(ToggleMainWindow, AFailedQueryAnswersItsTextAndChangesNothing) {
  for (const char* query : {"is_visible", "is_minimized"}) {
    RecordingShell shell;
    auto main = shell.add_window("main");
    main->failures[query] = kReceiveFailed;
    EXPECT_EQ(toggle_main_window(shell), Status(fail(kReceiveFailed)));
    // The failed query is the last entry, so no request followed it.
    EXPECT_EQ(shell.log.back(), std::string("main.") + query);
    EXPECT_TRUE(main->visible);
  }
  // A failed request of the chosen operation is answered too.
  RecordingShell shell;
  auto main = shell.add_window("main");
  // A new window starts visible and not minimised, so toggling chooses to hide and reaches this
  // failure.
  main->failures["hide"] = kSendFailed;
  EXPECT_EQ(toggle_main_window(shell), Status(fail(kSendFailed)));
}

}  // namespace
}  // namespace vornu::lib
