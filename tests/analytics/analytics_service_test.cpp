/*
 * Checks how the analytics state comes up at start: what is read from the state file, what is
 * accepted, what is written back and what remains in memory when a step fails. The tests prepare
 * the data folder or the lock first, then run initialize_analytics_state and compare the file's
 * exact text, the current epoch and the state behind the lock. The main loop is not started, as
 * nothing here needs posted work. The last tests cover the start-up language, the form of an epoch
 * and the conditions under which one is reported.
 */
#include "analytics/analytics_service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "analytics/persisted_state.h"
#include "analytics_fixture.h"

namespace vornu::analytics {
namespace {

using testing_support::AnalyticsFixture;
using vornu::testing::read_file;
using vornu::testing::write_file;

// 32 letters and digits, the accepted form; the table below derives its faulty epochs from it.
const std::string kAnalyticsServiceEpoch = "Abcdefghijklmnopqrstuvwxyz012345";

class InitializeTest : public AnalyticsFixture {
 protected:
  // The same folder that the fixture gives to the service as its application data.
  std::filesystem::path data() { return dir_.path() / "data"; }
  std::filesystem::path state_file() { return data() / "analytics-state.json"; }
};

TEST_F(InitializeTest, FirstStartSwitchesOnWithANewEpochAndWritesTheFile) {
  initialize_analytics_state(*service_);
  const auto epoch = current_analytics_epoch(*service_);
  ASSERT_TRUE(epoch.has_value());
  EXPECT_TRUE(is_epoch_form(*epoch)) << *epoch;
  // Compares the whole text, so key order, missing spaces and explicit nulls are part of the
  // file's format.
  EXPECT_EQ(read_file(state_file()), R"({"enabled":true,"epoch":")" + *epoch +
                                         R"(","first_seen":false,"observed_version":null,"pending_update":null})");
  with_state([&](AnalyticsState& s) {
    EXPECT_EQ(s.baseline_kind, "unknown");
    EXPECT_EQ(s.state_path, state_file());
    return 0;
  });
}

// One start over a state file that already exists, with the result expected in memory and on disk.
struct StartRow {
  const char* what;
  std::string file;        // written before start
  bool on;                 // analytics on afterwards
  std::string saved;       // the file afterwards
};

TEST_F(InitializeTest, StateFileTable) {
  const std::string defaults =
      R"({"enabled":false,"epoch":null,"first_seen":false,"observed_version":null,"pending_update":null})";
  // Rejected content is replaced by the switched-off defaults, never repaired. substr(1) leaves 31
  // characters, and the hyphen row adds one to reach 32 again, so only the character is at fault.
  // The non-ASCII row has 16 + 8 * 2 = 32 bytes, so a check of length alone would accept it. The
  // epoch's form counts only while analytics is on, which is why the switched-off row keeps its
  // odd epoch.
  const std::vector<StartRow> rows = {
      {"valid and on", R"({"enabled":true,"epoch":")" + kAnalyticsServiceEpoch + R"("})", true,
       R"({"enabled":true,"epoch":")" + kAnalyticsServiceEpoch + R"(","first_seen":false,"observed_version":null,"pending_update":null})"},
      {"undecodable", "{", false, defaults},
      {"a 31-character epoch", R"({"enabled":true,"epoch":")" + kAnalyticsServiceEpoch.substr(1) + R"("})", false, defaults},
      {"an epoch with a hyphen", R"({"enabled":true,"epoch":")" + kAnalyticsServiceEpoch.substr(1) + R"(-"})", false, defaults},
      {"an epoch of 32 non-ASCII bytes", R"({"enabled":true,"epoch":")" + std::string(16, 'a') + "éééééééé" + R"("})",
       false, defaults},
      {"enabled without an epoch", R"({"enabled":true})", false, defaults},
      {"an extra top-level key", R"({"enabled":true,"epoch":")" + kAnalyticsServiceEpoch + R"(","x":1})", false, defaults},
      {"off keeps an epoch of any form", R"({"enabled":false,"epoch":"not-an-epoch","first_seen":true})", false,
       R"({"enabled":false,"epoch":"not-an-epoch","first_seen":true,"observed_version":null,"pending_update":null})"},
      {"the array forms", R"([true,")" + kAnalyticsServiceEpoch + R"(",true,"0.1.47",["0.1.48","0.1.47"]])", true,
       R"({"enabled":true,"epoch":")" + kAnalyticsServiceEpoch +
           R"(","first_seen":true,"observed_version":"0.1.47","pending_update":{"target":"0.1.48","previous":"0.1.47"}})"},
      {"a byte-order mark", "\xEF\xBB\xBF{\"enabled\":true,\"epoch\":\"" + kAnalyticsServiceEpoch + "\"}", false, defaults},
      {"spaces only", "   ", false, defaults},
      {"enabled false alone", R"({"enabled":false})", false, defaults},
  };
  for (const auto& row : rows) {
    // Gives each row a new service; the folder stays the same, so the write below replaces what
    // the previous row left.
    SetUp();
    write_file(state_file(), row.file);
    initialize_analytics_state(*service_);
    EXPECT_EQ(current_analytics_epoch(*service_).has_value(), row.on) << row.what;
    if (row.on) {
      EXPECT_EQ(current_analytics_epoch(*service_), kAnalyticsServiceEpoch) << row.what;
    }
    EXPECT_EQ(read_file(state_file()), row.saved) << row.what;
  }
}

