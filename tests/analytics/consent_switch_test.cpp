/*
 * Drives analytics_set_enabled against a headless shell, a real state file and a real cache
 * database, and checks every trace a switch leaves: the answer, the saved file, the sender window,
 * the old profile folder, the events to the pages, the queued operations and the state in memory.
 * One table walks through the outcomes, including refused window requests, failed saves and broken
 * locks. The tests after it cover held events, a full off-and-on cycle, a blocked main loop and a
 * removal thread that does not start. Window work runs on the loop's thread, so results are read
 * after a drain.
 */
#include "analytics/consent_switch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "analytics/event_queue.h"
#include "analytics/persisted_state.h"
#include "analytics/sender_profile.h"
#include "analytics/sender_window.h"
#include "analytics_fixture.h"
#include "common/window_labels.h"
#include "sync_engine/cache_database.h"
#include "sync_engine/pending_queue.h"

namespace vornu::analytics {
namespace {

namespace fs = std::filesystem;
using testing_support::AnalyticsFixture;

// 3 + 29 = 32 letters, so it has the form of a real epoch and is accepted as one.
const std::string kOldEpoch = "Old" + std::string(29, 'e');

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A service with its state file and cache database in a temporary folder, the
// windows "main" and "quick-add" on a running headless loop, and the old epoch's
// profile folder on disk. The profile removal pauses for no time and runs on the
// caller's thread unless a test asks for the real one.
class ConsentSwitchTest : public AnalyticsFixture {
 public:
  void SetUp() override {
    AnalyticsFixture::SetUp();
    ++run_;  // a fresh folder for each row of a table
    changed_.clear();
    sender_folders_.clear();
    removal_starts_ = 0;
    fs::create_directories(data());
    AnalyticsHost host = service_->host();
    // The host is fixed when a service is made, so the fixture's service is replaced by one with
    // this run's folder and removal steps. app_ gets the same paths below, so that the switch and
    // the cache database work in one folder.
    host.paths = make_fixed_app_paths(data());
    host.sender.measurement_id = "G-TEST000001";
    removal_ = std::make_shared<ProfileRemoval>(real_profile_removal());
    removal_->sleep = [](std::chrono::milliseconds) {};
    // Running the body inline means the profile folder is already gone when the switch returns, so
    // the table can check it without waiting. The true stands for a thread that started.
    removal_->start_thread = [this](std::function<void()> body) {
      ++removal_starts_;
      body();
      return true;
    };
    host.profile_removal = removal_;
    service_ = new_analytics_service(host);
    app_.paths = host.paths;

    shell::HeadlessShell::Observers observers;
    observers.page_message = [this](const std::string& label, const json::OrderedJson& message) {
      // The loop has a thread of its own while the test reads from another, so both logs are kept
      // under this mutex.
      std::lock_guard lock(log_mutex_);
      if (message.value("event", "") == kAnalyticsChangedEvent) changed_.push_back(label);
    };
    observers.window_created = [this](const shell::WindowOptions& options) {
      std::lock_guard lock(log_mutex_);
      // Made by the switch: with a profile folder.
      if (!options.data_directory.empty()) sender_folders_.push_back(options.data_directory);
    };
    // Set before the loop starts and the windows open, so that no message or window is missed.
    shell_->set_observers(observers);
    start_loop();
    open_window("main");
    open_window("quick-add");
    // A file inside a subfolder, so that the removal has to take a whole tree and not just an
    // empty folder.
    fs::create_directories(profile(kOldEpoch) / "Default");
    std::ofstream(profile(kOldEpoch) / "Default" / "Cookies") << "c";

    auto db = sync_engine::open_cache_database(app_);
    ASSERT_TRUE(db) << db.error();
    // Two queued operations, the first with an analytics context of the old epoch and the second
    // without. Switching off must clear and mark the first and leave the second alone.
    for (const bool with_context : {true, false}) {
      ASSERT_TRUE(sync_engine::enqueue_pending_operation(*db, sync_engine::app_clock(app_), "create", "local-1", "L", std::nullopt, "t",
                                                         json::Json::object()));
      if (with_context) {
        sync_engine::save_queue_analytics_context(*db, {kOldEpoch, "main_button", "task", "main"});
      }
    }
  }

  fs::path data() const { return dir_.path() / ("run" + std::to_string(run_)); }
  fs::path state_file() const { return data() / kStateFile; }
  fs::path profile(const std::string& epoch) const { return data() / kProfilesFolder / epoch; }

