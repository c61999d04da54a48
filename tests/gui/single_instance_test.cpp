#include "shell/gtk/single_instance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>

#include "support/temp_dir.h"

namespace vornu::shell::gtk {
namespace {

namespace fs = std::filesystem;

class SingleInstanceTest : public ::testing::Test {
 protected:
  SingleInstanceTest() : runtime_("XDG_RUNTIME_DIR", dir_.path().string()) {}
  vornu::testing::TempDir dir_;
  vornu::testing::ScopedEnv runtime_;
};

TEST_F(SingleInstanceTest, ASecondLaunchHandsItsArgumentsToTheFirst) {
  SingleInstance first("com.example.app");
  ASSERT_EQ(first.acquire_or_hand_over({}), Result<SingleInstance::Outcome>(SingleInstance::Outcome::Primary));
  EXPECT_EQ(fs::status(dir_ / "vornu").permissions() & fs::perms::all, fs::perms::owner_all);

  auto second = std::async(std::launch::async, [] {
    SingleInstance later("com.example.app");
    return later.acquire_or_hand_over({{"--flag", "a b", "ünï"}, "/some/where"});
  });
  auto launch = first.accept_one();
  ASSERT_TRUE(launch);
  EXPECT_EQ(launch->args, (std::vector<std::string>{"--flag", "a b", "ünï"}));
  EXPECT_EQ(launch->cwd, "/some/where");
  EXPECT_EQ(second.get(), Result<SingleInstance::Outcome>(SingleInstance::Outcome::HandedOver));
}

TEST_F(SingleInstanceTest, OtherIdentifiersAreOtherInstances) {
  SingleInstance first("com.example.one");
  SingleInstance other("com.example.two");
  ASSERT_EQ(first.acquire_or_hand_over({}), Result<SingleInstance::Outcome>(SingleInstance::Outcome::Primary));
  EXPECT_EQ(other.acquire_or_hand_over({}), Result<SingleInstance::Outcome>(SingleInstance::Outcome::Primary));
}

TEST_F(SingleInstanceTest, AReleasedOrCrashedInstanceLeavesNothingToHandOverTo) {
  {
    SingleInstance first("com.example.app");
    ASSERT_TRUE(first.acquire_or_hand_over({}));
    first.release();  // as before a restart
    SingleInstance next("com.example.app");
    EXPECT_EQ(next.acquire_or_hand_over({}), Result<SingleInstance::Outcome>(SingleInstance::Outcome::Primary));
  }
  // A socket file left behind without a lock holder is stale.
  vornu::testing::write_file(dir_ / "vornu" / "com.example.app.sock", "");
  SingleInstance again("com.example.app");
  EXPECT_EQ(again.acquire_or_hand_over({}), Result<SingleInstance::Outcome>(SingleInstance::Outcome::Primary));
}

TEST_F(SingleInstanceTest, AFolderOthersMayWriteIsRefused) {
  fs::create_directories(dir_ / "vornu");
  ::chmod((dir_ / "vornu").c_str(), 0777);
  SingleInstance first("com.example.app");
  auto outcome = first.acquire_or_hand_over({});
  ASSERT_FALSE(outcome);
  EXPECT_NE(outcome.error().find("not a private folder"), std::string::npos) << outcome.error();
}

TEST_F(SingleInstanceTest, WithoutARuntimeFolderAPrivateTemporaryFolderServes) {
  vornu::testing::ScopedEnv no_runtime("XDG_RUNTIME_DIR", std::nullopt);
  vornu::testing::ScopedEnv tmp("TMPDIR", dir_.path().string());
  auto dir = SingleInstance::runtime_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(dir->parent_path(), dir_.path());
  EXPECT_EQ(dir->filename().string().rfind("vornu-", 0), 0u);
  SingleInstance first("com.example.app");
  EXPECT_EQ(first.acquire_or_hand_over({}), Result<SingleInstance::Outcome>(SingleInstance::Outcome::Primary));
}

}  // namespace
}  // namespace vornu::shell::gtk
