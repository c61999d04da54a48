// The harness's stdio door, driven as a test drives it: requests and control lines in,
// answers, events, windows and the exit out.
#include <gtest/gtest.h>

#include <functional>

#include "child_process.h"
#include "common/json.h"
#include "support/temp_dir.h"

namespace vornu::harness {
namespace {

using vornu::testing::TempDir;

// Each test talks to a harness process of its own, started in SetUp with its data, config and
// share folders under one temporary directory. Requests carry an `id` that their answer repeats;
// control lines carry none and are matched by the shape of what they bring out. Reading only goes
// forward, so a test has to wait for lines in the order the harness prints them.
class StdioHarness : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test runs against a process that
  // did not start.
  void SetUp() override {
    // HOME and the XDG folders lie in the temporary directory, so what the harness writes by those
    // paths, such as the autostart entry checked further down, stays out of the real user's
    // folders.
    child = std::make_unique<testing::ChildProcess>(
        std::vector<std::string>{VORNU_HARNESS_PATH, "--data-dir", (dir / "data").string(), "--stdio"},
        std::vector<std::string>{"HOME=" + dir.path().string(), "XDG_CONFIG_HOME=" + (dir / "config").string(),
                                 "XDG_DATA_HOME=" + (dir / "share").string()});
    ASSERT_TRUE(child->running());
  }

  // Reads lines until one satisfies `match`; every line read is kept in `seen`.
  json::Json until(const std::function<bool(const json::Json&)>& match) {
    // Lines passed over on the way are consumed: a later wait does not find them again, though
    // they remain in `seen`.
    return testing::read_until(*child, seen, match);
  }
  // Events and window notices have no `id`, so its presence is checked before its value is
  // compared.
  json::Json answer(const std::string& id) {
    return until([&](const json::Json& j) { return j.contains("id") && j["id"] == id; });
  }
  // Sends without waiting, which lets a test put several requests under way before it reads the
  // first answer.
  void send(const json::Json& line) { child->write_line(json::write(line)); }