  // Analytics on with the old epoch and saved, perhaps with its sender.
  void on_with(bool sender) {
    with_state([this](AnalyticsState& s) {
      // Every field gets a value other than its default; a field that the switch forgot to reset
      // would otherwise look the same before and after.
      s.persisted = Persisted{true, kOldEpoch, true, "0.1.48", PendingUpdate{"0.2.0", "0.1.48"}};
      s.state_path = state_file();
      s.sender_ready = true;
      s.attempted = 3;
      s.processed = 2;
      s.recent_events = {"vrn_app_launch"};
      s.app_launch_sent = true;
      s.workspace_ready_sent = true;
      s.sent_update_keys = {"vrn_update_failed"};
      s.audit = json::Json{{"checked", true}};
      return 0;
    });
    // The file must match the memory, since the table compares both with what they were before the
    // switch.
    ASSERT_TRUE(save_analytics_state(with_state([](AnalyticsState& s) { return s.persisted; }), state_file()));
    // Opened without a profile folder, so this window is not logged in sender_folders_; an entry
    // there means that the switch itself made a sender.
    if (sender) open_window(std::string(kAnalyticsSenderWindowLabel), false);
  }
  void off_saved() {
    with_state([this](AnalyticsState& s) {
      s.persisted = Persisted{};
      s.state_path = state_file();
      return 0;
    });
    ASSERT_TRUE(save_analytics_state(Persisted{}, state_file()));
  }

  Result<json::OrderedJson> set(bool enabled, const std::string& window = "main") {
    return analytics_set_enabled(*service_, app_, window, enabled);
  }

  std::vector<std::string> changed() {
    // Drained before locking: an observer on the loop waits for this mutex, so draining while
    // holding it could block both threads for good.
    drain();
    std::lock_guard lock(log_mutex_);
    return changed_;
  }
  std::vector<fs::path> sender_folders() {
    drain();
    std::lock_guard lock(log_mutex_);
    return sender_folders_;
  }
  std::vector<std::string> queue_rows() {
    auto db = sync_engine::open_cache_database(app_);
    EXPECT_TRUE(db);
    std::vector<std::string> rows;
    // One text for each operation, in queue order: "null/1" is a cleared context marked as sent,
    // "null/0" an operation that never had one.
    auto stmt = db->prepare("SELECT coalesce(analytics_context, 'null'), analytics_sent FROM pending_queue ORDER BY id");
    while (stmt && *stmt->step()) rows.push_back((stmt->text(0).value_or("?")) + "/" + std::to_string(*stmt->int64(1)));
    return rows;
  }
  Persisted persisted() {
    return with_state([](AnalyticsState& s) { return s.persisted; });
  }

