// Making the hidden sender: when one is due, what it is built with, and what a
// refused build, a second call or a broken lock leave behind.
#include <gtest/gtest.h>

#include <mutex>

#include "analytics/sender_window.h"
#include "analytics_fixture.h"
#include "common/window_labels.h"

namespace vornu::analytics {
namespace {

using testing_support::AnalyticsFixture;

// Records the options of each window the shell creates, so a test can count builds and check what
// a build asked for. mutex_ guards created_, which the observer fills and the tests read.
class SenderWindowTest : public AnalyticsFixture {
 protected:
  void SetUp() override {
    AnalyticsFixture::SetUp();
    shell::HeadlessShell::Observers observers;
    observers.window_created = [this](const shell::WindowOptions& options) {
      std::lock_guard lock(mutex_);
      created_.push_back(options);
    };
    // Set before the loop starts, so no window made on the running loop escapes the record.
    shell_->set_observers(observers);
    start_loop();
  }

  // Returns a copy taken under the lock, so a test can go through the list without holding mutex_.
  std::vector<shell::WindowOptions> created() {
    std::lock_guard lock(mutex_);
    return created_;
  }
  bool sender_exists() const { return shell_->window(std::string(kAnalyticsSenderWindowLabel)) != nullptr; }
  // Empty as long as no build was begun. A refused build leaves it set, so a value here does not
  // prove that a window exists.
  std::optional<Instant> started_at() {
    return with_state([](AnalyticsState& s) { return s.sender_started_at; });
  }

  std::mutex mutex_;
  std::vector<shell::WindowOptions> created_;
};

TEST_F(SenderWindowTest, WithAnalyticsOnTheSenderIsBuiltHiddenIsolatedAndInTheEpochsProfile) {
  switch_on(std::string(32, 'E'));
  // Moves the clock off the instant of switching on, so the later check of started_at() can only
  // pass with the instant of the build.
  clock_->advance(std::chrono::seconds(5));
  ASSERT_TRUE(ensure_analytics_sender(*service_));
  ASSERT_TRUE(sender_exists());
  ASSERT_EQ(created().size(), 1u);
  const shell::WindowOptions o = created()[0];
  EXPECT_EQ(o.label, "analytics-sender");
  EXPECT_EQ(o.url, "vrnmetrics://localhost/index.html");
  EXPECT_EQ(o.title, "Vornu Analytics");
  EXPECT_EQ(o.width, 1);
  EXPECT_EQ(o.height, 1);
  EXPECT_FALSE(o.visible);
  EXPECT_FALSE(o.focus);
  EXPECT_TRUE(o.skip_taskbar);
  EXPECT_FALSE(o.ipc);
  EXPECT_FALSE(o.drag_and_drop);
  EXPECT_TRUE(o.own_context);
  EXPECT_FALSE(o.hide_on_close);
  // The epoch itself is the last folder name, so the profile path changes whenever the epoch does.
  EXPECT_EQ(o.data_directory, dir_.path() / "data" / "analytics-profiles" / std::string(32, 'E'));
  // Stops the test if a handler is missing, because two of them are called next.
  ASSERT_TRUE(o.navigation_filter && o.new_window_handler && o.on_title_changed);
  EXPECT_TRUE(o.navigation_filter("vrnmetrics://localhost/index.html"));
  EXPECT_FALSE(o.navigation_filter("https://www.googletagmanager.com/"));
  // Even the sender's own page, which the navigation filter lets through, may not open in a new
  // window.
  EXPECT_FALSE(o.new_window_handler("vrnmetrics://localhost/index.html"));
  EXPECT_EQ(started_at(), clock_->monotonic());
  // A built window is not yet a ready one: the build sets the start instant but leaves this flag
  // alone.
  EXPECT_FALSE(with_state([](AnalyticsState& s) { return s.sender_ready; }));

  // A second call finds it and changes nothing, not even the start instant.
  const auto first_start = started_at();
  // With the clock now 3 s past the first start, a second call that wrote the instant again would
  // show up as a difference.
  clock_->advance(std::chrono::seconds(3));
  EXPECT_TRUE(ensure_analytics_sender(*service_));
  EXPECT_EQ(created().size(), 1u);
  EXPECT_EQ(started_at(), first_start);
}

TEST_F(SenderWindowTest, OffFailedOrWithoutAMeasurementIdNothingIsBuiltAndTheCallSucceeds) {
  EXPECT_TRUE(ensure_analytics_sender(*service_));  // off
  switch_on();
  // A sender marked as failed is not built again even with analytics on, and the call still
  // reports success.
  with_state([](AnalyticsState& s) { s.sender_failed = true; });
  EXPECT_TRUE(ensure_analytics_sender(*service_));
  with_state([](AnalyticsState& s) { s.sender_failed = false; });

  AnalyticsHost no_id = host_;
  no_id.sender.measurement_id.clear();
  auto unbuilt = new_analytics_service(no_id);
  {
    // Enabled and given an epoch, this service lacks only its measurement id, so that alone must
    // hold the build back. The inner block releases the guard before ensure_analytics_sender,
    // which needs the same lock.
    auto guard = unbuilt->state_lock.lock();
    unbuilt->state.persisted.enabled = true;
    unbuilt->state.persisted.epoch = std::string(32, 'A');
  }
  EXPECT_TRUE(ensure_analytics_sender(*unbuilt));
  EXPECT_TRUE(created().empty());
  EXPECT_EQ(started_at(), std::nullopt);
  auto guard = unbuilt->state_lock.lock();
  EXPECT_EQ(unbuilt->state.sender_started_at, std::nullopt);
}

TEST_F(SenderWindowTest, ARefusedBuildIsReportedLeavesNoWindowAndTheNextCallBuilds) {
  switch_on();
  shell_->refuse("analytics-sender", "create");
  EXPECT_EQ(ensure_analytics_sender(*service_), Status(fail("Could not initialize analytics sender")));
  EXPECT_FALSE(sender_exists());
  // A refusal must not set this flag, since a set flag makes later calls succeed without building,
  // and the retry below would then make no window.
  EXPECT_FALSE(with_state([](AnalyticsState& s) { return s.sender_failed; }));
  // The instant is kept although no window came of it, and it does not stop the next call from
  // building.
  EXPECT_TRUE(started_at().has_value());

  shell_->allow("analytics-sender", "create");
  EXPECT_TRUE(ensure_analytics_sender(*service_));
  EXPECT_TRUE(sender_exists());
}

TEST_F(SenderWindowTest, ABrokenLockAnswersAnalyticsUnavailable) {
  switch_on();
  break_state_lock();
  EXPECT_EQ(ensure_analytics_sender(*service_), Status(fail("Analytics unavailable")));
  EXPECT_FALSE(sender_exists());
}

TEST_F(SenderWindowTest, EachEpochGetsItsOwnProfileFolder) {
  switch_on(std::string(32, 'a'));
  ASSERT_TRUE(ensure_analytics_sender(*service_));
  // The old window has to be gone before the second call, because a call that finds a sender
  // changes nothing and the new epoch would get no window.
  ASSERT_TRUE(shell_->window("analytics-sender")->destroy());
  drain();
  switch_on(std::string(32, 'b'));
  ASSERT_TRUE(ensure_analytics_sender(*service_));
  const auto made = created();
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0].data_directory.filename(), std::string(32, 'a'));
  EXPECT_EQ(made[1].data_directory.filename(), std::string(32, 'b'));
  EXPECT_EQ(made[0].data_directory.parent_path(), made[1].data_directory.parent_path());
}

}  // namespace
}  // namespace vornu::analytics
