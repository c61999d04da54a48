/*
 * Exercises the tray code against RecordingShell, which logs requests as text and can be told to
 * fail a step by name. The path runs from a language stored in a temporary cache database, through
 * build_tray, which creates the menu items, registers them as TrayMenuItems and then adds the
 * icon, to the menu and icon handlers and the later relabel. The registered items link these
 * parts: relabelling finds them in the shell's state, so before a build it has nothing to change.
 * Exact log comparisons fix the order of the requests as well as their content.
 */
#include "lib/tray.h"

#include <gtest/gtest.h>

#include "common/runtime.h"
#include "platform/app_paths.h"
#include "shell_fakes.h"
#include "support/temp_dir.h"
#include "sync_engine/app_settings.h"
#include "sync_engine/cache_database.h"
#include "sync_engine/ports.h"

namespace vornu::lib {
namespace {

using testing::RecordingShell;
using Log = std::vector<std::string>;

// Four bytes for each pixel give 32 * 32 * 4 = 4096 bytes, and the non-zero fill lets the icon
// comparison tell these pixels from a blank buffer.
shell::Icon test_icon() { return shell::Icon{32, 32, std::string(32 * 32 * 4, '\x7f')}; }

// The paths are set in the constructor, before a test can open the database, so the settings stay
// inside the temporary folder. dir is declared first and therefore destroyed last, after app and
// shell.
class TrayTest : public ::testing::Test {
 protected:
  TrayTest() {
    app.paths = make_fixed_app_paths(dir.path());
    shell.set_icon(test_icon());
  }
  // An ASSERT in this helper leaves only the helper, not the calling test; the failure is still
  // recorded.
  void store_language(std::optional<std::string> value) {
    auto db = sync_engine::open_cache_database(app);
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(sync_engine::store_app_setting(*db, sync_engine::app_clock(app), "pelmarinthLanguage", value));
  }
  // Without registered items the result is an empty vector, so a comparison with three texts fails
  // cleanly instead of following a null handle.
  std::vector<std::string> texts() {
    auto items = shell.state<TrayMenuItems>();
    if (!items) return {};
    return {items->new_task->text(), items->open_home->text(), items->quit->text()};
  }

  vornu::testing::TempDir dir;
  AppHandle app;
  RecordingShell shell;
};

TEST_F(TrayTest, BuildsItemsMenuRegistrationAndIconInOrder) {
  ASSERT_TRUE(build_tray(shell, app));
  EXPECT_EQ(shell.log, (Log{"menu_item(tray-new-task,New task,enabled)", "menu_item(tray-open-home,Open home,enabled)",
                            "menu_item(tray-quit,Quit,enabled)", "separator", "menu", "tray"}));
  ASSERT_TRUE(shell.tray);
  EXPECT_EQ(shell.tray->id, "main-tray");
  EXPECT_EQ(shell.tray->tooltip, "Vornu");
  EXPECT_FALSE(shell.tray->menu_on_left_click);
  EXPECT_EQ(shell.tray->icon.rgba, test_icon().rgba);
  const auto items = shell.tray->menu->items();
  // Must stop the test on a mismatch, because the lines below index items 0 to 3. The separator
  // counts as an item, which puts Quit at index 3.
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0]->id(), "tray-new-task");
  EXPECT_EQ(items[1]->id(), "tray-open-home");
  EXPECT_TRUE(items[2]->is_separator());
  EXPECT_EQ(items[3]->id(), "tray-quit");
  // The registered handles are the items in the menu.
  auto registered = shell.state<TrayMenuItems>();
  ASSERT_TRUE(registered);
  EXPECT_EQ(registered->new_task, items[0]);
  EXPECT_EQ(registered->open_home, items[1]);
  EXPECT_EQ(registered->quit, items[3]);
}

TEST_F(TrayTest, MenuTextsFollowTheStoredLanguage) {
  struct Case {
    std::optional<std::string> stored;
    std::vector<std::string> expected;
  };
  const std::vector<std::string> english{"New task", "Open home", "Quit"};
  const std::vector<std::string> chinese{"新增任务", "进入主页", "关闭应用"};
  // Only the exact text "zh" selects Chinese: "ZH" and "fr" fall back to English, as does having
  // no stored value. "en" comes straight after "zh", so a language left over from the case before
  // would show up.
  const Case cases[] = {{std::nullopt, english}, {"zh", chinese}, {"en", english}, {"ZH", english}, {"fr", english}};
  for (const auto& c : cases) {
    // Registered items belong to a shell, so each case gets its own. The database is shared
    // through app, and store_language has to replace the previous case's value before the build.
    RecordingShell fresh;
    fresh.set_icon(test_icon());
    store_language(c.stored);
    ASSERT_TRUE(build_tray(fresh, app));
    auto items = fresh.state<TrayMenuItems>();
    ASSERT_TRUE(items);
    EXPECT_EQ((std::vector<std::string>{items->new_task->text(), items->open_home->text(), items->quit->text()}),
              c.expected)
        << c.stored.value_or("none");
  }
}

