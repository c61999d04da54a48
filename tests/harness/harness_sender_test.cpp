// The analytics sender in the harness, built with a measurement id: the session
// thread makes it once, and its page's titles bring the launch report.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "child_process.h"
#include "common/json.h"
#include "support/temp_dir.h"

namespace vornu::harness {
namespace {

using vornu::testing::TempDir;

class SenderHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    child = std::make_unique<testing::ChildProcess>(
        std::vector<std::string>{VORNU_HARNESS_PATH, "--data-dir", (dir / "data").string(), "--stdio",
                                 "--analytics-measurement-id", "G-HARNESS001"},
        std::vector<std::string>{"HOME=" + dir.path().string(), "XDG_CONFIG_HOME=" + (dir / "config").string(),
                                 "XDG_DATA_HOME=" + (dir / "share").string()});
    ASSERT_TRUE(child->running());
  }

  json::Json until(const std::function<bool(const json::Json&)>& match) {
    while (auto line = child->read_line()) {
      auto parsed = json::parse(*line);
      if (!parsed) continue;
      seen.push_back(*parsed);
      if (match(*parsed)) return *parsed;
    }
    ADD_FAILURE() << "no matching line came";
    return nullptr;
  }
  void send(const json::Json& line) { child->write_line(json::write(line)); }

  // The names of the events delivered to the sender so far.
  std::vector<std::string> delivered() {
    static int n = 0;
    const std::string id = "s" + std::to_string(++n);
    send({{"control", "scripts"}, {"window", "analytics-sender"}, {"id", id}});
    auto answer = until([&](const json::Json& j) { return j.value("control", "") == "scripts" && j["id"] == id; });
    std::vector<std::string> names;
    for (const auto& script : answer["scripts"]) {
      const std::string text = script.get<std::string>();
      const auto at = text.find("{\"name\":\"");
      if (at != std::string::npos) names.push_back(text.substr(at + 9, text.find('"', at + 9) - at - 9));
    }
    return names;
  }

  TempDir dir;
  std::unique_ptr<testing::ChildProcess> child;
  std::vector<json::Json> seen;
};

TEST_F(SenderHarness, TheSenderIsMadeOnceAndItsReadyTitleBringsTheLaunchEvents) {
  auto sender = until([](const json::Json& j) { return j.value("window", "") == "analytics-sender"; });
  EXPECT_EQ(sender["url"], "vrnmetrics://localhost/index.html");

  send({{"control", "title"}, {"window", "analytics-sender"}, {"title", "vrn-isolation-ok"}});
  send({{"control", "title"}, {"window", "analytics-sender"}, {"title", "vrn-ready"}});
  // Titles and deliveries are posted: ask again until the loop has run them.
  std::vector<std::string> names;
  for (int i = 0; i < 500 && names.size() < 3; ++i) {
    names = delivered();
    if (names.size() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"vrn_first_seen", "vrn_app_launch", "vrn_version_observed"}));

  send({{"id", "x"}, {"window", "main"}, {"cmd", "exit_application"}});
  EXPECT_EQ(until([](const json::Json& j) { return j.contains("exit"); })["exit"], 0);
  EXPECT_EQ(child->wait(), 0);
  int senders = 0;
  for (const auto& line : seen) senders += line.value("window", "") == "analytics-sender" && line.contains("url");
  EXPECT_EQ(senders, 1);
  // The profile lies in its own folder, never beside or inside the cache database's name.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    if (entry.path().filename() == "google_tasks_cache.sqlite3") {
      EXPECT_FALSE(entry.is_directory()) << entry.path();
    }
  }
}

}  // namespace
}  // namespace vornu::harness
