// After a whole run against the stand-in Google (sign-in, a change reaching Google,
// the status reads, sign-out), under the umask many desktops use: every file the
// run left is the user's own, and no secret the stand-in issued, nor the client
// secret, appears in the data folder (cache, queue, log, analytics state), in
// standard error or in any answer or event sent to the page.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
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

namespace fs = std::filesystem;

constexpr const char* kClientSecret = "test-secret-7f3b";
// Google's refresh tokens begin "1//0": slashes that JSON may escape.
constexpr const char* kRefreshToken = "1//0g-refresh-from-sign-in";

// `text` escaped for JSON `depth` times, slashes included.
std::string escaped(std::string text, int depth) {
  for (int i = 0; i < depth; ++i) {
    std::string out;
    for (char c : text) {
      if (c == '\\' || c == '"' || c == '/') out.push_back('\\');
      out.push_back(c);
    }
    text = std::move(out);
  }
  return text;
}

// The shapes in which Google's error texts have been seen to quote a secret: five
// levels of escaping, the \u0022 and \u003d escapes of Java front ends, escaped
// slashes, single quotes, no quotes, upper-case keys, Bearer with a tab or two blanks.
std::string quoted_in_every_shape(const std::string& access, const std::string& refresh) {
  const std::string q5 = std::string(31, '\\') + "\"";
  return q5 + "access_token" + q5 + ":" + q5 + access + q5 + " \\u0022access_token\\u0022:\\u0022" + access +
         "\\u0022 refresh_token\\u003d" + refresh + "\\u0026x \\\"refresh_token\\\": \\\"" + escaped(refresh, 2) +
         "\\\" 'access_token': '" + access + "' access_token: " + access + " REFRESH_TOKEN=" + refresh +
         " Bearer\t" + access + " Bearer  " + access;
}

