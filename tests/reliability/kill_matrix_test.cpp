// The kill matrix: the real harness (core, engine, Google client) against the stand-in
// Google on loopback, SIGKILLed at seeded random moments of synchronisation passes over
// a mixed queue (creates, subtasks, edits, completions, moves, deletes), restarted on
// the same data folder each time, and finally run until its queue drains. Every change
// answered before a kill must be on the stand-in exactly once (none duplicated, lost or
// brought back), the cache must equal the stand-in, and SQLite must find the cache
// sound. No secret the stand-in issued may appear in the data folder, standard error
// or the lines sent to the page.
//
// VORNU_KILL_ROUNDS (default 20) and VORNU_KILL_SEED (default 28) choose the run; the
// long form is described in tests/reliability/README.md.
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <thread>

#include "common/json.h"
#include "common/sqlite.h"
#include "fakes/fake_google_oauth.h"
#include "fakes/fake_google_server.h"
#include "fakes/fake_google_tasks_api.h"
#include "fakes/lossy_link.h"
#include "harness/child_process.h"
#include "support/temp_dir.h"

namespace vornu::reliability {
namespace {

namespace fs = std::filesystem;
using harness::testing::ChildProcess;

constexpr const char* kClientSecret = "kill-client-secret-5d21";
constexpr const char* kKillRefreshToken = "kill-refresh-token-9c4e";
constexpr const char* kKillList = "L1";

int env_number(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::atoi(value) : fallback;
}

// Whether `token` occurs in `bytes` other than as the start of a longer number
// ("access-1" is not found in "access-12").
bool contains_token(const std::string& bytes, const std::string& token) {
  for (auto at = bytes.find(token); at != std::string::npos; at = bytes.find(token, at + 1)) {
    const std::size_t end = at + token.size();
    if (end == bytes.size() || !std::isdigit(static_cast<unsigned char>(bytes[end]))) return true;
  }
  return false;
}

// What the user meant: each task by its (unique) title.
struct Intended {
  std::optional<std::string> parent;  // the parent's title
  bool completed = false;
};

class Harness {
 public:
  Harness(const fs::path& home, const fs::path& data, const fs::path& errors, const std::string& google_base,
          std::vector<std::string>& transcript)
      : transcript_(transcript) {
    // The stored sign-in reaches the in-memory credential store the way an older
    // version's sign-in file does: moved in, then deleted, by the first token load.
    if (!fs::exists(data / "google_auth_state.json")) {
      vornu::testing::write_file(data / "google_auth_state.json",
                                 std::string(R"({"refresh_token":")") + kKillRefreshToken + "\"}");
    }
    child_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>>\"$VORNU_TEST_STDERR\"", VORNU_HARNESS_PATH,
                                 "--data-dir", data.string(), "--google-base", google_base, "--stdio"},
        std::vector<std::string>{"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                                 "GOOGLE_TASKS_CLIENT_ID=kill.apps.googleusercontent.com",
                                 std::string("GOOGLE_TASKS_CLIENT_SECRET=") + kClientSecret,
                                 "VORNU_TEST_STDERR=" + errors.string(), "http_proxy=", "https_proxy=",
                                 "no_proxy=127.0.0.1"});
  }

  void send(const std::string& id, const std::string& cmd, json::Json args) {
    child_->write_line(json::write(json::Json{{"id", id}, {"window", "main"}, {"cmd", cmd}, {"args", std::move(args)}}));
  }
  // The answer's "ok" value; nothing, and a failure of the test, when it is an error
  // or never comes.
  std::optional<json::Json> call(const std::string& cmd, json::Json args = json::Json::object()) {
    const std::string id = "q" + std::to_string(next_id_++);
    send(id, cmd, std::move(args));
    while (auto line = child_->read_line(std::chrono::seconds(60))) {
      transcript_.push_back(*line);
      auto parsed = json::parse(*line);
      if (!parsed || !parsed->contains("id") || (*parsed)["id"] != id) continue;
      EXPECT_TRUE(parsed->contains("ok")) << cmd << ": " << *line;
      if (!parsed->contains("ok")) return std::nullopt;
      return (*parsed)["ok"];
    }
    ADD_FAILURE() << cmd << " was never answered";
    return std::nullopt;
  }
  pid_t pid() const { return child_->pid(); }
  // Reads lines until the answer with this id or the end of the output (the process
  // was killed); whether the answer came.
  bool await(const std::string& id) {
    while (auto line = child_->read_line(std::chrono::seconds(60))) {
      transcript_.push_back(*line);
      auto parsed = json::parse(*line);
      if (parsed && parsed->contains("id") && (*parsed)["id"] == id) return true;
    }
    return false;
  }
  // Whether the answer with this id had come before the kill.
  bool kill_now(const std::string& awaited_id) {
    child_->kill_hard();
    // What it wrote before dying still counts as sent to the page.
    bool answered = false;
    while (auto line = child_->read_line(std::chrono::milliseconds(200))) {
      transcript_.push_back(*line);
      auto parsed = json::parse(*line);
      if (parsed && parsed->contains("id") && (*parsed)["id"] == awaited_id) answered = true;
    }
    return answered;
  }
  void quit() {
    child_->close_stdin();
    while (auto line = child_->read_line(std::chrono::seconds(10))) transcript_.push_back(*line);
    EXPECT_EQ(child_->wait(), 0);
  }

