// VORNU_TEST_TIME_SCALE: a number in (0, 1] reaches the served page, first in its
// head and before the application's script, as globalThis.vornuTestTimeScale; any
// other value, or none, leaves the page as the product serves it.
#include <gtest/gtest.h>

#include <httplib.h>

#include <chrono>
#include <string>

#include "child_process.h"
#include "common/json.h"
#include "support/temp_dir.h"

namespace vornu::harness {
namespace {

std::string served_page(const std::string& scale) {
  vornu::testing::TempDir dir;
  std::vector<std::string> env = {"HOME=" + dir.path().string(), "XDG_CONFIG_HOME=" + (dir / "config").string()};
  if (!scale.empty()) env.push_back("VORNU_TEST_TIME_SCALE=" + scale);
  testing::ChildProcess child({VORNU_HARNESS_PATH, "--data-dir", (dir / "data").string(), "--http", "0"}, env);
  int port = 0;
  while (auto line = child.read_line()) {
    auto parsed = json::parse(*line);
    if (parsed && parsed->contains("http")) {
      port = (*parsed)["http"].get<int>();
      break;
    }
  }
  if (port <= 0) return "no port";
  httplib::Client client("127.0.0.1", port);
  // The harness's first answer comes once its start is done: under a sanitizer on a
  // busy machine that is seconds, past the client's five-second default.
  client.set_connection_timeout(std::chrono::seconds(60));
  client.set_read_timeout(std::chrono::seconds(60));
  auto answer = client.Get("/");
  return answer && answer->status == 200 ? answer->body : "no page";
}

TEST(HarnessTimeScale, ReachesThePageBeforeItsScriptOnlyWhenItIsAFactorOfAtMostOne) {
  const std::string marker = "globalThis.vornuTestTimeScale=";
  struct Case {
    const char* given;
    const char* written;  // nullptr: no line in the page
  };
  const Case cases[] = {{"0.05", "0.05"}, {"0.5", "0.5"}, {"", nullptr},    {"1", nullptr},
                        {"2", nullptr},   {"0", nullptr},  {"-0.1", nullptr}, {"fast", nullptr}, {"0.05x", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("VORNU_TEST_TIME_SCALE=") + c.given);
    const std::string page = served_page(c.given);
    ASSERT_NE(page.find("<script"), std::string::npos) << page.substr(0, 200);
    const auto at = page.find(marker);
    if (c.written == nullptr) {
      EXPECT_EQ(at, std::string::npos);
      continue;
    }
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(page.compare(at + marker.size(), std::string(c.written).size() + 1, std::string(c.written) + ";"), 0)
        << page.substr(at, 60);
    // Before the bridge and before any other script of the page.
    EXPECT_LT(at, page.find("<script", page.find("<script") + 1));
    EXPECT_EQ(page.rfind("<script", at), page.find("<script"));
  }
}

}  // namespace
}  // namespace vornu::harness
