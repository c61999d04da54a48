// The data folder between processes: the real harness, started as a child process on
// a folder of its own against the stand-in Google. Two processes on one folder must not
// both send its queue, and a clean exit must leave the whole cache in the main file.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/sqlite.h"
#include "fakes/fake_google_oauth.h"
#include "fakes/fake_google_server.h"
#include "fakes/fake_google_tasks_api.h"
#include "harness/child_process.h"
#include "support/temp_dir.h"
#include "sync_engine/sync_commands.h"

namespace vornu::reliability {
namespace {

namespace fs = std::filesystem;
using harness::testing::ChildProcess;

constexpr const char* kRefreshToken = "folder-refresh-token-31b7";
constexpr const char* kList = "L1";

// One harness process on `data`, driven over its standard input and output.
class Process {
 public:
  Process(const fs::path& home, const fs::path& data, const std::string& google_base) {
    // Each process finds the sign-in the way an older version left it: a file that its
    // first token load moves into its (in-memory) credential store.
    vornu::testing::write_file(data / "google_auth_state.json",
                               std::string(R"({"refresh_token":")") + kRefreshToken + "\"}");
    child_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>>\"$VORNU_TEST_STDERR\"", VORNU_HARNESS_PATH,
                                 "--data-dir", data.string(), "--google-base", google_base, "--stdio"},
        std::vector<std::string>{"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                                 "GOOGLE_TASKS_CLIENT_ID=folder.apps.googleusercontent.com",
                                 "GOOGLE_TASKS_CLIENT_SECRET=folder-client-secret",
                                 "VORNU_TEST_STDERR=" + (home / "stderr.txt").string(), "http_proxy=", "https_proxy=",
                                 "no_proxy=127.0.0.1"});
  }

  void send(const std::string& id, const std::string& cmd, json::Json args) {
    child_->write_line(json::write(json::Json{{"id", id}, {"window", "main"}, {"cmd", cmd}, {"args", std::move(args)}}));
  }
  // The "ok" value of the answer with this id; nothing (and a failure) for an error.
  std::optional<json::Json> answer(const std::string& id) {
    while (auto line = child_->read_line(std::chrono::seconds(60))) {
      auto parsed = json::parse(*line);
      if (!parsed || !parsed->contains("id") || (*parsed)["id"] != id) continue;
      EXPECT_TRUE(parsed->contains("ok")) << *line;
      if (!parsed->contains("ok")) return std::nullopt;
      return (*parsed)["ok"];
    }
    ADD_FAILURE() << id << " was never answered";
    return std::nullopt;
  }
  std::optional<json::Json> call(const std::string& cmd, json::Json args = json::Json::object()) {
    const std::string id = "q" + std::to_string(next_id_++);
    send(id, cmd, std::move(args));
    return answer(id);
  }
  // Closes its input, as a user quits, and waits for a clean end.
  void quit() {
    child_->close_stdin();
    while (child_->read_line(std::chrono::seconds(10))) {
    }
    EXPECT_EQ(child_->wait(), 0);
  }

 private:
  std::unique_ptr<ChildProcess> child_;
  int next_id_ = 0;
};

class DataFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    google.add_valid_refresh_token(kRefreshToken);
    tasks.add_list(kList, "Inbox");
    fs::create_directories(data);
  }
  // A process whose sign-in is in its credential store (the file moved in at once, so
  // that the next process's file is its own).
  Process start() {
    Process p(dir.path(), data, google.base_url());
    const auto status = p.call("google_auth_status");
    EXPECT_TRUE(status && (*status)["signed_in"] == true) << (status ? status->dump() : "no answer");
    return p;
  }
  void create(Process& p, const std::string& title) {
    ASSERT_TRUE(p.call("sync_create_task", {{"input", {{"task_list_id", kList}, {"title", title}}}}).has_value());
  }
  // How many tasks of each title the stand-in holds.
  std::map<std::string, int> on_google() {
    std::map<std::string, int> out;
    for (const auto& task : tasks.tasks(kList)) ++out[task["title"].get<std::string>()];
    return out;
  }

  vornu::testing::TempDir dir;
  const fs::path data = dir / "data";
  vornu::testing::FakeGoogleServer google;
  vornu::testing::FakeGoogleOAuth oauth{google};
  vornu::testing::FakeTasksApi tasks{google};
};

