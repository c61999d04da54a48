#pragma once
// A service on a real headless shell with a settable clock, a settable foreground
// window and a temporary application-data folder.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "analytics/analytics_service.h"
#include "analytics/sender_settings.h"
#include "common/clock.h"
#include "platform/app_paths.h"
#include "platform/foreground_probe.h"
#include "shell/headless_shell.h"
#include "support/temp_dir.h"
#include "twins/platform_twins.h"

namespace vornu::analytics::testing_support {

// A sender build with a measurement id and the product's default origins.
inline SenderSettings test_sender_settings() {
  return make_sender_settings("G-TEST000001", "https://www.googletagmanager.com", "https://*.google-analytics.com",
                              "https://vornu.app/desktop");
}

class AnalyticsFixture : public ::testing::Test {
 public:
  void SetUp() override {
    clock_ = std::make_shared<ManualClock>();
    probe_ = std::make_shared<FakeForegroundProbe>();
    shell_ = std::make_unique<shell::HeadlessShell>();
    AnalyticsHost host;
    host.shell = shell_.get();
    host.app_version = "0.1.48";
    host.paths = make_fixed_app_paths(dir_.path() / "data");
    host.clock = clock_;
    host.foreground = probe_;
    host.sender = test_sender_settings();
    host_ = host;
    service_ = new_analytics_service(host);
  }

  void TearDown() override {
    if (started_) {
      shell_->exit(0);
      shell_->join();
    }
  }

  // Runs the shell's main loop on a thread of its own, so that posted work runs.
  void start_loop() {
    shell_->start();
    started_ = true;
  }

  // Waits until everything posted so far has run.
  void drain() {
    if (started_) {
      ASSERT_TRUE(shell_->call_on_main([] {}));
    }
  }

  std::shared_ptr<shell::Window> open_window(const std::string& label, bool visible = true) {
    shell::WindowOptions options;
    options.label = label;
    options.visible = visible;
    options.hide_on_close = label == "main";
    auto created = shell_->create_window(options);
    EXPECT_TRUE(created) << (created ? "" : created.error());
    return created ? *created : nullptr;
  }

  // Analytics on with a fixed epoch, as a first start would leave it.
  void switch_on(const std::string& epoch = std::string(32, 'A')) {
    auto guard = service_->state_lock.lock();
    service_->state.persisted.enabled = true;
    service_->state.persisted.epoch = epoch;
  }

  void sender_ready() {
    auto guard = service_->state_lock.lock();
    service_->state.sender_ready = true;
  }

  void sender_started_now() {
    auto guard = service_->state_lock.lock();
    service_->state.sender_started_at = clock_->monotonic();
    service_->state.sender_ready = false;
  }

  template <class F>
  auto with_state(F f) {
    auto guard = service_->state_lock.lock();
    EXPECT_TRUE(guard.has_value());
    return f(service_->state);
  }

  void break_state_lock() {
    auto guard = service_->state_lock.lock();
    guard->break_lock();
  }

  vornu::testing::TempDir dir_;
  std::shared_ptr<ManualClock> clock_;
  std::shared_ptr<FakeForegroundProbe> probe_;
  std::unique_ptr<shell::HeadlessShell> shell_;
  AnalyticsHost host_;  // what service_ was made with
  std::shared_ptr<AnalyticsService> service_;
  bool started_ = false;
};

}  // namespace vornu::analytics::testing_support
