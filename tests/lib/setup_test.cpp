/*
 * Runs setup_application on a RecordingShell, with real files in a temporary folder and a real
 * analytics service whose session start is replaced by a recorder. The fixture builds the shell
 * first, so a test can call the hook at once and then compare what it left: the shell's log for
 * the order of steps, sessions_ for the flag handed to the session, and the files and service
 * state. Calling store_language before the hook creates the cache, which turns a first start into
 * an existing install.
 */
#include "lib/setup.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <thread>

#include "analytics/analytics_service.h"
#include "lib/autostart_migration.h"
#include "lib/startup.h"
#include "lib/tray.h"
#include "platform/app_paths.h"
#include "platform/credential_store.h"
#include "gate.h"
#include "shell_fakes.h"
#include "support/temp_dir.h"
#include "sync_engine/app_settings.h"
#include "sync_engine/cache_database.h"

namespace vornu::lib {
namespace {

namespace fs = std::filesystem;
using testing::RecordingShell;

// Declaration order matters here: dir_ comes first because config_home_ is initialised from it,
// and service_ comes after the shell that its host points to, so the fixture lets go of the
// service first.
class SetupTest : public ::testing::Test {
 protected:
  SetupTest() : config_home_("XDG_CONFIG_HOME", (dir_ / "config").string()) {
    app_ = std::make_shared<AppHandle>();
    app_->paths = make_fixed_app_paths(dir_ / "data");
    app_->autostart = make_xdg_autostart_registry();
    shell_.set_icon(shell::Icon{32, 32, std::string(32 * 32 * 4, '\x10')});
    EXPECT_TRUE(shell_.add_plugin(shell::AutostartPlugin{"Vornu", {}}));
    shell::ShellConfig config;
    auto registry = app_->autostart;
    // The factory captures its own shared pointer to the registry, so it keeps working when a test
    // replaces app_.
    config.autostart_factory = [registry](const shell::AutostartPlugin& plugin) {
      return make_registry_autostart_manager(registry, plugin);
    };
    // build moves this configuration over the one set_icon wrote to, so the icon has to be given
    // here as well: 32 * 32 pixels of 4 bytes, 4096 bytes.
    config.default_window_icon = shell::Icon{32, 32, std::string(32 * 32 * 4, '\x10')};
    EXPECT_TRUE(shell_.build(std::move(config)));
    analytics::AnalyticsHost host;
    host.shell = &shell_;
    host.app_version = "0.1.48";
    host.paths = app_->paths;
    service_ = analytics::new_analytics_service(host);
  }

  // The real analytics steps, with a session port that records its calls.
  AnalyticsStartup startup() {
    // Starts from the real steps and changes two of them. The original initialize is copied out
    // before the member is overwritten, so that the wrapper can log its entry and then still do
    // the real work.
    AnalyticsStartup steps = analytics_startup(service_);
    auto initialize = steps.initialize;
    steps.initialize = [this, initialize](shell::Shell& s, const AppHandle& a) {
      shell_.log.push_back("initialize");
      initialize(s, a);
    };
    // Replaces the real start outright: it notes the flag, checks that the hook passes on the same
    // handle, and reports success without starting a thread.
    steps.start_session = [this](shell::Shell&, std::shared_ptr<AppHandle> app, bool ready) -> Status {
      shell_.log.push_back(std::string("session(") + (ready ? "ready" : "not ready") + ")");
      EXPECT_EQ(app, app_);
      sessions_.push_back(ready);
      return {};
    };
    return steps;
  }
  // Writes the setting through a connection of its own, which is closed on return. The ASSERTs
  // leave just this helper, not the calling test.
  void store_language(const std::string& value) {
    auto db = sync_engine::open_cache_database(*app_);
    ASSERT_TRUE(db);
    ASSERT_TRUE(sync_engine::store_app_setting(*db, sync_engine::app_clock(*app_), "pelmarinthLanguage", value));
  }
  fs::path data(const std::string& name) const { return dir_ / "data" / name; }