 private:
  std::vector<std::string>& transcript_;
  std::unique_ptr<ChildProcess> child_;
  int next_id_ = 0;
};

class KillMatrix : public ::testing::Test {
 protected:
  void SetUp() override {
    google.add_valid_refresh_token(kKillRefreshToken);
    // Connections stay open between requests as Google's do, so a request can go out on
    // a connection that then dies.
    link.set_keep_alive(true);
    tasks.add_list(kKillList, "Inbox");
    for (int i = 1; i <= 6; ++i) {
      const std::string title = "seed-" + std::to_string(i);
      tasks.add_task(kKillList, {{"id", "seed" + std::to_string(i)}, {"title", title}, {"status", "needsAction"},
                             {"position", "0000000000000000000" + std::to_string(i)}});
      intended[title] = {};
    }
  }

  Harness start() { return Harness(dir.path(), data, errors, link.base_url(), transcript); }

  // Title → id in the cache, from the harness's cached snapshot.
  std::map<std::string, std::string> cached_ids(Harness& h) {
    std::map<std::string, std::string> out;
    const auto snapshot = h.call("sync_cached_snapshot");
    if (snapshot) {
      for (const auto& task : (*snapshot)["tasks"]) out[task["title"].get<std::string>()] = task["id"].get<std::string>();
    }
    return out;
  }

  std::vector<std::string> live_titles(bool top_level_only, bool childless_only) {
    std::vector<std::string> out;
    for (const auto& [title, task] : intended) {
      if (top_level_only && task.parent) continue;
      if (childless_only && has_children(title)) continue;
      out.push_back(title);
    }
    return out;
  }
  bool has_children(const std::string& title) const {
    for (const auto& [other, task] : intended) {
      if (task.parent == title) return true;
    }
    return false;
  }
  std::string pick(const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
  }

  // One random change through the page's commands; `intended` follows it.
  void change(Harness& h, std::map<std::string, std::string>& ids, int round, int n) {
    const std::string tag = "r" + std::to_string(round) + "-" + std::to_string(n);
    const int kind = std::uniform_int_distribution<int>(0, 9)(rng);
    const auto top = live_titles(true, false);
    const auto childless = live_titles(false, true);
    json::Json input = {{"task_list_id", kKillList}};
    if (kind <= 2 || childless.size() < 3) {  // a new task, now and then with a due date
      input["title"] = "new-" + tag;
      if (kind == 1) input["due"] = "2026-12-2" + std::to_string(round % 10);
      const auto made = h.call("sync_create_task", {{"input", input}});
      if (!made) return;
      ids["new-" + tag] = (*made)["id"].get<std::string>();
      intended["new-" + tag] = {};
    } else if (kind == 3 && !top.empty()) {  // a subtask, its parent perhaps still local
      const std::string parent = pick(top);
      input["title"] = "sub-" + tag;
      input["parent"] = ids.at(parent);
      const auto made = h.call("sync_create_task", {{"input", input}});
      if (!made) return;
      ids["sub-" + tag] = (*made)["id"].get<std::string>();
      intended["sub-" + tag] = {parent, false};
    } else if (kind <= 5) {  // a new title
      const std::string old = pick(live_titles(false, false));
      input["task_id"] = ids.at(old);
      input["title"] = "ren-" + tag;
      if (!h.call("sync_update_task", {{"input", input}})) return;
      Intended task = intended.at(old);
      intended.erase(old);
      intended["ren-" + tag] = task;
      for (auto& [title, other] : intended) {
        if (other.parent == old) other.parent = "ren-" + tag;
      }
      ids["ren-" + tag] = ids.at(old);
    } else if (kind == 6) {  // done
      const std::string title = pick(live_titles(false, false));
      input["task_id"] = ids.at(title);
      input["status"] = "completed";
      if (!h.call("sync_update_task", {{"input", input}})) return;
      intended[title].completed = true;
    } else if (kind == 7) {  // a move: a subtask to the top, or a childless top task under another
      const std::string title = pick(childless);
      input["task_id"] = ids.at(title);
      std::optional<std::string> parent;
      if (!intended[title].parent) {
        std::vector<std::string> others;
        for (const auto& t : top) {
          if (t != title) others.push_back(t);
        }
        if (others.empty()) return;
        parent = pick(others);
        input["parent"] = ids.at(*parent);
      }
      if (!h.call("sync_move_task", {{"input", input}})) return;
      intended[title].parent = parent;
    } else {  // a delete, of a task without subtasks
      const std::string title = pick(childless);
      if (!h.call("sync_delete_task", {{"taskListId", kKillList}, {"taskId", ids.at(title)}})) return;
      intended.erase(title);
      removed.insert(title);
    }
    ++changes;
  }

