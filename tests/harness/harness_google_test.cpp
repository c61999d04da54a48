// The harness against the stand-in Google: the sign-in runs off the main thread and is
// played through the {"open":…} line, the Google commands reach Google directly, and a
// task made offline reaches Google with a synchronisation pass.
#include <gtest/gtest.h>

#include <functional>

#include "child_process.h"
#include "common/json.h"
#include "fakes/fake_google_oauth.h"
#include "fakes/fake_google_server.h"
#include "fakes/fake_google_tasks_api.h"
#include "support/temp_dir.h"
#include "twins/platform_twins.h"

namespace vornu::harness {
namespace {

// Runs the harness as a child process against fakes living in this process. Commands go out as
// JSON lines with an id, and answers are picked from the output by that id, so answers may be
// interleaved with other lines.
class GoogleHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    tasks.add_list("L1", "Inbox");
    // HOME and the configuration folder lie in the temporary directory, so the user's own settings
    // stay out of the test. The child inherits the rest of the environment, and the proxy entries
    // override what it may hold, since a proxy would stand between the child and the local fake.
    child = std::make_unique<testing::ChildProcess>(
        std::vector<std::string>{VORNU_HARNESS_PATH, "--data-dir", (dir / "data").string(), "--google-base",
                                 server.base_url(), "--stdio"},
        std::vector<std::string>{"HOME=" + dir.path().string(), "XDG_CONFIG_HOME=" + (dir / "config").string(),
                                 "GOOGLE_TASKS_CLIENT_ID=test-client.apps.googleusercontent.com",
                                 "GOOGLE_TASKS_CLIENT_SECRET=test-secret", "http_proxy=", "https_proxy=",
                                 "no_proxy=127.0.0.1"});
    // This shows only that the fork worked. If the program cannot be started, the child exits with
    // 127 and the first wait for a line fails instead.
    ASSERT_TRUE(child->running());
  }

  // Each line is consumed once: those that do not match move to `others` and are not searched
  // again, so answers must be awaited in the order they arrive. Lines that are not JSON are
  // skipped. The wait ends with a failure and null when the output ends or no line comes within
  // read_line's default of 60 seconds.
  json::Json until(const std::function<bool(const json::Json&)>& match) {
    while (auto line = child->read_line()) {
      auto parsed = json::parse(*line);
      if (!parsed) continue;
      if (match(*parsed)) return *parsed;
      others.push_back(*parsed);
    }
    ADD_FAILURE() << "no matching line came";
    return nullptr;
  }
  json::Json answer(const std::string& id) {
    return until([&](const json::Json& j) { return j.contains("id") && j["id"] == id; });
  }
  void send(const std::string& id, const std::string& cmd, json::Json args = json::Json::object()) {
    child->write_line(json::write(json::Json{{"id", id}, {"window", "main"}, {"cmd", cmd}, {"args", args}}));
  }

  vornu::testing::TempDir dir;
  vornu::testing::FakeGoogleServer server;
  vornu::testing::FakeGoogleOAuth oauth{server};
  vornu::testing::FakeTasksApi tasks{server};
  // Declared after the fakes and the folder so that it is destroyed before them; the process is
  // gone before its server and files are.
  std::unique_ptr<testing::ChildProcess> child;
  std::vector<json::Json> others;
};

TEST_F(GoogleHarness, SignInOffTheMainThreadThenGoogleCommandsAndASyncPass) {
  send("s0", "google_auth_status");
  auto status = answer("s0");
  ASSERT_TRUE(status.contains("ok")) << json::write(status);
  EXPECT_TRUE(status["ok"]["configured"].get<bool>());
  EXPECT_FALSE(status["ok"]["signed_in"].get<bool>());

  send("login", "google_oauth_login", {{"entryPoint", "settings"}});
  // The login's answer is not awaited here, because it comes only after the address has been
  // opened; waiting for it now would run into the time-out.
  auto open = until([](const json::Json& j) { return j.contains("open"); });
  const std::string url = open["open"].get<std::string>();
  EXPECT_EQ(url.rfind(server.base_url() + "/o/oauth2/v2/auth?", 0), 0u) << url;

  // While the sign-in waits for the browser, other commands are answered.
  send("p", "google_proxy_config");
  auto proxy = answer("p");
  EXPECT_EQ(json::write(proxy), R"({"id":"p","ok":{"mode":"system","url":""}})");

  RecordingOpener opener;
  vornu::testing::FakeBrowser browser(opener);
  // The child only printed the address. Opening it here plays the user's browser and lets the
  // pending login finish.
  ASSERT_TRUE(opener.open_url(url));
  auto login = answer("login");
  ASSERT_TRUE(login.contains("ok")) << json::write(login);
  EXPECT_TRUE(login["ok"]["signed_in"].get<bool>());
  EXPECT_EQ(login["ok"]["user_email"], "user@example.com");

  send("lists", "google_task_lists");
  EXPECT_EQ(json::write(answer("lists")["ok"]), R"([{"id":"L1","title":"Inbox"}])");

  // Forgetting the earlier requests makes the emptiness check below speak of the faulty command
  // alone.
  server.clear_requests();
  send("d", "google_delete_task");
  EXPECT_EQ(answer("d")["err"],
            "invalid args `taskListId` for command `google_delete_task`: command google_delete_task missing required "
            "key taskListId");
  EXPECT_TRUE(server.requests().empty()) << "nothing reaches Google after an argument error";

  send("c", "sync_create_task", {{"input", {{"task_list_id", "L1"}, {"title", "Buy milk"}}}});
  ASSERT_TRUE(answer("c").contains("ok"));
  send("sync", "sync_google_now", {{"trigger", "manual"}});
  auto pass = answer("sync");
  ASSERT_TRUE(pass.contains("ok")) << json::write(pass);
  EXPECT_EQ(pass["ok"]["status"], "ok") << json::write(pass);
  auto on_google = tasks.tasks("L1");
  // Exactly one task means that the pass neither lost the new task nor sent it twice.
  ASSERT_EQ(on_google.size(), 1u);
  EXPECT_EQ(on_google[0]["title"], "Buy milk");

  send("out", "google_sign_out");
  EXPECT_FALSE(answer("out")["ok"]["signed_in"].get<bool>());
}

}  // namespace
}  // namespace vornu::harness