  vornu::testing::TempDir dir_;
  vornu::testing::ScopedEnv config_home_;
  std::shared_ptr<AppHandle> app_;
  RecordingShell shell_;
  std::shared_ptr<analytics::AnalyticsService> service_;
  // One entry per session start, so comparing with {true} also proves that it happened exactly
  // once.
  std::vector<bool> sessions_;
};

TEST_F(SetupTest, FirstStartRunsTheStepsInOrder) {
  ASSERT_TRUE(setup_application(shell_, app_, startup()));
  // The checks below index the log, so a short one has to end the test here. Whatever the tray
  // build logs on its way falls between entry 1 and the last, and is left open.
  ASSERT_GE(shell_.log.size(), 3u);
  EXPECT_EQ(shell_.log[0], "initialize");
  EXPECT_EQ(shell_.log[1], "session(ready)");  // after the database step, before the tray
  EXPECT_EQ(shell_.log.back(), "tray");
  EXPECT_EQ(sessions_, std::vector<bool>{true});
  EXPECT_TRUE(fs::is_regular_file(data("google_tasks_cache.sqlite3")));
  EXPECT_TRUE(fs::is_regular_file(data("analytics-state.json")));
  auto guard = service_->state_lock.lock();
  ASSERT_TRUE(guard);
  // No cache existed before this start, so the baseline is "unknown"; the tests that put something
  // at the cache's path first expect "existing_install".
  EXPECT_EQ(service_->state.baseline_kind, "unknown");
  EXPECT_TRUE(service_->state.persisted.enabled);
  EXPECT_TRUE(shell_.state<TrayMenuItems>());
}

// A keyring whose connection takes as long as the test says.
class SlowToPrepareStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> read(const std::string&, const std::string&) override { return std::nullopt; }
  Status write(const std::string&, const std::string&, const std::string&) override { return {}; }
  Status remove(const std::string&, const std::string&) override { return {}; }
  // Blocks the calling thread until the test opens the gate.
  void prepare() override { connected.wait_open(); }
  testing::Gate connected;
};

// If the hook called prepare on its own thread, setup_application could not return, because the
// gate is opened after it. Waiting for the waiter then proves that prepare really was called, on
// another thread.
TEST_F(SetupTest, TheKeyringIsPreparedOffTheMainThreadWithoutHoldingUpTheHook) {
  auto store = std::make_shared<SlowToPrepareStore>();
  app_->credentials = store;
  // The hook finishes while the store's preparation is still blocked.
  ASSERT_TRUE(setup_application(shell_, app_, startup()));
  EXPECT_EQ(shell_.log.back(), "tray");
  store->connected.wait_for_waiter();
  store->connected.open();
}

// An exit that finds a reader in the way leaves the cache's log unfolded rather than
// wait for it (this reader lets go half a second later); the next start folds it, so
// the .sqlite3 file alone holds everything.
TEST_F(SetupTest, AnExitDoesNotWaitForAReaderAndTheNextStartFoldsTheLogItLeft) {
  store_language("zh");  // a commit, left in the log by the cache's own connection
  const fs::path log = data("google_tasks_cache.sqlite3-wal");
  ASSERT_GT(fs::file_size(log), 0u);
  {
    // The braces around the reader close its connection before the next start, so nothing but the
    // log itself is carried over.
    auto reader = sqlite::Database::open(data("google_tasks_cache.sqlite3"));
    ASSERT_TRUE(reader);
    // Like the cache's own connections, it leaves the log as it is when it closes.
    sqlite3_db_config(reader->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    // BEGIN alone takes no lock in SQLite; the SELECT starts the read that pins the log.
    ASSERT_TRUE(reader->exec("BEGIN; SELECT count(*) FROM app_settings;"));
    std::thread lets_go([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      (void)reader->exec("COMMIT");
    });
    // The reader lets go after 500 ms. A fold that waited that long would succeed, so a failure
    // here shows that it gave up earlier.
    const Status folded = sync_engine::fold_cache_log(*app_, sync_engine::kFoldWaitAtExit);
    // The thread uses the reader by reference, so it is joined before the reader goes out of
    // scope.
    lets_go.join();
    EXPECT_FALSE(folded.has_value()) << "the exit waited for the reader";
  }
  ASSERT_GT(fs::file_size(log), 0u) << "the exit left the log";

  // Stands for a new process: the copied handle keeps the paths but would share the old
  // DataFolderState, so it gets a fresh one.
  auto next = std::make_shared<AppHandle>(*app_);
  next->data_folder = std::make_shared<DataFolderState>();
  app_ = next;
  ASSERT_TRUE(setup_application(shell_, app_, startup()));
  std::error_code absent;
  // A log that is gone counts as folded. With an error the size is the largest uintmax_t, which is
  // why absent is tested first. The limit is a 32-byte log header, a 24-byte frame header and one
  // 4096-byte page, 4152 bytes.
  const std::uintmax_t left = fs::file_size(log, absent);
  // Folded in: what is left is at most the new log's first commit, one page that
  // counts its generation.
  EXPECT_TRUE(absent || left <= 32 + 24 + 4096) << left << " bytes still in the log";
  // The value was committed to the log before the exit, so reading it back shows that the fold
  // lost nothing.
  EXPECT_EQ(sync_engine::load_ui_language(*app_), "zh");
}

// The match is exact: "zh" gives zh, while "fr" and "ZH" fall back to en. Each round has its own
// shell and service but shares the cache, which store_language creates before the first hook runs.
TEST_F(SetupTest, AStoredLanguageReachesAnalyticsAndOtherValuesKeepEnglish) {
  for (const char* stored : {"zh", "fr", "ZH", "en"}) {
    store_language(stored);
    RecordingShell shell;
    analytics::AnalyticsHost host;
    host.paths = app_->paths;
    auto service = analytics::new_analytics_service(host);
    AnalyticsStartup steps = analytics_startup(service);
    steps.start_session = nullptr;  // no session thread outlives this shell
    ASSERT_TRUE(setup_application(shell, app_, steps));
    auto guard = service->state_lock.lock();
    ASSERT_TRUE(guard);
    EXPECT_EQ(service->state.ui_language, std::string(stored) == "zh" ? "zh" : "en") << stored;
    EXPECT_EQ(service->state.baseline_kind, "existing_install");
  }
}

// The folder is no cache: the start sets it aside and a new cache is ready.
TEST_F(SetupTest, AFolderWithTheDatabasesNameIsAnExistingInstallWhoseFolderIsSetAside) {
  fs::create_directories(data("google_tasks_cache.sqlite3"));
  ASSERT_TRUE(setup_application(shell_, app_, startup()));
  EXPECT_EQ(sessions_, std::vector<bool>{true});
  EXPECT_TRUE(fs::is_regular_file(data("google_tasks_cache.sqlite3")));
  // cache_set_aside holds the new name of the folder, relative to the data folder.
  EXPECT_TRUE(fs::is_directory(data(app_->data_folder->cache_set_aside)));
  auto guard = service_->state_lock.lock();
  ASSERT_TRUE(guard);
  EXPECT_EQ(service_->state.baseline_kind, "existing_install");
}

// The broken lock stops the analytics steps, not the hook: the database still opens, so the
// session is started with ready set to true.
TEST_F(SetupTest, APoisonedStateLockSkipsTheAnalyticsStepsButTheSessionStillStarts) {
  store_language("zh");
  service_->state_lock.mark_broken();
  ASSERT_TRUE(setup_application(shell_, app_, startup()));
  EXPECT_FALSE(fs::exists(data("analytics-state.json")));  // initialisation wrote nothing
  EXPECT_EQ(sessions_, std::vector<bool>{true});
  EXPECT_TRUE(shell_.state<TrayMenuItems>());
}

TEST_F(SetupTest, AMigrationFailureStillBuildsTheTray) {
  // A plain file where the autostart folder belongs makes the migration fail.
  vornu::testing::write_file(dir_ / "config" / "autostart", "not a folder");
  ::testing::internal::CaptureStderr();
  const auto result = setup_application(shell_, app_, startup());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(result);
  // rfind from position 0 tests for a prefix, so the migration's message has to be the first thing
  // written to stderr.
  EXPECT_EQ(err.rfind("Vornu startup migration: ", 0), 0u) << err;
  EXPECT_EQ(shell_.log.back(), "tray");
}

// The error text comes back unchanged from the hook, and the menu items stay managed although the
// tray was refused.
TEST_F(SetupTest, ATrayFailureEndsTheHookWithItsText) {
  shell_.failures["tray"] = "no tray for you";
  EXPECT_EQ(setup_application(shell_, app_, startup()), Status(fail("no tray for you")));
  EXPECT_TRUE(shell_.state<TrayMenuItems>());
}

// Here the hook does not return an error but ends the process with code 101. EXPECT_EXIT runs it
// in a child process, so this one survives.
TEST_F(SetupTest, ASessionThatCannotStartStopsTheProcess) {
  AnalyticsStartup steps = startup();
  steps.start_session = [](shell::Shell&, std::shared_ptr<AppHandle>, bool) -> Status {
    return fail("Resource temporarily unavailable");
  };
  EXPECT_EXIT((void)setup_application(shell_, app_, steps), ::testing::ExitedWithCode(101),
              "Resource temporarily unavailable");
}

}  // namespace
}  // namespace vornu::lib