  vornu::testing::TempDir dir;
  const fs::path data = dir / "data";
  const fs::path errors = dir / "stderr.txt";
  vornu::testing::FakeGoogleServer google;
  vornu::testing::FakeGoogleOAuth oauth{google};
  vornu::testing::FakeTasksApi tasks{google};
  // Every request goes through it; some rounds lose an answer on the way back.
  vornu::testing::LossyLink link{google.port()};
  std::vector<std::string> transcript;
  std::map<std::string, Intended> intended;
  std::set<std::string> removed;  // titles deleted, or renamed away from
  std::mt19937 rng{static_cast<std::uint32_t>(env_number("VORNU_KILL_SEED", 28))};
  int changes = 0;
};

TEST_F(KillMatrix, EveryChangeLandsExactlyOnceAcrossKills) {
  const int rounds = env_number("VORNU_KILL_ROUNDS", 20);
  {
    Harness h = start();
    const auto first = h.call("sync_google_now", {{"trigger", "manual"}});
    ASSERT_TRUE(first);
    ASSERT_EQ((*first)["status"], "ok") << json::write(*first);
    h.quit();
  }

  int kills = 0, kills_mid_pass = 0, lost_answer_rounds = 0;
  for (int round = 0; round < rounds && !HasFailure(); ++round) {
    Harness h = start();
    auto ids = cached_ids(h);
    const int count = std::uniform_int_distribution<int>(3, 7)(rng);
    for (int n = 0; n < count && !HasFailure(); ++n) {
      // Renames since the last snapshot keep their ids under the new titles.
      for (const auto& [title, task] : intended) ASSERT_TRUE(ids.contains(title)) << title << " round " << round;
      change(h, ids, round, n);
    }
    // The moment: the process is killed by the stand-in as the k-th request of the
    // pass arrives (before Google acts) or once Google has acted on it (its answer
    // never leaves), or by the test after a random pause. In the other rounds Google
    // acts on the k-th request and its answer is lost, and the pass goes on (the
    // process is killed once it has answered): its connection closed or reset
    // unanswered, the same for the k-th request that goes out on a kept connection
    // (the case an HTTP client repeats on its own), or a lone interim head and then
    // the connection closed.
    const int moment = std::uniform_int_distribution<int>(0, 7)(rng);
    const int k = std::uniform_int_distribution<int>(1, 2 * count + 3)(rng);
    // A request under way runs the hook it started with, also once the round is over:
    // the hook owns what it counts, and does nothing after its round.
    struct RoundHook {
      std::atomic<int> seen{0};
      std::atomic<bool> over{false};
    };
    const auto round_hook = std::make_shared<RoundHook>();
    const pid_t pid = h.pid();
    if (moment < 2) {
      google.set_request_hook([round_hook, k, pid, before_google = moment == 0](const httplib::Request& req, bool before) {
        if (round_hook->over || req.path.rfind("/tasks/v1/", 0) != 0 || before != before_google) return;
        if (++round_hook->seen == k) ::kill(pid, SIGKILL);
      });
    } else if (moment > 2) {
      using Loss = vornu::testing::LossyLink::Loss;
      const Loss loss = moment == 7 ? Loss::kInterimThenClose
                        : moment == 3 || moment == 5 ? Loss::kClose
                                                     : Loss::kReset;
      auto counted = std::make_shared<int>(0);
      link.lose(
          [counted, k](const std::string& method, const std::string& path) {
            return !method.empty() && path.rfind("/tasks/v1/", 0) == 0 && ++*counted == k;
          },
          loss, 1, moment == 5 || moment == 6);
    }
    h.send("pass", "sync_google_now", {{"trigger", "manual"}});
    bool answered = false;
    if (moment != 2) {
      answered = h.await("pass");
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 300)(rng)));
    }
    if (!h.kill_now("pass") && !answered) ++kills_mid_pass;
    round_hook->over = true;
    google.set_request_hook(nullptr);
    if (moment > 2) {
      ++lost_answer_rounds;
      link.clear();
    }
    ++kills;
  }

  // Passes until the queue drains.
  Harness h = start();
  json::Json pass;
  for (int i = 0; i < 10; ++i) {
    auto answered = h.call("sync_google_now", {{"trigger", "manual"}});
    ASSERT_TRUE(answered);
    pass = *answered;
    if (pass["status"] == "ok" && pass["snapshot"]["pending_count"] == 0) break;
  }
  ASSERT_EQ(pass["snapshot"]["pending_count"], 0) << json::write(h.call("sync_queue_status").value_or(nullptr));
  const json::Json queue = h.call("sync_queue_status").value_or(nullptr);
  EXPECT_EQ(queue["failed_count"], 0) << json::write(queue);
  EXPECT_EQ(queue["waiting_count"], 0);
  EXPECT_EQ(queue["syncing_count"], 0);
  for (const auto& item : queue["items"]) {
    EXPECT_FALSE(item["failure"] == "refused" || item["failure"] == "list_deleted") << json::write(item);
  }
  const json::Json snapshot = h.call("sync_cached_snapshot").value_or(nullptr);
  h.quit();

  // The stand-in against the intention.
  std::map<std::string, int> count_by_title;
  std::map<std::string, std::string> title_of;
  const auto on_google = tasks.tasks(kKillList);
  for (const auto& task : on_google) {
    ++count_by_title[task["title"].get<std::string>()];
    title_of[task["id"].get<std::string>()] = task["title"].get<std::string>();
  }
  int duplicates = 0, losses = 0, resurrected = 0;
  for (const auto& [title, n] : count_by_title) {
    if (n > 1) duplicates += n - 1;
    if (!intended.contains(title)) ++resurrected;
  }
  for (const auto& [title, task] : intended) {
    if (!count_by_title.contains(title)) ++losses;
  }
  std::printf("kill matrix: seed %d, %d kills (%d within a pass), %d rounds with a lost answer (%d lost), "
              "%d changes, %d duplicates, %d losses, %d brought back\n",
              env_number("VORNU_KILL_SEED", 28), kills, kills_mid_pass, lost_answer_rounds, link.lost(), changes,
              duplicates, losses, resurrected);
  RecordProperty("kills", kills);
  RecordProperty("changes", changes);
  EXPECT_EQ(duplicates, 0);
  EXPECT_EQ(losses, 0);
  EXPECT_EQ(resurrected, 0);
  for (const auto& task : on_google) {
    const std::string title = task["title"];
    if (!intended.contains(title)) continue;
    const std::optional<std::string> parent =
        task.contains("parent") ? std::optional<std::string>(title_of[task["parent"].get<std::string>()]) : std::nullopt;
    EXPECT_EQ(parent, intended[title].parent) << title;
    EXPECT_EQ(task["status"] == "completed", intended[title].completed) << title;
  }

  // The cache against the stand-in.
  std::set<std::string> google_rows, cache_rows;
  for (const auto& task : on_google) {
    google_rows.insert(task["id"].get<std::string>() + "|" + task["title"].get<std::string>() + "|" +
                       task.value("parent", "") + "|" + task["status"].get<std::string>() + "|" +
                       task.value("due", ""));
  }
  for (const auto& task : snapshot["tasks"]) {
    cache_rows.insert(task["id"].get<std::string>() + "|" + task["title"].get<std::string>() + "|" +
                      (task["parent"].is_string() ? task["parent"].get<std::string>() : "") + "|" +
                      task["status"].get<std::string>() + "|" + (task["due"].is_string() ? task["due"].get<std::string>() : ""));
  }
  EXPECT_EQ(cache_rows, google_rows);

  {
    auto db = sqlite::Database::open(data / "google_tasks_cache.sqlite3");
    ASSERT_TRUE(db.has_value()) << db.error();
    auto check = db->prepare("PRAGMA integrity_check");
    ASSERT_TRUE(check.has_value());
    ASSERT_TRUE(check->step().value_or(false));
    EXPECT_EQ(check->text(0).value_or("?"), "ok");
  }

  // No secret anywhere it could leak to.
  EXPECT_FALSE(fs::exists(data / "google_auth_state.json")) << "the sign-in file was never moved in";
  std::vector<std::string> secrets = {kClientSecret, kKillRefreshToken};
  for (int i = 1; i <= google.issued_access_tokens(); ++i) secrets.push_back("access-" + std::to_string(i));
  std::vector<std::pair<std::string, std::string>> places;
  std::string page;
  for (const auto& line : transcript) page += line + "\n";
  places.emplace_back("the lines sent to the page", page);
  places.emplace_back("standard error", vornu::testing::read_file(errors));
  for (const auto& entry : fs::recursive_directory_iterator(data)) {
    if (entry.is_regular_file()) places.emplace_back(entry.path().string(), vornu::testing::read_file(entry.path()));
  }
  for (const auto& secret : secrets) {
    for (const auto& [where, bytes] : places) {
      EXPECT_FALSE(contains_token(bytes, secret)) << "\"" << secret << "\" appears in " << where;
    }
  }
}

