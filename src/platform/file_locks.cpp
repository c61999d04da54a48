/*
 * Maps a non-waiting flock attempt onto three outcomes: error, held by another, or held with the
 * open descriptor that carries the lock until release closes it.
 */
#include "platform/file_locks.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"

namespace vornu {
namespace {

class SystemFileLocks final : public FileLocks {
 public:
  Attempt try_lock(const std::filesystem::path& file) override {
    auto held = platform::try_lock_file_exclusively(file);
    if (!held) return {Outcome::kFailed, -1, held.error()};
    if (!*held) return {Outcome::kHeldElsewhere, -1, {}};
    return {Outcome::kHeld, **held, {}};
  }

  bool still_names(int fd, const std::filesystem::path& file) override {
    struct stat held {};
    struct stat named {};
    // lstat does not follow links, so a symbolic link put in the file's place shows its own inode
    // and counts as a replacement; a failed call counts the same.
    if (::fstat(fd, &held) != 0 || ::lstat(file.c_str(), &named) != 0) return false;
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino && held.st_nlink > 0;
  }

  void release(int fd) override {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::shared_ptr<FileLocks> system_file_locks() {
  static const std::shared_ptr<FileLocks> locks = std::make_shared<SystemFileLocks>();
  return locks;
}

}  // namespace vornu