TEST_F(TrayTest, NoDefaultIconBuildsNothing) {
  // Takes back the icon set by the fixture. A missing icon is not an error: the build succeeds
  // without making even the menu items.
  shell.set_icon(std::nullopt);
  ASSERT_TRUE(build_tray(shell, app));
  EXPECT_TRUE(shell.log.empty());
  EXPECT_FALSE(shell.state<TrayMenuItems>());
  EXPECT_TRUE(apply_tray_menu_language(shell, "zh"));  // nothing to relabel
}

TEST_F(TrayTest, FailuresAreReturnedAndTheItemsAreRegisteredBeforeTheIcon) {
  // The icon is the last step, so its failure leaves the items already registered.
  shell.failures["tray"] = "tray icon failed";
  EXPECT_EQ(build_tray(shell, app), Status(fail("tray icon failed")));
  EXPECT_TRUE(shell.state<TrayMenuItems>());

  // These steps come before registration, so a failure in one leaves no state behind. A failure
  // key holds just the item's id, while the log line also carries its text and enabled flag.
  for (const char* step : {"menu_item(tray-open-home)", "separator", "menu"}) {
    RecordingShell fresh;
    fresh.set_icon(test_icon());
    fresh.failures[step] = "menu failed";
    EXPECT_EQ(build_tray(fresh, app), Status(fail("menu failed"))) << step;
    EXPECT_FALSE(fresh.state<TrayMenuItems>()) << step;
    // rfind with position 0 matches only at the start of the line. "menu_item(tray-..." therefore
    // does not count as a tray request, although it contains the word.
    EXPECT_EQ(fresh.log.back().rfind("tray", 0), std::string::npos) << step;
  }
}

TEST_F(TrayTest, MenuEvents) {
  auto main = shell.add_window("main");
  main->visible = false;
  main->skip_taskbar = true;

  handle_tray_menu_event(shell, "tray-new-task");
  EXPECT_EQ(shell.log, (Log{"emit(main,pelmarinth://tray-new-task)"}));
  EXPECT_FALSE(main->visible);  // only the event
  ASSERT_EQ(shell.messages["main"].size(), 1u);
  EXPECT_TRUE(shell.messages["main"][0]["payload"].is_null());

  shell.log.clear();
  handle_tray_menu_event(shell, "tray-open-home");
  EXPECT_EQ(shell.log, (Log{"main.skip_taskbar(false)", "main.unminimize", "main.show", "main.set_focus",
                            "emit(main,pelmarinth://tray-open-home)"}));
  EXPECT_TRUE(main->visible);

  // The event is sent even when showing failed.
  shell.log.clear();
  // Showing stops at unminimize, so the last log line can only be the event if the handler goes on
  // after the failure.
  main->failures["unminimize"] = "runtime error: failed to send message to the webview";
  handle_tray_menu_event(shell, "tray-open-home");
  EXPECT_EQ(shell.log.back(), "emit(main,pelmarinth://tray-open-home)");

  shell.log.clear();
  // Ids must match exactly: a prefix, another letter case, an empty id and a trailing space all do
  // nothing.
  for (const char* id : {"tray-open", "Tray-quit", "", "tray-quit "}) handle_tray_menu_event(shell, id);
  EXPECT_TRUE(shell.log.empty());

  handle_tray_menu_event(shell, "tray-quit");
  EXPECT_EQ(shell.exit_codes, std::vector<int>{0});
  EXPECT_EQ(shell.log, (Log{"exit(0)"}));
}

// Both halves fail here: there is no window to show, and emit is set to fail. The handler must
// swallow both errors and must not ask the shell to exit.
TEST_F(TrayTest, OpenHomeWithoutAMainWindowStillDropsEverything) {
  shell.failures["emit"] = "emit failed";
  handle_tray_menu_event(shell, "tray-open-home");
  handle_tray_menu_event(shell, "tray-new-task");
  EXPECT_TRUE(shell.exit_codes.empty());
}