  // Declared before `child`, so it is destroyed after it: the process object goes first, while its
  // folders still exist.
  TempDir dir;
  std::unique_ptr<testing::ChildProcess> child;
  std::vector<json::Json> seen;
};

TEST_F(StdioHarness, CreatesATaskReadsItBackRefusesByAclAndPrintsTrayEvents) {
  // The window notice at start is the first line waited for; asking for `url` as well tells it
  // from other lines that name a window.
  auto created_window = until([](const json::Json& j) { return j.contains("window") && j.contains("url"); });
  EXPECT_EQ(created_window["window"], "main");

  send({{"id", "r1"}, {"window", "main"}, {"cmd", "sync_create_task"},
        {"args", {{"input", {{"task_list_id", "L1"}, {"title", "买牛奶"}}}}}});
  auto created = answer("r1");
  // Fatal, because the lines below read the task out of `ok`.
  ASSERT_TRUE(created.contains("ok")) << json::write(created);
  const std::string id = created["ok"]["id"].get<std::string>();
  // rfind with position 0 can match only at the very start, so this is a prefix test: "local-7"
  // gives 0, while "a-local-7" gives npos.
  EXPECT_EQ(id.rfind("local-", 0), 0u);
  EXPECT_EQ(created["ok"]["title"], "买牛奶");

  // The snapshot is asked for by another window than the one that created the task, so both must
  // see the same store.
  send({{"id", "r2"}, {"window", "quick-add"}, {"cmd", "sync_cached_snapshot"}, {"args", json::Json::object()}});
  auto snapshot = answer("r2");
  ASSERT_TRUE(snapshot.contains("ok")) << json::write(snapshot);
  ASSERT_EQ(snapshot["ok"]["tasks"].size(), 1u);
  EXPECT_EQ(snapshot["ok"]["tasks"][0]["id"], id);
  // One create has been sent, and it is the one change counted as pending.
  EXPECT_EQ(snapshot["ok"]["pending_count"], 1);

  send({{"id", "r3"}, {"window", "quick-add"}, {"cmd", "check_product_update"}, {"args", {{"startup", false}}}});
  EXPECT_EQ(answer("r3")["err"], "Command check_product_update not allowed by ACL");
  // This refusal has its own text and not the ACL's: the answer names the main window as the one
  // that may exit. The process goes on and answers r5.
  send({{"id", "r4"}, {"window", "quick-add"}, {"cmd", "exit_application"}});
  EXPECT_EQ(answer("r4")["err"], "只有主窗口可以关闭应用");
  send({{"id", "r5"}, {"window", "main"}, {"cmd", "Sync_cached_snapshot"}});
  // A case variant is no granted name, so the permission check refuses it first.
  EXPECT_EQ(answer("r5")["err"], "Command Sync_cached_snapshot not allowed by ACL");

  send({{"id", "r8"}, {"window", "quick-add"}, {"cmd", "analytics_status"}});
  auto analytics = answer("r8");
  ASSERT_TRUE(analytics.contains("ok")) << json::write(analytics);
  EXPECT_TRUE(analytics["ok"]["enabled"].is_boolean());
  // The same command that quick-add was just granted is refused to the sender's window, so the
  // permission depends on the window as well as on the name.
  send({{"id", "r9"}, {"window", "analytics-sender"}, {"cmd", "analytics_status"}});
  EXPECT_EQ(answer("r9")["err"], "Command analytics_status not allowed by ACL");

  // The main window goes to the tray; "Open home" brings it back and tells its page.
  send({{"id", "r6"}, {"window", "main"}, {"cmd", "hide_main_window_to_tray"}});
  EXPECT_TRUE(answer("r6")["ok"].is_null());
  // Asked only after r6 is answered, so the flags show the window as the hide left it. The default
  // in `value` lets lines without a `control` key pass by.
  send({{"control", "window-flags"}, {"window", "main"}});
  auto hidden = until([](const json::Json& j) { return j.value("control", "") == "window-flags"; });
  EXPECT_FALSE(hidden["flags"]["visible"].get<bool>());
  EXPECT_TRUE(hidden["flags"]["skip_taskbar"].get<bool>());

  send({{"control", "tray"}, {"item", "tray-new-task"}});
  auto new_task = until([](const json::Json& j) { return j.contains("event"); });
  // The whole line is compared as text, so an added key or a payload other than null fails here.
  EXPECT_EQ(json::write(new_task), R"({"event":"pelmarinth://tray-new-task","payload":null,"window":"main"})");
  send({{"control", "tray"}, {"item", "tray-open-home"}});
  auto open_home = until([](const json::Json& j) { return j.contains("event"); });
  EXPECT_EQ(open_home["event"], "pelmarinth://tray-open-home");
  EXPECT_EQ(open_home["window"], "main");
  send({{"control", "window-flags"}, {"window", "main"}});
  auto shown = until([](const json::Json& j) { return j.value("control", "") == "window-flags"; });
  EXPECT_TRUE(shown["flags"]["visible"].get<bool>());
  EXPECT_FALSE(shown["flags"]["skip_taskbar"].get<bool>());

  send({{"id", "r7"}, {"window", "main"}, {"cmd", "exit_application"}});
  EXPECT_TRUE(answer("r7")["ok"].is_null());
  // The exit line is awaited after the answer to r7; the other way round, the answer would already
  // have been read past.
  EXPECT_EQ(until([](const json::Json& j) { return j.contains("exit"); })["exit"], 0);
  // The status of the process itself must agree with the code in its exit line.
  EXPECT_EQ(child->wait(), 0);
}

TEST_F(StdioHarness, WindowsChannelsShortcutsAndTheCloseRule) {
  // Takes the start-up window notice off the stream before the test creates a window.
  until([](const json::Json& j) { return j.contains("window"); });
  send({{"id", "w"}, {"window", "main"}, {"cmd", "plugin:window|create"},
        {"args", {{"options", {{"label", "quick-add"}, {"url", "/quick-add"}, {"visible", true}}}}}});
  // The notice of the new window is read before the answer to "w", the order in which the two are
  // expected to come.
  auto created = until([](const json::Json& j) { return j.contains("url") && j["window"] == "quick-add"; });
  EXPECT_EQ(created["url"], "/quick-add");
  EXPECT_TRUE(answer("w")["ok"].is_null());

  // The number after `__CHANNEL__:` is the channel's id: with 4 registered here, the key press
  // below comes out on channel 4, at index 0 as its first message.
  send({{"id", "k"}, {"window", "quick-add"}, {"cmd", "plugin:global-shortcut|register"},
        {"args", {{"shortcuts", {"Alt+Space"}}, {"handler", "__CHANNEL__:4"}}}});
  EXPECT_TRUE(answer("k")["ok"].is_null());
  send({{"control", "shortcut"}, {"accelerator", "Alt+Space"}});
  auto pressed = until([](const json::Json& j) { return j.contains("channel"); });
  EXPECT_EQ(json::write(pressed),
            R"({"channel":4,"index":0,"message":{"id":0,"shortcut":"Alt+Space","state":"Pressed"}})");

  // A close request on main hides it to the tray and tells its page; the app runs on.
  send({{"control", "close"}, {"window", "main"}});
  auto close_requested = until([](const json::Json& j) { return j.contains("event"); });
  EXPECT_EQ(close_requested["event"], "shell:close-requested");
  EXPECT_EQ(close_requested["window"], "main");
  // Main is hidden at this point, so the toggle has to make it visible, which the flags then
  // confirm.
  send({{"id", "t"}, {"window", "quick-add"}, {"cmd", "toggle_main_window"}});
  EXPECT_TRUE(answer("t")["ok"].is_null());
  send({{"control", "window-flags"}, {"window", "main"}});
  EXPECT_TRUE(until([](const json::Json& j) { return j.value("control", "") == "window-flags"; })["flags"]["visible"]
                  .get<bool>());

  send({{"id", "a"}, {"window", "quick-add"}, {"cmd", "plugin:autostart|enable"}});
  EXPECT_TRUE(answer("a")["ok"].is_null());
  // The entry is looked for under the `config` folder that SetUp passed as XDG_CONFIG_HOME.
  EXPECT_TRUE(std::filesystem::exists(dir / "config" / "autostart" / "Vornu.desktop"));

  // A code other than 0 shows that the argument reaches both the exit line and the process status,
  // since a plain exit gives 0.
  send({{"id", "x"}, {"window", "main"}, {"cmd", "plugin:process|exit"}, {"args", {{"code", 3}}}});
  EXPECT_EQ(until([](const json::Json& j) { return j.contains("exit"); })["exit"], 3);
  EXPECT_EQ(child->wait(), 3);
}

}  // namespace
}  // namespace vornu::harness

