// Private folders and files, whole-file reads and atomic replacement, under the
// permissive umask many desktops run with.
#include "platform/files.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/file_locks.h"
#include "support/atomic_write_death.h"
#include "support/scoped_mount.h"
#include "support/temp_dir.h"

namespace vornu::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class UmaskSet {
 public:
  explicit UmaskSet(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskSet() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(PrivateFiles, FoldersAndFilesAreTheUsersOwnAndExistingOnesAreTightened) {
  const UmaskSet umask(022);
  TempDir dir;
  ASSERT_TRUE(ensure_private_folder(dir / "a" / "b"));
  EXPECT_EQ(mode_of(dir / "a" / "b"), 0700u);
  fs::create_directories(dir / "open");
  ::chmod((dir / "open").c_str(), 0755);
  ASSERT_TRUE(ensure_private_folder(dir / "open"));
  EXPECT_EQ(mode_of(dir / "open"), 0700u);

  ASSERT_TRUE(ensure_private_file(dir / "new.db"));
  EXPECT_EQ(mode_of(dir / "new.db"), 0600u);
  testing::write_file(dir / "old.db", "kept");
  ::chmod((dir / "old.db").c_str(), 0644);
  ASSERT_TRUE(ensure_private_file(dir / "old.db"));
  EXPECT_EQ(mode_of(dir / "old.db"), 0600u);
  EXPECT_EQ(testing::read_file(dir / "old.db"), "kept");
}

TEST(PrivateFiles, AtomicWriteReplacesWholeAndPrivate) {
  const UmaskSet umask(022);
  TempDir dir;
  const fs::path file = dir / "state.json";
  testing::write_file(file, "old");
  ::chmod(file.c_str(), 0644);
  ASSERT_TRUE(write_file_atomically(file, "new", dir / "state.next"));
  EXPECT_EQ(testing::read_file(file), "new");
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_FALSE(fs::exists(dir / "state.next"));

  // A temporary file that cannot be made leaves the file as it was.
  fs::create_directories(dir / "blocked.next" / "inside");
  auto refused = write_file_atomically(file, "other", dir / "blocked.next");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("blocked.next"), std::string::npos) << refused.error();
  EXPECT_EQ(testing::read_file(file), "new");
}

TEST(PrivateFilesDeathTest, DyingBeforeTheRenameKeepsTheOldFile) {
  TempDir dir;
  const fs::path file = dir / "state.json";
  testing::write_file(file, "old");
  testing::expect_death_between_write_and_rename([&] { (void)write_file_atomically(file, "new", dir / "state.next"); });
  EXPECT_EQ(testing::read_file(file), "old");
  EXPECT_EQ(testing::read_file(dir / "state.next"), "new");
}

TEST(PrivateFiles, WholeFileReads) {
  TempDir dir;
  EXPECT_EQ(read_whole_file(dir / "missing"), Result<std::optional<std::string>>(std::nullopt));
  EXPECT_EQ(read_whole_file(dir / "missing" / "below"), Result<std::optional<std::string>>(std::nullopt));
  const std::string big = std::string(100'000, 'x') + std::string("\n\0end", 5);
  testing::write_file(dir / "big", big);
  EXPECT_EQ(read_whole_file(dir / "big")->value_or(""), big);
  fs::create_directories(dir / "folder");
  EXPECT_FALSE(read_whole_file(dir / "folder").has_value());
}

// A folder already private on a read-only file system passes (nothing to change); one
// that would need its mode changed there fails with the system's text.
TEST(PrivateFiles, AReadOnlyFolderPassesWhenItIsPrivateAlready) {
  testing::TempDir dir;
  const auto private_one = dir / "private";
  const auto open_one = dir / "open";
  ASSERT_TRUE(ensure_private_folder(private_one).has_value());
  std::filesystem::create_directories(open_one);
  ::chmod(open_one.c_str(), 0755);
  auto a = testing::ScopedMount::read_only(private_one);
  auto b = testing::ScopedMount::read_only(open_one);
  ASSERT_TRUE(a.mounted() && b.mounted()) << a.error() << b.error();
  EXPECT_TRUE(ensure_private_folder(private_one).has_value());
  auto refused = ensure_private_folder(open_one);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("Read-only file system"), std::string::npos) << refused.error();
}

TEST(PrivateFiles, AnExclusiveLockIsHeldUntilItsDescriptorCloses) {
  testing::TempDir dir;
  const auto file = dir / "folder.lock";
  auto first = try_lock_file_exclusively(file);
  ASSERT_TRUE(first.has_value() && first->has_value());
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Another open of the file (as another process's would be) cannot take it.
  auto second = try_lock_file_exclusively(file);
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->has_value());
  ::close(**first);
  auto third = try_lock_file_exclusively(file);
  ASSERT_TRUE(third.has_value() && third->has_value());
  ::close(**third);
  EXPECT_FALSE(try_lock_file_exclusively(dir / "missing" / "x.lock").has_value());
}

// A program the process starts (the browser, the installer, the folder opener) must not
// keep the folder locked after the process lets go of it or ends: the next run would
// find the folder held elsewhere for as long as that program lives.
TEST(FolderLock, AProgramTheProcessStartsDoesNotKeepTheLock) {
  testing::TempDir dir;
  const auto file = dir / "folder.lock";
  FileLocks& locks = *system_file_locks();
  auto held = locks.try_lock(file);
  ASSERT_EQ(held.outcome, FileLocks::Outcome::kHeld) << held.error;

  pid_t child = -1;
  char sleep_path[] = "/bin/sleep";
  char seconds[] = "30";
  char* argv[] = {sleep_path, seconds, nullptr};
  ASSERT_EQ(::posix_spawn(&child, sleep_path, nullptr, nullptr, argv, environ), 0);
  locks.release(held.fd);
  auto again = locks.try_lock(file);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(again.outcome, FileLocks::Outcome::kHeld) << "the started program kept the lock";
  locks.release(again.fd);
}

// What stands in the lock's place decides: a folder or a symbolic link fails with the
// system's text, a lock file deleted or replaced no longer counts as the one held.
TEST(FolderLock, ALockInAForeignPlaceFailsAndALostFileIsNoticed) {
  testing::TempDir dir;
  FileLocks& locks = *system_file_locks();
  fs::create_directories(dir / "a-folder.lock");
  auto folder = locks.try_lock(dir / "a-folder.lock");
  EXPECT_EQ(folder.outcome, FileLocks::Outcome::kFailed);
  EXPECT_NE(folder.error.find("a-folder.lock"), std::string::npos) << folder.error;
  testing::write_file(dir / "target", "");
  fs::create_symlink(dir / "target", dir / "a-link.lock");
  EXPECT_EQ(locks.try_lock(dir / "a-link.lock").outcome, FileLocks::Outcome::kFailed);

  const auto file = dir / "folder.lock";
  auto held = locks.try_lock(file);
  ASSERT_EQ(held.outcome, FileLocks::Outcome::kHeld);
  EXPECT_TRUE(locks.still_names(held.fd, file));
  fs::remove(file);
  EXPECT_FALSE(locks.still_names(held.fd, file));
  testing::write_file(file, "");
  EXPECT_FALSE(locks.still_names(held.fd, file));
  locks.release(held.fd);
}

}  // namespace
}  // namespace vornu::platform