// Two processes on one folder (two sessions, each with its own runtime folder): the
// one that came second reads the cache but neither sends the queue nor merges, and
// says why; every change reaches Google once.
TEST_F(DataFolder, ASecondProcessOnTheFolderNeitherSendsNorMerges) {
  Process first = start();
  constexpr int kChanges = 40;
  for (int i = 0; i < kChanges; ++i) create(first, "change-" + std::to_string(i));
  Process second = start();

  // Both asked to send at once.
  first.send("pass-1", "sync_google_now", {{"trigger", "manual"}});
  second.send("pass-2", "sync_google_now", {{"trigger", "manual"}});
  const auto sent = first.answer("pass-1");
  const auto refused = second.answer("pass-2");
  ASSERT_TRUE(sent && refused);
  EXPECT_EQ(sent->at("status"), "ok") << sent->dump().substr(0, 400);
  EXPECT_EQ(refused->at("status"), "error");
  EXPECT_EQ(refused->at("message"), std::string(sync_engine::kDataFolderInUseText));
  EXPECT_EQ(refused->at("snapshot").at("tasks").size(), static_cast<std::size_t>(kChanges));

  // It may still read, and the page is told. (The answers are const: at() and value()
  // report a missing key, where [] on a const object is undefined.)
  const auto cached = second.call("sync_cached_snapshot");
  ASSERT_TRUE(cached.has_value());
  EXPECT_EQ(cached->at("tasks").size(), static_cast<std::size_t>(kChanges));
  EXPECT_EQ(cached->value("storage_notices", json::Json()), json::Json::parse(R"([{"kind":"folder_in_use","file":null}])"));
  const auto first_cached = first.call("sync_cached_snapshot");
  ASSERT_TRUE(first_cached.has_value());
  EXPECT_FALSE(first_cached->contains("storage_notices"));

  const auto google_tasks = on_google();
  EXPECT_EQ(google_tasks.size(), static_cast<std::size_t>(kChanges));
  for (const auto& [title, count] : google_tasks) EXPECT_EQ(count, 1) << title;
  second.quit();
  first.quit();

  // Once the holder has gone, the next process takes the folder and sends.
  Process third = start();
  create(third, "after");
  const auto later = third.call("sync_google_now", {{"trigger", "manual"}});
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(later->at("status"), "ok");
  EXPECT_EQ(on_google()["after"], 1);
  third.quit();
}

// The rows, read from the main file alone (copied without its side files, as a backup
// of the .sqlite3 or a cleaner that deletes "-wal" files would leave it).
std::vector<std::string> titles_in_main_file_alone(const fs::path& db, const fs::path& copy_dir) {
  fs::create_directories(copy_dir);
  const fs::path copy = copy_dir / db.filename();
  fs::copy_file(db, copy, fs::copy_options::overwrite_existing);
  std::vector<std::string> out;
  auto conn = sqlite::Database::open(copy, 0, 0x00000001 /* SQLITE_OPEN_READONLY */);
  if (!conn) return {"open: " + conn.error()};
  auto stmt = conn->prepare("SELECT title FROM tasks ORDER BY title");
  if (!stmt) return {"read: " + stmt.error()};
  while (stmt->step().value_or(false)) out.push_back(stmt->text(0).value_or("?"));
  return out;
}

// After a pass that leaves nothing queued, and after a clean exit, the main file holds
// every row: the write-ahead log has been folded in.
TEST_F(DataFolder, TheMainFileAloneHoldsTheCacheAfterAnIdlePassAndAfterACleanExit) {
  const fs::path db = data / "google_tasks_cache.sqlite3";
  Process p = start();
  create(p, "a-sent");
  const auto pass = p.call("sync_google_now", {{"trigger", "manual"}});
  ASSERT_TRUE(pass.has_value());
  ASSERT_EQ(pass->at("status"), "ok");
  EXPECT_EQ(titles_in_main_file_alone(db, dir / "after-pass"), (std::vector<std::string>{"a-sent"}));

  create(p, "b-queued");
  p.quit();
  EXPECT_EQ(titles_in_main_file_alone(db, dir / "after-exit"), (std::vector<std::string>{"a-sent", "b-queued"}));
  std::error_code ec;
  EXPECT_EQ(fs::file_size(db.string() + "-wal", ec), 0u);
}

}  // namespace
}  // namespace vornu::reliability