TEST(HarnessSecrets, ARunLeavesPrivateFilesAndNoSecretAnywhere) {
  vornu::testing::TempDir dir;
  vornu::testing::FakeGoogleServer server;
  vornu::testing::FakeGoogleOAuth oauth{server};
  vornu::testing::FakeTasksApi tasks{server};
  tasks.add_list("L1", "Inbox");
  oauth.set_refresh_token(kRefreshToken);
  const fs::path data = dir / "data";
  const fs::path errors = dir / "stderr.txt";

  const mode_t old_mask = ::umask(022);
  std::vector<std::string> transcript;  // every line the page would receive
  {
    // Standard error goes to a file through a shell that then becomes the harness.
    testing::ChildProcess child(
        {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>\"$VORNU_TEST_STDERR\"", VORNU_HARNESS_PATH, "--data-dir", data.string(),
         "--google-base", server.base_url(), "--stdio"},
        {"HOME=" + dir.path().string(), "XDG_CONFIG_HOME=" + (dir / "config").string(),
         "GOOGLE_TASKS_CLIENT_ID=test-client.apps.googleusercontent.com",
         std::string("GOOGLE_TASKS_CLIENT_SECRET=") + kClientSecret, "VORNU_TEST_STDERR=" + errors.string(),
         "http_proxy=", "https_proxy=", "no_proxy=127.0.0.1"});
    ::umask(old_mask);
    ASSERT_TRUE(child.running());
    auto until = [&](const std::function<bool(const json::Json&)>& match) {
      while (auto line = child.read_line()) {
        transcript.push_back(*line);
        auto parsed = json::parse(*line);
        if (parsed && match(*parsed)) return *parsed;
      }
      ADD_FAILURE() << "no matching line came";
      return json::Json(nullptr);
    };
    auto call = [&](const std::string& id, const std::string& cmd, json::Json args = json::Json::object()) {
      child.write_line(json::write(json::Json{{"id", id}, {"window", "main"}, {"cmd", cmd}, {"args", args}}));
      return until([&](const json::Json& j) { return j.contains("id") && j["id"] == id; });
    };

    child.write_line(json::write(json::Json{{"id", "login"}, {"window", "main"}, {"cmd", "google_oauth_login"}, {"args", json::Json::object()}}));
    const auto open = until([](const json::Json& j) { return j.contains("open"); });
    RecordingOpener opener;
    vornu::testing::FakeBrowser browser(opener);
    ASSERT_TRUE(opener.open_url(open["open"].get<std::string>()));
    const auto login = until([](const json::Json& j) { return j.contains("id") && j["id"] == "login"; });
    ASSERT_TRUE(login.contains("ok")) << json::write(login);

    ASSERT_TRUE(call("c", "sync_create_task", {{"input", {{"task_list_id", "L1"}, {"title", "Buy milk"}}}}).contains("ok"));
    EXPECT_EQ(call("sync", "sync_google_now", {{"trigger", "manual"}})["ok"]["status"], "ok");
    // Google's error text quoting the token inside a JSON string, escaped quotes and
    // all: the pass's message, the queue's last error and the log carry it redacted.
    const auto issued = oauth.issued_access_tokens();
    ASSERT_FALSE(issued.empty());
    tasks.failures().add([](const httplib::Request& r) { return r.method == "POST"; }, 400,
                         R"({"error":{"code":400,"message":"rejected {\"access_token\": \")" + issued.back() +
                             R"(\", \"token_type\": \"Bearer\"}"}})");
    ASSERT_TRUE(call("c2", "sync_create_task", {{"input", {{"task_list_id", "L1"}, {"title", "Refused"}}}}).contains("ok"));
    EXPECT_EQ(call("sync2", "sync_google_now", {{"trigger", "manual"}})["ok"]["status"], "error");
    // The same in every shape Google has been seen to quote a secret in, as the
    // message of a JSON body and as a body that is no JSON at all.
    const std::string shapes = quoted_in_every_shape(oauth.issued_access_tokens().back(), kRefreshToken);
    tasks.failures().add([](const httplib::Request& r) { return r.method == "POST"; }, 400,
                         json::write(json::Json{{"error", {{"code", 400}, {"message", shapes}}}}));
    ASSERT_TRUE(call("c3", "sync_create_task", {{"input", {{"task_list_id", "L1"}, {"title", "Shapes"}}}}).contains("ok"));
    EXPECT_TRUE(call("sync3", "sync_google_now", {{"trigger", "manual"}}).contains("ok"));
    tasks.failures().add([](const httplib::Request& r) { return r.method == "POST"; }, 400, shapes);
    ASSERT_TRUE(call("c4", "sync_create_task", {{"input", {{"task_list_id", "L1"}, {"title", "No JSON"}}}}).contains("ok"));
    EXPECT_TRUE(call("sync4", "sync_google_now", {{"trigger", "manual"}}).contains("ok"));
    for (const char* read : {"google_auth_status", "sync_queue_status", "sync_cached_snapshot", "google_task_lists"}) {
      EXPECT_TRUE(call(read, read).contains("ok")) << read;
    }
    EXPECT_TRUE(call("out", "google_sign_out").contains("ok"));
    child.close_stdin();
    while (auto line = child.read_line(std::chrono::seconds(5))) transcript.push_back(*line);
    EXPECT_EQ(child.wait(), 0);
  }

  // The refresh token's tail: in it, escaped at any depth or not.
  std::vector<std::string> secrets = {kClientSecret, "0g-refresh-from-sign-in"};
  for (const auto& token : oauth.issued_access_tokens()) secrets.push_back(token);
  for (const auto& exchange : oauth.exchanges()) {
    for (const auto& [name, value] : exchange.form) {
      if (name == "code" || name == "code_verifier") secrets.push_back(value);
    }
  }
  ASSERT_GE(secrets.size(), 5u) << "the sign-in issued no token, code or verifier";

  std::vector<std::pair<std::string, std::string>> places;  // (where, bytes)
  std::string page;
  for (const auto& line : transcript) page += line + "\n";
  places.emplace_back("the lines sent to the page", page);
  places.emplace_back("standard error", vornu::testing::read_file(errors));
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(data)) {
    struct stat st {};
    ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
    if (entry.is_directory()) {
      EXPECT_EQ(st.st_mode & 0777, 0700u) << entry.path();
      continue;
    }
    ++files;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << entry.path();
    places.emplace_back(entry.path().string(), vornu::testing::read_file(entry.path()));
  }
  struct stat top {};
  ASSERT_EQ(::stat(data.c_str(), &top), 0);
  EXPECT_EQ(top.st_mode & 0777, 0700u);
  EXPECT_GE(files, 2u) << "the run left no cache or log to check";

  for (const auto& secret : secrets) {
    for (const auto& [where, bytes] : places) {
      EXPECT_EQ(bytes.find(secret), std::string::npos) << "\"" << secret << "\" appears in " << where;
    }
  }
}

}  // namespace
}  // namespace vornu::harness
