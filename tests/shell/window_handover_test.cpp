// A window's requests from a thread other than the main one: handed over in order,
// counted as done once handed over, and a destroyed window forgotten by its label at
// once, while the posted work still holds it.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "shell/headless_shell.h"

namespace vornu::shell {
namespace {

class WindowHandoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(shell.build(ShellConfig{}));
    shell.start();
  }
  void TearDown() override {
    release();
    shell.exit(0);
    shell.join();
  }

  std::shared_ptr<Window> make(const std::string& label) {
    WindowOptions options;
    options.label = label;
    options.visible = false;
    auto made = shell.create_window(options);
    EXPECT_TRUE(made) << (made ? "" : made.error());
    return made ? *made : nullptr;
  }
  // Runs `job` on a thread of its own and waits for it.
  template <class F>
  void from_worker(F job) {
    std::thread(job).join();
  }
  // Holds the main loop until release().
  void hold() {
    held = true;
    ASSERT_TRUE(shell.post([this] { gate.get_future().wait(); }));
  }
  void release() {
    if (held) gate.set_value();
    held = false;
  }
  void drain() { ASSERT_TRUE(shell.call_on_main([] {})); }

  HeadlessShell shell;
  std::promise<void> gate;
  bool held = false;
};

TEST_F(WindowHandoverTest, StopClearAndDestroyRunInTheOrderAsked) {
  make("analytics-sender");
  hold();
  from_worker([this] {
    auto sender = shell.window("analytics-sender");
    sender->evaluate_script("stop()");
    EXPECT_TRUE(sender->clear_browsing_data());
    EXPECT_TRUE(sender->destroy());
    // Asked after the destruction: dropped, and it must not run on a freed window
    // once the last handle here is gone.
    sender->evaluate_script("late()");
  });
  release();
  drain();
  EXPECT_EQ(shell.requests("analytics-sender"), (std::vector<std::string>{"evaluate", "clear", "destroy"}));
  EXPECT_EQ(shell.evaluated_scripts("analytics-sender"), std::vector<std::string>{"stop()"});
}

TEST_F(WindowHandoverTest, ADestroyedWindowIsForgottenAtOnceAndItsLabelMayBeUsedAgain) {
  std::vector<std::string> destroyed;
  HeadlessShell::Observers observers;
  observers.window_destroyed = [&](const std::string& label) { destroyed.push_back(label); };
  shell.set_observers(observers);
  make("analytics-sender");
  hold();
  from_worker([this] {
    // The registry held the only handle: the posted destruction keeps the window.
    EXPECT_TRUE(shell.window("analytics-sender")->destroy());
    EXPECT_EQ(shell.window("analytics-sender"), nullptr);
  });
  // A new window of that label, made while the old one's destruction still waits.
  auto made = std::async(std::launch::async, [this] { return make("analytics-sender"); });
  release();
  auto replacement = made.get();
  drain();
  ASSERT_NE(replacement, nullptr);
  EXPECT_EQ(shell.window("analytics-sender"), replacement);
  EXPECT_EQ(destroyed, std::vector<std::string>{"analytics-sender"});
  replacement->evaluate_script("hello()");
  drain();
  EXPECT_EQ(shell.requests("analytics-sender"), (std::vector<std::string>{"destroy", "evaluate"}));
}

TEST_F(WindowHandoverTest, ARefusedRequestFailsAndARefusedDestructionLeavesTheWindowFound) {
  auto window = make("analytics-sender");
  shell.refuse("analytics-sender", "clear");
  shell.refuse("analytics-sender", "destroy");
  from_worker([&] {
    EXPECT_EQ(window->clear_browsing_data().error(), send_failed_text());
    EXPECT_EQ(window->destroy().error(), send_failed_text());
  });
  drain();
  EXPECT_EQ(shell.window("analytics-sender"), window);
  EXPECT_TRUE(shell.requests("analytics-sender").empty());
}

}  // namespace
}  // namespace vornu::shell
