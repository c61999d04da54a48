// The data folder between processes: the real harness, started as a child process on
// a folder of its own against the stand-in Google. Two processes on one folder must not
// both send its queue, and a clean exit must leave the whole cache in the main file.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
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
  Process(const fs::path& home, const fs::path& data, const std::string& google_base,
          const std::vector<std::string>& extra_args = {}) {
    // Each process finds the sign-in the way an older version left it: a file that its
    // first token load moves into its (in-memory) credential store.
    vornu::testing::write_file(data / "google_auth_state.json",
                               std::string(R"({"refresh_token":")") + kRefreshToken + "\"}");
    std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>>\"$VORNU_TEST_STDERR\"", VORNU_HARNESS_PATH,
                                  "--data-dir", data.string(), "--google-base", google_base, "--stdio"};
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    child_ = std::make_unique<ChildProcess>(
        std::move(argv),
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
  // Ends it at once, as a crash or a power cut would.
  void kill() {
    child_->kill_hard();
    (void)child_->wait();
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
  Process start(const std::vector<std::string>& extra_args = {}) { return start_on(data, extra_args); }
  Process start_on(const fs::path& folder, const std::vector<std::string>& extra_args = {}) {
    Process p(dir.path(), folder, google.base_url(), extra_args);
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

// The folder's lock lost or never taken: the lock file deleted while the first process
// holds it (the second then locks a new file of the same name), the lock's path a
// folder, a file system whose locks fail. Whatever happens, no two processes send the
// one queue: a process that cannot be sure it owns the folder sends nothing and says
// so, and every change reaches Google exactly once.
TEST_F(DataFolder, ALockLostOrNeverTakenSendsEveryChangeExactlyOnce) {
  const fs::path lock_file = data / "google_tasks_cache.lock";
  struct Case {
    const char* name;
    std::function<void()> before_first;      // the folder before the first process starts
    std::function<void()> before_second;     // between the two starts
    std::vector<std::string> args;           // of both processes
    bool second_sends;                       // otherwise neither sends
    std::string_view refusal;                // the message of a process that does not send
    const char* notice;                      // its storage notice
  };
  const Case cases[] = {
      {"the lock file deleted while held", [] {}, [&] { fs::remove(lock_file); }, {}, true,
       sync_engine::kDataFolderInUseText, "folder_in_use"},
      {"the lock's path a folder", [&] {
         fs::remove(lock_file);
         fs::create_directories(lock_file / "inside");
       }, [] {}, {}, false,
       sync_engine::kDataFolderLockFailedText, "folder_lock_failed"},
      {"a file system without locks", [] {}, [] {}, {"--without-file-locks"}, false,
       sync_engine::kDataFolderLockFailedText, "folder_lock_failed"},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tag = "r" + std::to_string(round++) + "-";
    c.before_first();
    constexpr int kEach = 15;
    Process first = start(c.args);
    for (int i = 0; i < kEach; ++i) create(first, tag + "first-" + std::to_string(i));
    c.before_second();
    Process second = start(c.args);
    for (int i = 0; i < kEach; ++i) create(second, tag + "second-" + std::to_string(i));

    first.send("pass-1", "sync_google_now", {{"trigger", "manual"}});
    second.send("pass-2", "sync_google_now", {{"trigger", "manual"}});
    const auto one = first.answer("pass-1");
    const auto two = second.answer("pass-2");
    ASSERT_TRUE(one && two);
    EXPECT_EQ(one->value("message", ""), std::string(c.refusal)) << one->dump().substr(0, 300);
    if (c.second_sends) {
      EXPECT_EQ(two->value("status", ""), "ok") << two->dump().substr(0, 300);
    } else {
      EXPECT_EQ(two->value("message", ""), std::string(c.refusal)) << two->dump().substr(0, 300);
    }
    const auto cached = first.call("sync_cached_snapshot");
    ASSERT_TRUE(cached.has_value());
    const json::Json notices = cached->value("storage_notices", json::Json::array());
    ASSERT_EQ(notices.size(), 1u) << cached->dump().substr(0, 300);
    EXPECT_EQ(notices[0].value("kind", ""), c.notice);
    second.quit();
    first.quit();

    // With the folder put right, a process that owns it sends what was left.
    std::error_code ec;
    if (fs::is_directory(lock_file, ec)) fs::remove_all(lock_file);
    Process later = start();
    const auto drained = later.call("sync_google_now", {{"trigger", "manual"}});
    ASSERT_TRUE(drained.has_value());
    EXPECT_EQ(drained->value("status", ""), "ok") << drained->dump().substr(0, 300);
    later.quit();

    const auto on = on_google();
    int sent = 0;
    for (const auto& [title, count] : on) {
      if (!title.starts_with(tag)) continue;
      ++sent;
      EXPECT_EQ(count, 1) << title;
    }
    EXPECT_EQ(sent, 2 * kEach);
  }
}

// The lock file deleted while the first process is under way: a second process then
// takes a new file of the same name and runs a pass of its own. The first finds the
// folder gone before its next send (or before its merge) and stops there; the row it
// is sending, the second leaves to it. Every change reaches Google once, whichever
// request of the first the deletion comes at.
TEST_F(DataFolder, ALockFileDeletedInMidPassCostsNoChangeTwice) {
  const fs::path lock_file = data / "google_tasks_cache.lock";
  struct Moment {
    const char* name;
    std::function<bool(const httplib::Request&, int creates)> is;  // the first's request it comes at
  };
  const Moment moments[] = {
      {"as the first sends its third change",
       [](const httplib::Request& r, int creates) { return r.method == "POST" && creates == 3; }},
      {"as the first reads the lists, its changes sent",
       [](const httplib::Request& r, int) { return r.method == "GET" && r.path == "/tasks/v1/users/@me/lists"; }},
  };
  // The first's request waits in the stand-in, the lock file gone, until the second's
  // pass has answered. (Here, not in the loop: a request may still be leaving the hook.)
  std::mutex mutex;
  std::condition_variable cv;
  const Moment* moment = nullptr;
  int creates = 0;
  bool struck = false, released = false;
  google.set_request_hook([&](const httplib::Request& r, bool before) {
    if (!before) return;
    std::unique_lock lock(mutex);
    if (r.method == "POST") ++creates;
    if (!moment || struck || !moment->is(r, creates)) return;
    struck = true;
    fs::remove(lock_file);
    cv.notify_all();
    cv.wait_for(lock, std::chrono::seconds(60), [&] { return released; });
  });
  // However the test ends, no request is left waiting on what goes with it.
  const std::shared_ptr<void> unhook(nullptr, [&](void*) {
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    cv.notify_all();
    google.set_request_hook(nullptr);
  });
  int round = 0;
  for (const Moment& m : moments) {
    SCOPED_TRACE(m.name);
    const std::string tag = "m" + std::to_string(round++) + "-";
    constexpr int kChanges = 20;
    Process first = start();
    for (int i = 0; i < kChanges; ++i) create(first, tag + std::to_string(i));
    {
      std::lock_guard lock(mutex);
      moment = &m;
      creates = 0;
      struck = released = false;
    }
    first.send("pass-1", "sync_google_now", {{"trigger", "manual"}});
    {
      std::unique_lock lock(mutex);
      ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return struck; })) << "the moment never came";
    }
    Process second = start();
    const auto two = second.call("sync_google_now", {{"trigger", "manual"}});
    {
      std::lock_guard lock(mutex);
      released = true;
      moment = nullptr;
    }
    cv.notify_all();
    const auto one = first.answer("pass-1");
    ASSERT_TRUE(one && two);
    EXPECT_EQ(two->value("status", ""), "ok") << two->dump().substr(0, 300);
    EXPECT_EQ(one->value("status", ""), "error") << one->dump().substr(0, 300);
    EXPECT_EQ(one->value("message", ""), std::string(sync_engine::kDataFolderInUseText));
    EXPECT_EQ(one->at("snapshot").value("storage_notices", json::Json()),
              json::Json::parse(R"([{"kind":"folder_in_use","file":null}])"));
    second.quit();
    first.quit();

    // What either left is sent by the next owner, and nothing twice.
    Process later = start();
    const auto drained = later.call("sync_google_now", {{"trigger", "manual"}});
    ASSERT_TRUE(drained.has_value());
    EXPECT_EQ(drained->value("status", ""), "ok") << drained->dump().substr(0, 300);
    EXPECT_EQ(drained->at("snapshot").value("pending_count", -1), 0);
    later.quit();
    int sent = 0;
    for (const auto& [title, count] : on_google()) {
      if (!title.starts_with(tag)) continue;
      ++sent;
      EXPECT_EQ(count, 1) << title << " reached Google more than once";
    }
    EXPECT_EQ(sent, kChanges);
  }
}

