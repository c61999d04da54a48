// The harness's HTTP door in a real browser: Debian's Chromium through playwright-core.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "child_process.h"
#include "common/json.h"
#include "support/temp_dir.h"

namespace vornu::harness {
namespace {

// The exit status is dropped and a pipe that cannot be opened gives an empty string, so the caller
// has to judge by the text alone.
std::string run_and_capture(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  pclose(pipe);
  return output;
}

TEST(HttpHarness, ThePageGetsTheBridgeAnswersCommandsAndReceivesOnlyItsEvents) {
  const std::filesystem::path playwright = std::filesystem::path(VORNU_SOURCE_DIR) / "frontend/node_modules/playwright-core";
  // The test command installs both; without them this test cannot run, so it fails.
  ASSERT_TRUE(std::filesystem::exists("/usr/bin/chromium") && std::filesystem::exists(playwright))
      << "needs /usr/bin/chromium and frontend/node_modules/playwright-core (cd frontend && npm ci)";
  vornu::testing::TempDir dir;
  testing::ChildProcess child({VORNU_HARNESS_PATH, "--data-dir", (dir / "data").string(), "--http", "0"},
                              {"HOME=" + dir.path().string(), "XDG_CONFIG_HOME=" + (dir / "config").string()});
  // Port 0 on the child's command line asks for any free port, and the real one comes in its
  // {"http":PORT} line. If the output ends without it, this stays 0 and the check after the loop
  // fails.
  int port = 0;
  while (auto line = child.read_line()) {
    auto parsed = json::parse(*line);
    ASSERT_TRUE(parsed) << *line;
    if (parsed->contains("http")) {
      port = (*parsed)["http"].get<int>();
      break;
    }
  }
  ASSERT_GT(port, 0);

  const std::string script = std::string(VORNU_SOURCE_DIR) + "/tests/harness/http_check.mjs";
  // Standard error is merged in, so that what node complains about shows up in the failure
  // messages.
  const std::string output = run_and_capture("HOME=" + dir.path().string() + " node '" + script +
                                             "' http://127.0.0.1:" + std::to_string(port) + " '" +
                                             playwright.string() + "' 2>&1");
  const auto last = output.rfind('{');
  ASSERT_NE(last, std::string::npos) << output;
  // Takes the text from the last line that begins with a brace, skipping warnings before it. For
  // "warn" followed by a newline and {"a":1}, the search finds the newline at 4 and the text
  // starts at 5; without such a newline it starts at 0.
  auto result = json::parse(output.substr(output.rfind("\n{") == std::string::npos ? 0 : output.rfind("\n{") + 1));
  ASSERT_TRUE(result) << output;
  const json::Json& r = *result;
  // The streamed part is evaluated only when the check fails, so "error" is looked up only when it
  // is there.
  ASSERT_FALSE(r.contains("error")) << r["error"].get<std::string>();
  EXPECT_TRUE(r["bridgeFirstInHead"].get<bool>());
  EXPECT_EQ(r["label"], "quick-add");
  EXPECT_EQ(json::write(r["proxyConfig"]), R"({"mode":"system","url":""})");
  EXPECT_EQ(r["aclRefusal"], "Command check_product_update not allowed by ACL");
  // One event for the main window and, below, none for the other one show that events are routed
  // by label and not broadcast.
  ASSERT_EQ(r["mainEvents"].size(), 1u) << json::write(r);
  EXPECT_EQ(json::write(r["mainEvents"][0]), R"({"event":"pelmarinth://tray-new-task","payload":null})");
  EXPECT_TRUE(r["quickEvents"].empty()) << json::write(r["quickEvents"]);
  EXPECT_EQ(r["channelEnded"], true);
  EXPECT_EQ(r["reloadKeepsChannels"], true);
  EXPECT_TRUE(r["cspViolations"].empty()) << json::write(r["cspViolations"]);
}

}  // namespace
}  // namespace vornu::harness