// "Call mom" (notes "about Sunday") is added and the app is quit while its POST is
// under way, before Google makes anything; the list holds an old deleted "Call mom"
// that this device never downloaded. Without the mend the look-up after the restart
// took the old task for this create's copy deleted elsewhere and removed the new one
// without a word: nothing on Google, nothing in the app.
TEST_F(KillMatrix, AQuitDuringACreateWithAnOldDeletedLookAlikeEndsWithOneLiveTask) {
  tasks.add_task(kKillList, {{"id", "old-mom"}, {"title", "Call mom"}, {"notes", "about Sunday"},
                             {"status", "needsAction"}, {"deleted", true}});
  {
    Harness h = start();
    const auto first = h.call("sync_google_now", {{"trigger", "manual"}});
    ASSERT_TRUE(first);
    ASSERT_EQ((*first)["status"], "ok") << json::write(*first);
    const json::Json input = {{"task_list_id", kKillList}, {"title", "Call mom"}, {"notes", "about Sunday"}};
    ASSERT_TRUE(h.call("sync_create_task", {{"input", input}}));
    const pid_t pid = h.pid();
    const std::string insert = std::string("/tasks/v1/lists/") + kKillList + "/tasks";
    google.set_request_hook([pid, insert](const httplib::Request& req, bool before) {
      if (before && req.method == "POST" && req.path == insert) ::kill(pid, SIGKILL);
    });
    // Google never gets to make it: the POST is answered, to no one, with an error.
    tasks.failures().add([insert](const httplib::Request& r) { return r.method == "POST" && r.path == insert; }, 503,
                         R"({"error":{"code":503,"message":"unavailable"}})");
    h.send("pass", "sync_google_now", {{"trigger", "manual"}});
    EXPECT_FALSE(h.await("pass")) << "quit while the POST was under way";
    h.kill_now("pass");
    google.set_request_hook(nullptr);
  }
  Harness h = start();
  json::Json pass;
  for (int i = 0; i < 5; ++i) {
    auto answered = h.call("sync_google_now", {{"trigger", "manual"}});
    ASSERT_TRUE(answered);
    pass = *answered;
    if (pass["status"] == "ok" && pass["snapshot"]["pending_count"] == 0) break;
  }
  ASSERT_EQ(pass["status"], "ok") << json::write(pass);
  EXPECT_EQ(pass["snapshot"]["pending_count"], 0);
  std::vector<std::string> live;
  for (const auto& task : tasks.tasks(kKillList)) {
    if (task["title"] == "Call mom") live.push_back(task["id"].get<std::string>());
  }
  ASSERT_EQ(live.size(), 1u);
  EXPECT_NE(live[0], "old-mom");
  std::size_t cached = 0;
  for (const auto& task : pass["snapshot"]["tasks"]) {
    if (task["title"] == "Call mom") {
      ++cached;
      EXPECT_EQ(task["id"], live[0]);
      EXPECT_EQ(task["notes"], "about Sunday");
    }
  }
  EXPECT_EQ(cached, 1u);
  const json::Json queue = h.call("sync_queue_status").value_or(nullptr);
  EXPECT_EQ(queue["failed_count"], 0) << json::write(queue);
  for (const auto& item : queue["items"]) EXPECT_TRUE(item["failure"].is_null()) << json::write(item);
  h.quit();
}

}  // namespace
}  // namespace vornu::reliability