  AppHandle app_;
  int run_ = 0;
  std::shared_ptr<ProfileRemoval> removal_;
  int removal_starts_ = 0;
  std::mutex log_mutex_;
  std::vector<std::string> changed_;
  std::vector<fs::path> sender_folders_;
};

const std::vector<std::string> kBothWindows = {"main", "quick-add"};
// The order matters: the page is told to stop and its data is cleared while the window still
// exists.
const std::vector<std::string> kStopClearDestroy = {"evaluate", "clear", "destroy"};

TEST_F(ConsentSwitchTest, EachWayThroughTheSwitch) {
  // What the state file must hold afterwards. Fallback is the short text that remains when
  // switching off could not save the full state.
  enum class File { Unchanged, OnWithNewEpoch, Off, Fallback };
  // NewEpoch asks for a window whose profile folder is named after the epoch just drawn; Kept only
  // asks that a window is still there.
  enum class Sender { None, Kept, NewEpoch };
  // One call of the switch: arrange prepares the state, and the other fields give the call and its
  // expected traces. requests lists what the sender window was asked to do, without refused
  // requests; events tells whether both windows heard of the change. window comes last with a
  // default, so that most rows can omit it.
  struct Row {
    const char* what;
    std::function<void(ConsentSwitchTest&)> arrange;
    bool enabled;
    std::string answer;  // empty: null
    File file;
    Sender sender;
    std::vector<std::string> requests;
    bool events;
    bool profile_gone;
    std::string window = "main";
  };
  const std::string unavailable(kAnalyticsUnavailable);
  const std::vector<Row> rows = {
      {"on, asked on", [](auto& t) { t.on_with(true); }, true, "", File::Unchanged, Sender::Kept, {}, false, false},
      {"off, asked off", [](auto& t) { t.off_saved(); }, false, "", File::Unchanged, Sender::None, {}, false, false},
      {"on", [](auto& t) { t.off_saved(); }, true, "", File::OnWithNewEpoch, Sender::NewEpoch, {}, true, false},
      {"off with a sender", [](auto& t) { t.on_with(true); }, false, "", File::Off, Sender::None, kStopClearDestroy,
       true, true},
      {"off with no sender, from quick-add", [](auto& t) { t.on_with(false); }, false, "", File::Off, Sender::None, {},
       true, true, "quick-add"},
      {"on, the save failing",
       [](auto& t) {
         t.off_saved();
         // No file can be made below a regular file, so the save fails. Only state_path is
         // redirected; state_file() still names the file written by off_saved, which must stay
         // untouched.
         std::ofstream(t.data() / "blocker") << "a file where a folder should be";
         t.with_state([&t](AnalyticsState& s) {
           s.state_path = t.data() / "blocker" / kStateFile;
           return 0;
         });
       },
       true, std::string(kCouldNotSave), File::Unchanged, Sender::None, {}, true, false},
      {"off, the save failing",
       [](auto& t) {
         t.on_with(true);
         // The state file itself is not blocked, so the fallback text can still reach it, and the
         // next start finds analytics off.
         fs::create_directories(t.data() / "analytics-state.next");  // the save's temporary file cannot be written
       },
       false, std::string(kCouldNotSave), File::Fallback, Sender::None, kStopClearDestroy, true, true},
      {"on, the sender refused",
       [](auto& t) {
         t.off_saved();
         // The new epoch is saved before the window is requested, so the file says on although the
         // answer is an error and no page is told.
         t.shell_->refuse(std::string(kAnalyticsSenderWindowLabel), "create");
       },
       true, "Could not initialize analytics sender", File::OnWithNewEpoch, Sender::None, {}, false, false},
      {"off, the destruction refused",
       [](auto& t) {
         t.on_with(true);
         // The state is off and saved by then, but the error ends the switch early: the profile
         // folder stays, because its window still exists, and no page is told.
         t.shell_->refuse(std::string(kAnalyticsSenderWindowLabel), "destroy");
       },
       false, "Could not close analytics sender", File::Off, Sender::Kept, {"evaluate", "clear"}, false, false},
      {"off, the clearing refused",
       [](auto& t) {
         t.on_with(true);
         // A failed clearing does not stop the switch: the window is destroyed all the same and
         // the answer is a success.
         t.shell_->refuse(std::string(kAnalyticsSenderWindowLabel), "clear");
       },
       false, "", File::Off, Sender::None, {"evaluate", "destroy"}, true, true},
      {"a broken switch lock",
       [](auto& t) {
         t.on_with(true);
         t.service_->switch_lock.mark_broken();
       },
       false, unavailable, File::Unchanged, Sender::Kept, {}, false, false},
      {"a broken state lock",
       [](auto& t) {
         t.on_with(true);
         t.service_->state_lock.mark_broken();
       },
       false, unavailable, File::Unchanged, Sender::Kept, {}, false, false},
      {"another window, both locks broken",
       [](auto& t) {
         t.on_with(true);
         // With both locks broken, the window error still comes first, so the caller's label is
         // checked before any lock is taken.
         t.service_->switch_lock.mark_broken();
         t.service_->state_lock.mark_broken();
       },
       false, std::string(kAnalyticsWindowError), File::Unchanged, Sender::Kept, {}, false, false, "analytics-sender"},
      {"a label in another case", [](auto& t) { t.on_with(true); }, false, std::string(kAnalyticsWindowError),
       File::Unchanged, Sender::Kept, {}, false, false, "Main"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Ends the loop of the previous round before SetUp replaces the shell; the first round ends
    // the one that the framework's own SetUp started.
    TearDown();
    SetUp();
    row.arrange(*this);
    const std::string file_before = read_text(state_file());
    const Persisted before = service_->state_lock.is_broken() ? Persisted{} : persisted();
    const auto queue_before = queue_rows();

    auto answer = set(row.enabled, row.window);
    if (row.answer.empty()) {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(*answer, json::OrderedJson(nullptr));
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), row.answer);
    }
    // Destroying the window and telling the pages are work for the loop, and must be done before
    // the checks.
    drain();

    const std::string file_after = read_text(state_file());
    auto stored = decode_persisted_state(file_after);
    switch (row.file) {
      case File::Unchanged:
        EXPECT_EQ(file_after, file_before);
        break;
      case File::OnWithNewEpoch:
        ASSERT_TRUE(stored) << file_after;
        EXPECT_TRUE(stored->enabled);
        // Well formed and not the old one: switching on again must not link the new period to the
        // earlier one.
        EXPECT_TRUE(stored->epoch && is_epoch_form(*stored->epoch) && *stored->epoch != kOldEpoch);
        EXPECT_EQ(*stored, persisted());
        // Only the switch and the epoch are set; the first-seen mark, the version and the pending
        // update start empty.
        EXPECT_EQ(*stored, (Persisted{true, stored->epoch, false, std::nullopt, std::nullopt}));
        break;
      case File::Off:
        EXPECT_EQ(stored, Result<Persisted>(Persisted{}));
        break;
      case File::Fallback:
        // Compared as text, because this shortened form differs from a normal save, which writes
        // all keys.
        EXPECT_EQ(file_after, R"({"enabled":false})");
        break;
    }
    if (!service_->state_lock.is_broken()) {
      if (row.file == File::Unchanged) {
        EXPECT_EQ(persisted(), before);
      }
      if (row.file == File::Off || row.file == File::Fallback) {
        EXPECT_EQ(persisted(), Persisted{});
      }
    }

    const auto sender = shell_->window(std::string(kAnalyticsSenderWindowLabel));
    const auto folders = sender_folders();
    switch (row.sender) {
      case Sender::None:
        EXPECT_EQ(sender, nullptr);
        break;
      case Sender::Kept:
        EXPECT_NE(sender, nullptr);
        break;
      case Sender::NewEpoch:
        ASSERT_NE(sender, nullptr);
        EXPECT_EQ(folders.back(), profile(*persisted().epoch));
        break;
    }
    if (row.sender == Sender::None) {
      // Having no window at the end is not enough: none may have been created in between either.
      EXPECT_TRUE(folders.empty());
    }
    EXPECT_EQ(shell_->requests(std::string(kAnalyticsSenderWindowLabel)), row.requests);
    if (!row.requests.empty()) {
      EXPECT_EQ(shell_->evaluated_scripts(std::string(kAnalyticsSenderWindowLabel)),
                std::vector<std::string>{std::string(kSenderStopScript)});
    }
    // Each window is told once, in this order; a second message for one switch would fail here
    // too.
    EXPECT_EQ(changed(), row.events ? kBothWindows : std::vector<std::string>{});
    EXPECT_EQ(!fs::exists(profile(kOldEpoch)), row.profile_gone);
    // The removal takes the folder of one epoch, not the parent that holds all profiles.
    EXPECT_TRUE(fs::exists(data() / kProfilesFolder));

    // Every switch that got past the locks started a fresh period.
    const bool switched = row.file != File::Unchanged || (row.answer == std::string(kCouldNotSave));
    // A failed save counts as a switch too. In the row that fails to switch on, the file is
    // unchanged, yet the counters and held events must be reset.
    if (switched) {
      with_state([](AnalyticsState& s) {
        EXPECT_FALSE(s.sender_ready);
        EXPECT_EQ(s.attempted, 0u);
        EXPECT_EQ(s.processed, 0u);
        EXPECT_TRUE(s.recent_events.empty());
        EXPECT_TRUE(s.pending_events.empty());
        EXPECT_TRUE(s.sent_update_keys.empty());
        EXPECT_FALSE(s.app_launch_sent || s.workspace_ready_sent);
        EXPECT_FALSE(s.audit.has_value());
        return 0;
      });
    }
    const bool switched_off = !row.enabled && switched;
    // The contexts go only when analytics is switched off. The first operation then reads
    // "null/1", so it will not be reported later, and the second keeps "null/0".
    EXPECT_EQ(queue_rows(), (switched_off ? std::vector<std::string>{"null/1", "null/0"} : queue_before));
    // The locks are free again (or stay broken).
    if (!service_->switch_lock.is_broken()) {
      EXPECT_TRUE(service_->switch_lock.lock().has_value());
    }
  }
}

TEST_F(ConsentSwitchTest, EventsHeldAtTheSwitchOffAreNeverSent) {
  on_with(true);
  with_state([](AnalyticsState& s) {
    s.sender_ready = false;
    return 0;
  });
  // A sender that has started but is not ready makes the service hold the event instead of sending
  // it.
  sender_started_now();
  enqueue_native_event(*service_, std::nullopt, "vrn_view_opened", json::Json{{"view_name", "board"}}, "main");
  // Proves that an event was held; without this the empty list at the end would show nothing.
  ASSERT_EQ(with_state([](AnalyticsState& s) { return s.pending_events.size(); }), 1u);
  ASSERT_TRUE(set(false));
  EXPECT_TRUE(with_state([](AnalyticsState& s) { return s.pending_events.empty(); }));
}

TEST_F(ConsentSwitchTest, OnOffOnDrawsTwoEpochsAndTheOldProfileGoesInTheBackground) {
  // The lambda reads the host of the old service before the assignment replaces it.
  service_ = new_analytics_service([this] {
    AnalyticsHost host = service_->host();
    host.profile_removal = nullptr;  // the real pauses and thread
    return host;
  }());
  off_saved();
  // Plays the sender page's part by setting the two titles in turn, then counts the first-seen
  // events among the scripts. The shell keeps the scripts of earlier windows with this label, so
  // the count goes from 1 to 2 when each epoch sends one.
  const auto first_seen_after_ready = [this] {
    for (const char* title : {"vrn-isolation-ok", "vrn-ready"}) {
      shell_->set_document_title(std::string(kAnalyticsSenderWindowLabel), title);
    }
    drain();
    drain();  // the launch events are posted from the ready title
    std::size_t n = 0;
    for (const auto& script : shell_->evaluated_scripts(std::string(kAnalyticsSenderWindowLabel))) {
      n += script.find(R"({"name":"vrn_first_seen")") != std::string::npos ? 1 : 0;
    }
    return n;
  };
  ASSERT_TRUE(set(true));
  const std::string first = *persisted().epoch;
  EXPECT_EQ(first_seen_after_ready(), 1u);
  // Puts a profile on disk for the first epoch, so that there is something for the removal to take
  // away.
  fs::create_directories(profile(first) / "Default");
  ASSERT_TRUE(set(false));
  ASSERT_TRUE(set(true));
  const std::string second = *persisted().epoch;
  EXPECT_EQ(first_seen_after_ready(), 2u);
  EXPECT_NE(first, second);
  EXPECT_EQ(sender_folders(), (std::vector<fs::path>{profile(first), profile(second)}));
  const auto requests = shell_->requests(std::string(kAnalyticsSenderWindowLabel));
  // Looks for the three requests in direct succession, since the launch events add script
  // evaluations before and after them.
  EXPECT_NE(std::search(requests.begin(), requests.end(), kStopClearDestroy.begin(), kStopClearDestroy.end()),
            requests.end());

  // The removal runs on a thread of its own with real pauses, so the test looks every 50 ms and
  // gives up after 5 seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (fs::exists(profile(first)) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(fs::exists(profile(first)));
}

TEST_F(ConsentSwitchTest, OffThenOnWhileTheMainLoopIsBusyLeavesASenderForTheNewEpoch) {
  on_with(true);
  std::promise<void> gate;
  // Blocks the loop until the gate opens, so anything that needs the loop has to queue behind it.
  ASSERT_TRUE(shell_->post([&gate] { gate.get_future().wait(); }));
  auto off = std::async(std::launch::async, [this] { return set(false); });
  EXPECT_TRUE(off.get());  // nothing of it waits for the loop
  // Runs on another thread because this call does wait for the loop; made here, it would never
  // reach the line that opens the gate.
  auto on = std::async(std::launch::async, [this] { return set(true); });
  // The sender's build waits for the loop; release it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  gate.set_value();
  auto answer = on.get();
  ASSERT_TRUE(answer) << answer.error();
  drain();
  const auto sender = shell_->window(std::string(kAnalyticsSenderWindowLabel));
  ASSERT_NE(sender, nullptr);
  EXPECT_EQ(sender_folders().back(), profile(*persisted().epoch));
  // Exactly one teardown: the old window's delayed destruction must not hit the new sender, which
  // has the same label.
  EXPECT_EQ(shell_->requests(std::string(kAnalyticsSenderWindowLabel)), kStopClearDestroy);
}

TEST_F(ConsentSwitchTest, ARemovalThreadThatCannotStartLeavesTheAnswerAlone) {
  // Refuses without running the body. The service's host shares this removal object, so the change
  // reaches the service already made.
  removal_->start_thread = [](std::function<void()>) { return false; };
  on_with(true);
  auto answer = set(false);
  ASSERT_TRUE(answer) << answer.error();
  // The folder is left behind, but the switch still succeeds and both windows are told.
  EXPECT_TRUE(fs::exists(profile(kOldEpoch)));
  EXPECT_EQ(changed(), kBothWindows);
}

}  // namespace
}  // namespace vornu::analytics
