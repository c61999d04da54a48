/*
 * Checks that the browser profile folder named after an epoch is deleted with repeated attempts,
 * and that nothing beside or behind it is touched. The tests build real folders in a temporary
 * directory and pass in a ProfileRemoval with replaced hooks, so pauses are recorded instead of
 * waited for, failures can be ordered, and background work runs at once. All but the last test
 * call remove_old_sender_profile directly; the last enters through discard_sender_profile, which
 * checks the epoch before it starts anything.
 */
#include "analytics/sender_profile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "platform/app_paths.h"
#include "support/temp_dir.h"

namespace vornu::analytics {
namespace {

namespace fs = std::filesystem;

// Three characters plus 29 make 32, with both letter cases and a digit. The last test shows that
// 31 and 33 characters are refused.
const std::string kSenderProfileEpoch = "Ab3" + std::string(29, 'z');

// A local data folder with the epoch's profile (a file inside), a sibling profile and
// a file beside the profiles folder; pauses and removals are counted, and a removal
// fails as often as asked before it does the real one.
class SenderProfileTest : public ::testing::Test {
 public:
  // Folders that already exist are no error here and the small files are written anew, so the
  // table test can call this again to bring back a deleted profile.
  void SetUp() override {
    fs::create_directories(profile() / "Default");
    std::ofstream(profile() / "Default" / "Cookies") << "c";
    fs::create_directories(sibling());
    std::ofstream(local() / "analytics-state.json") << "{}";
    removal_.sleep = [this](std::chrono::milliseconds pause) { pauses_.push_back(pause); };
    removal_.remove = [this](const fs::path& folder) {
      // Recorded before the outcome is decided, so failed attempts are counted too.
      removed_.push_back(folder);
      if (failures_left_ > 0) {
        --failures_left_;
        return false;
      }
      return real_profile_removal().remove(folder);
    };
    removal_.start_thread = [this](std::function<void()> body) {
      started_ = true;
      // The removal is finished before discard_sender_profile returns, so the test can check the
      // disk without waiting.
      body();  // at once, on this thread
      return true;
    };
  }

  fs::path local() const { return dir_.path() / "local"; }
  fs::path profiles() const { return local() / kProfilesFolder; }
  fs::path profile() const { return profiles() / kSenderProfileEpoch; }
  // Thirty-two letters look like an epoch as well, so this folder survives only if the removal
  // keeps to the one profile it was given.
  fs::path sibling() const { return profiles() / std::string(32, 'B'); }

  void run() { remove_old_sender_profile(local(), profiles(), profile(), removal_); }
  void expect_neighbours_kept() {
    EXPECT_TRUE(fs::is_directory(sibling()));
    EXPECT_TRUE(fs::exists(local() / "analytics-state.json"));
  }

  vornu::testing::TempDir dir_;
  ProfileRemoval removal_;
  std::vector<std::chrono::milliseconds> pauses_;
  std::vector<fs::path> removed_;
  int failures_left_ = 0;
  bool started_ = false;
};

// A pause of 500 ms comes before each attempt, and ten attempts are the limit. With one failure
// the sequence is pause, fail, pause, succeed: two pauses and two calls. With 100 failures it
// stops after ten of each and the profile stays.
TEST_F(SenderProfileTest, TheProfileGoesAtTheFirstAttemptThatSucceeds) {
  struct Row {
    int failures;
    std::size_t attempts;
    bool gone;
  };
  for (const Row& row : {Row{0, 1, true}, Row{1, 2, true}, Row{100, 10, false}}) {
    SetUp();
    pauses_.clear();
    removed_.clear();
    failures_left_ = row.failures;
    // Resolved before the run, while the folder still exists. The removal is handed the resolved
    // path, which can differ from profile() when the temporary directory is reached through a
    // link.
    const fs::path real = fs::canonical(profile());
    run();
    EXPECT_EQ(pauses_, std::vector<std::chrono::milliseconds>(row.attempts, std::chrono::milliseconds(500)))
        << row.failures;
    EXPECT_EQ(removed_, std::vector<fs::path>(row.attempts, real)) << row.failures;
    EXPECT_EQ(fs::exists(profile()), !row.gone) << row.failures;
    expect_neighbours_kept();
  }
}

// One pause is recorded because the wait comes before the look at the disk; the missing folder
// then ends the work with no attempt.
TEST_F(SenderProfileTest, AMissingProfileEndsAfterOnePause) {
  fs::remove_all(profile());
  run();
  EXPECT_EQ(pauses_.size(), 1u);
  EXPECT_TRUE(removed_.empty());
  expect_neighbours_kept();
}

TEST_F(SenderProfileTest, ALinkedProfileOrProfilesFolderIsLeftAloneAndSoIsItsTarget) {
  const fs::path elsewhere = dir_.path() / "elsewhere";
  fs::create_directories(elsewhere / kSenderProfileEpoch / "Default");

  // The profile folder a link to a folder outside.
  fs::remove_all(profile());
  fs::create_directory_symlink(elsewhere / kSenderProfileEpoch, profile());
  run();
  EXPECT_TRUE(removed_.empty());
  EXPECT_TRUE(fs::is_symlink(profile()));
  EXPECT_TRUE(fs::is_directory(elsewhere / kSenderProfileEpoch / "Default"));

  // The profiles folder a link to a place outside the local data folder.
  fs::remove_all(profiles());
  // Now the profile path leads to a real folder, with the link one level higher, so looking at the
  // profile folder alone would not notice it.
  fs::create_directory_symlink(elsewhere, profiles());
  run();
  EXPECT_TRUE(removed_.empty());
  EXPECT_TRUE(fs::is_symlink(profiles()));
  EXPECT_TRUE(fs::is_directory(elsewhere / kSenderProfileEpoch / "Default"));
}

TEST_F(SenderProfileTest, LinksInsideTheProfileAreRemovedNotFollowed) {
  const fs::path outside = dir_.path() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "keep") << "k";
  // Deletion must drop this link as an entry; walking through it would delete "keep" outside the
  // profile.
  fs::create_directory_symlink(outside, profile() / "link");
  run();
  EXPECT_FALSE(fs::exists(profile()));
  EXPECT_TRUE(fs::exists(outside / "keep"));
}

TEST_F(SenderProfileTest, OnlyAWellFormedEpochStartsARemoval) {
  AnalyticsHost host;
  host.paths = make_fixed_app_paths(local());
  // The hooks are copied, but they capture this fixture, so the copy still sets started_ and
  // records here.
  host.profile_removal = std::make_shared<ProfileRemoval>(removal_);
  auto service = new_analytics_service(host);
  // The first two miss the length by one. The next five have 32 bytes but hold something other
  // than ASCII letters and digits: the accented letter takes two bytes, so 30 + 2 = 32, and "../"
  // plus 29 letters would lead out of the profiles folder.
  const std::vector<std::string> refused = {
      std::string(31, 'a'),      std::string(33, 'a'),       std::string(31, 'a') + "-",
      std::string(31, 'a') + ".", std::string(31, 'a') + "/", std::string(30, 'a') + "\xc3\xa9",
      "../" + std::string(29, 'a'), "",
  };
  for (const auto& epoch : refused) {
    discard_sender_profile(*service, epoch);
    EXPECT_FALSE(started_) << epoch;
  }
  EXPECT_TRUE(fs::exists(profile()));

  discard_sender_profile(*service, kSenderProfileEpoch);
  EXPECT_TRUE(started_);
  EXPECT_FALSE(fs::exists(profile()));
  expect_neighbours_kept();
}

}  // namespace
}  // namespace vornu::analytics