// The cache file as users leave it between runs. A backup of the main file restored
// beside the log of the copy that went on being used (or a log copied in from another
// machine): the log is never replayed over this cache, its queued change is sent and
// the other copy's is not, and the user is told. A cache moved to another disk and
// linked back: kept, nothing to tell, its queued change sent once.
TEST_F(DataFolder, ARestoredFileBesideAnotherLogOrALinkedFileLosesNoChangeAndBorrowsNone) {
  const fs::path db = data / "google_tasks_cache.sqlite3";
  {
    Process p = start();
    create(p, "shared");
    ASSERT_EQ(p.call("sync_google_now", {{"trigger", "manual"}})->value("status", ""), "ok");
    p.quit();
  }
  // The other copy: the same file, used elsewhere and ended without a clean exit.
  const fs::path elsewhere = dir / "elsewhere";
  fs::create_directories(elsewhere);
  fs::copy_file(db, elsewhere / db.filename());
  {
    Process p = start();
    create(p, "queued here");
    p.quit();
  }
  {
    Process other = start_on(elsewhere);
    create(other, "queued elsewhere");
    other.kill();
  }
  ASSERT_GT(fs::file_size(elsewhere / "google_tasks_cache.sqlite3-wal"), 32u);
  fs::copy_file(elsewhere / "google_tasks_cache.sqlite3-wal", db.string() + "-wal", fs::copy_options::overwrite_existing);
  {
    Process p = start();
    const auto cached = p.call("sync_cached_snapshot");
    ASSERT_TRUE(cached.has_value());
    const json::Json notices = cached->value("storage_notices", json::Json::array());
    ASSERT_EQ(notices.size(), 1u) << cached->dump().substr(0, 400);
    EXPECT_EQ(notices[0].value("kind", ""), "cache_set_aside");
    EXPECT_EQ(notices[0].value("recovered", -1), 1);
    ASSERT_EQ(p.call("sync_google_now", {{"trigger", "manual"}})->value("status", ""), "ok");
    p.quit();
  }
  EXPECT_EQ(on_google(), (std::map<std::string, int>{{"queued here", 1}, {"shared", 1}}));

  // Moved to another disk and linked back.
  const fs::path moved = dir / "other-disk" / "cache.sqlite3";
  fs::create_directories(moved.parent_path());
  {
    Process p = start();
    create(p, "queued before the move");
    p.quit();
  }
  fs::rename(db, moved);
  fs::create_symlink(moved, db);
  {
    Process p = start();
    const auto cached = p.call("sync_cached_snapshot");
    ASSERT_TRUE(cached.has_value());
    EXPECT_FALSE(cached->contains("storage_notices")) << cached->dump().substr(0, 400);
    ASSERT_EQ(p.call("sync_google_now", {{"trigger", "manual"}})->value("status", ""), "ok");
    p.quit();
  }
  EXPECT_TRUE(fs::is_symlink(db));
  EXPECT_EQ(on_google()["queued before the move"], 1);
  EXPECT_EQ(on_google().size(), 3u);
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
// every row: the write-ahead log has been folded in, and at the exit removed.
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
  // The emptied log and its index go with the last connection: nothing beside the
  // main file that a restored backup could be mistaken for.
  EXPECT_FALSE(fs::exists(db.string() + "-wal"));
  EXPECT_FALSE(fs::exists(db.string() + "-shm"));
}

}  // namespace
}  // namespace vornu::reliability