TEST_F(TrayTest, IconClicksShowMainOnlyForALeftReleaseOrALeftDoubleClick) {
  using shell::ButtonState;
  using shell::MouseButton;
  using shell::TrayIconEventKind;
  struct Case {
    shell::TrayIconEvent event;
    bool shows;
  };
  const Case cases[] = {
      {{TrayIconEventKind::Click, MouseButton::Left, ButtonState::Up}, true},
      {{TrayIconEventKind::DoubleClick, MouseButton::Left, ButtonState::Up}, true},
      {{TrayIconEventKind::Click, MouseButton::Left, ButtonState::Down}, false},
      {{TrayIconEventKind::Click, MouseButton::Right, ButtonState::Up}, false},
      {{TrayIconEventKind::Click, MouseButton::Right, ButtonState::Down}, false},
      {{TrayIconEventKind::DoubleClick, MouseButton::Right, ButtonState::Up}, false},
      {{TrayIconEventKind::Click, MouseButton::Middle, ButtonState::Up}, false},
      {{TrayIconEventKind::DoubleClick, MouseButton::Middle, ButtonState::Up}, false},
      {{TrayIconEventKind::Enter, MouseButton::Left, ButtonState::Up}, false},
      {{TrayIconEventKind::Move, MouseButton::Left, ButtonState::Up}, false},
      {{TrayIconEventKind::Leave, MouseButton::Left, ButtonState::Up}, false},
  };
  for (const auto& c : cases) {
    RecordingShell fresh;
    fresh.add_window("main");
    handle_tray_icon_event(fresh, c.event);
    EXPECT_EQ(!fresh.log.empty(), c.shows) << static_cast<int>(c.event.kind) << static_cast<int>(c.event.button);
    // set_focus is the last of the four show requests, so finding it at the end means the sequence
    // ran through.
    if (c.shows) EXPECT_EQ(fresh.log.back(), "main.set_focus");
  }
}

TEST_F(TrayTest, TheBuiltTrayRoutesItsHandlers) {
  shell.add_window("main");
  ASSERT_TRUE(build_tray(shell, app));
  // Drops the build's own requests, so front() and back() below belong to the two handlers.
  shell.log.clear();
  shell.tray->on_menu_event(shell, "tray-new-task");
  shell.tray->on_icon_event(shell, {shell::TrayIconEventKind::DoubleClick, shell::MouseButton::Left});
  EXPECT_EQ(shell.log.front(), "emit(main,pelmarinth://tray-new-task)");
  EXPECT_EQ(shell.log.back(), "main.set_focus");
}

TEST_F(TrayTest, RelabelFromTheBlockingPoolRunsOnTheMainThreadAndStopsAtTheFirstFailure) {
  ASSERT_TRUE(build_tray(shell, app));
  // From here the loop has to run: the relabel starts on a pool thread and its text changes must
  // be carried over to the main thread.
  shell.start_loop();
  auto port = make_shell_tray_port(shell);

  // Two results are nested: the outer one tells whether the blocking job ran, the inner one is the
  // relabel's own status.
  auto relabel = app.runtime->run_blocking([&] { return port->apply_tray_menu_language(app, "zh"); });
  ASSERT_TRUE(relabel);
  ASSERT_TRUE(*relabel);
  EXPECT_EQ(texts(), (std::vector<std::string>{"新增任务", "进入主页", "关闭应用"}));
  for (const auto& id : {"tray-new-task", "tray-open-home", "tray-quit"}) {
    // Comparing the whole set of threads proves that no text was set from the pool thread, not
    // merely that the main thread took part.
    EXPECT_EQ(shell.items[id]->set_text_threads, std::set<std::thread::id>{shell.main_thread()}) << id;
  }

  shell.items["tray-open-home"]->failure = "cannot set the text";
  relabel = app.runtime->run_blocking([&] { return port->apply_tray_menu_language(app, "en"); });
  ASSERT_TRUE(relabel);
  EXPECT_EQ(*relabel, Status(fail("cannot set the text")));
  // The first item is already English, the second failed and the third was never reached. Earlier
  // changes are not rolled back, so a failed relabel can leave the menu in two languages.
  EXPECT_EQ(texts(), (std::vector<std::string>{"New task", "进入主页", "关闭应用"}));

  // Once the loop no longer takes work, the relabel answers the shell's text.
  shell.items["tray-open-home"]->failure.reset();
  shell.stop_accepting();
  relabel = app.runtime->run_blocking([&] { return port->apply_tray_menu_language(app, "en"); });
  ASSERT_TRUE(relabel);
  EXPECT_EQ(*relabel, Status(fail("runtime error: failed to send message to the webview")));
}

TEST_F(TrayTest, RelabelBeforeTheBuildSucceedsAndChangesNothing) {
  EXPECT_TRUE(apply_tray_menu_language(shell, "zh"));
  EXPECT_TRUE(shell.log.empty());
}

}  // namespace
}  // namespace vornu::lib