namespace vornu::harness {
namespace {

// Edits sent back to back commit in the order sent: the later title wins, and an edit
// followed at once by a delete is applied before the delete.
TEST_F(StdioHarness, MutationsSentBackToBackCommitInOrder) {
  until([](const json::Json& j) { return j.contains("window"); });
  // The requests in this test name no window and are still expected to be answered.
  send({{"id", "c"}, {"cmd", "sync_create_task"}, {"args", {{"input", {{"task_list_id", "L"}, {"title", "0"}}}}}});
  const std::string id = answer("c")["ok"]["id"].get<std::string>();
  for (int round = 1; round <= 5; ++round) {
    for (int i = 1; i <= 4; ++i) {
      // Gives 11 to 14 in round 1 and 51 to 54 in round 5, so a title never repeats and also makes
      // a unique request id such as "u11".
      const std::string title = std::to_string(round * 10 + i);
      send({{"id", "u" + title}, {"cmd", "sync_update_task"},
            {"args", {{"input", {{"task_list_id", "L"}, {"task_id", id}, {"title", title}}}}}});
    }
    // The answers are read only after all four edits are sent, and in the order sent; an answer
    // that came out of turn would be read past and then missed.
    for (int i = 1; i <= 4; ++i) {
      auto updated = answer("u" + std::to_string(round * 10 + i));
      EXPECT_TRUE(updated.contains("ok")) << json::write(updated);
    }
    // The id "s" can serve in every round because its answer is read before the next round sends
    // it again.
    send({{"id", "s"}, {"cmd", "sync_cached_snapshot"}});
    auto snapshot = answer("s");
    ASSERT_EQ(snapshot["ok"]["tasks"].size(), 1u);
    // The fourth edit must have won: 14 after round 1, 24 after round 2.
    EXPECT_EQ(snapshot["ok"]["tasks"][0]["title"], std::to_string(round * 10 + 4));
  }
  send({{"id", "last"}, {"cmd", "sync_update_task"},
        {"args", {{"input", {{"task_list_id", "L"}, {"task_id", id}, {"title", "final"}}}}}});
  // The delete goes out before the edit is answered. Its arguments are camelCase and stand
  // directly in `args`, while create and update take snake_case names inside `input`.
  send({{"id", "del"}, {"cmd", "sync_delete_task"}, {"args", {{"taskListId", "L"}, {"taskId", id}}}});
  auto last = answer("last");
  EXPECT_TRUE(last.contains("ok")) << json::write(last);
  auto deleted = answer("del");
  EXPECT_TRUE(deleted.contains("ok")) << json::write(deleted);
}

}  // namespace
}  // namespace vornu::harness