TEST_F(InitializeTest, AnUnreadableFileStartsOff) {
  // A folder in the file's place exists but cannot be read as a file, unlike a first start, where
  // nothing is there and analytics goes on.
  std::filesystem::create_directories(state_file() / "child");
  initialize_analytics_state(*service_);
  EXPECT_EQ(current_analytics_epoch(*service_), std::nullopt);
  with_state([](AnalyticsState& s) {
    EXPECT_EQ(s.persisted, Persisted{});
    return 0;
  });
}

TEST_F(InitializeTest, AFailedSaveLeavesAnalyticsOffForTheRun) {
  write_file(state_file(), R"({"enabled":true,"epoch":")" + kAnalyticsServiceEpoch + R"("})");
  // A folder under the name of the save's temporary file makes the save fail. The state file
  // itself is valid and on, so only that failure can leave analytics off.
  std::filesystem::create_directories(data() / "analytics-state.next");
  initialize_analytics_state(*service_);
  EXPECT_EQ(current_analytics_epoch(*service_), std::nullopt);
  with_state([&](AnalyticsState& s) {
    EXPECT_EQ(s.persisted, Persisted{});
    EXPECT_EQ(s.state_path, state_file());  // a later save tries again
    return 0;
  });
}

TEST_F(InitializeTest, AnExistingCacheDatabaseIsAnExistingInstall) {
  // An empty file is enough: its presence decides, not its content.
  write_file(data() / "google_tasks_cache.sqlite3", "");
  initialize_analytics_state(*service_);
  with_state([](AnalyticsState& s) {
    EXPECT_EQ(s.baseline_kind, "existing_install");
    return 0;
  });
}

// Fails every folder lookup, as a platform without a known data folder would.
class FailingPaths final : public AppPaths {
 public:
  Result<std::filesystem::path> app_data_dir() const override { return fail("unknown path"); }
  Result<std::filesystem::path> app_local_data_dir() const override { return fail("unknown path"); }
};

TEST_F(InitializeTest, WithoutADataFolderTheConstructedStateStays) {
  // Paths belong to the host that a service is made with, so this needs a second service rather
  // than a change to service_.
  AnalyticsHost host = service_->host();
  host.paths = std::make_shared<FailingPaths>();
  auto service = new_analytics_service(host);
  initialize_analytics_state(*service);
  EXPECT_EQ(current_analytics_epoch(*service), std::nullopt);
  // with_state reads service_, so the second service is locked by hand.
  auto guard = service->state_lock.lock();
  EXPECT_FALSE(service->state.state_path.has_value());
  EXPECT_EQ(service->state.baseline_kind, "unknown");
}

TEST_F(InitializeTest, ABrokenLockChangesNothing) {
  break_state_lock();
  initialize_analytics_state(*service_);
  // The file's absence shows that a broken lock stops the start before anything is saved.
  EXPECT_FALSE(std::filesystem::exists(state_file()));
  EXPECT_EQ(current_analytics_epoch(*service_), std::nullopt);
}

TEST_F(InitializeTest, StartupLanguage) {
  // No language falls back to "en"; a given one is stored as it is, region included.
  apply_startup_language(*service_, std::nullopt);
  EXPECT_EQ(with_state([](AnalyticsState& s) { return s.ui_language; }), "en");
  apply_startup_language(*service_, "zh");
  EXPECT_EQ(with_state([](AnalyticsState& s) { return s.ui_language; }), "zh");
  apply_startup_language(*service_, "fr-CA");
  EXPECT_EQ(with_state([](AnalyticsState& s) { return s.ui_language; }), "fr-CA");
}

TEST(AnalyticsEpoch, IsThirtyTwoLettersAndDigitsAndNewEachTime) {
  // A repeated epoch would leave the set with fewer than 50 entries.
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string epoch = new_analytics_epoch();
    EXPECT_TRUE(is_epoch_form(epoch)) << epoch;
    seen.insert(epoch);
  }
  EXPECT_EQ(seen.size(), 50u);
  // One character too few, one too many, then the right length with a character that is neither
  // letter nor digit.
  EXPECT_FALSE(is_epoch_form(std::string(31, 'a')));
  EXPECT_FALSE(is_epoch_form(std::string(33, 'a')));
  EXPECT_FALSE(is_epoch_form(std::string(31, 'a') + "_"));
}

TEST_F(InitializeTest, CurrentEpochFollowsTheSwitchAndTheLock) {
  EXPECT_EQ(current_analytics_epoch(*service_), std::nullopt);
  switch_on(kAnalyticsServiceEpoch);
  EXPECT_EQ(current_analytics_epoch(*service_), kAnalyticsServiceEpoch);
  // Clears only the switch and leaves the epoch stored, so the missing answer comes from enabled
  // alone.
  with_state([](AnalyticsState& s) {
    s.persisted.enabled = false;
    return 0;
  });
  EXPECT_EQ(current_analytics_epoch(*service_), std::nullopt);
  // On again before the lock breaks, so that the broken lock is the only reason left for having no
  // epoch.
  switch_on(kAnalyticsServiceEpoch);
  break_state_lock();
  EXPECT_EQ(current_analytics_epoch(*service_), std::nullopt);
}

}  // namespace
}  // namespace vornu::analytics
