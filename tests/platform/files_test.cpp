// Private folders and files, whole-file reads and atomic replacement, under the
// permissive umask many desktops run with.
#include "platform/files.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/atomic_write_death.h"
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

}  // namespace
}  // namespace vornu::platform
