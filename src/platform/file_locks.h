#pragma once
// The data folder's single-writer lock: an exclusive lock on one file of the folder,
// held for the life of the process. Behind an interface so that a file system whose
// locks do not work (a network share without a lock service) can be stood in for.
#include <filesystem>
#include <memory>
#include <string>

namespace vornu {

class FileLocks {
 public:
  enum class Outcome {
    kHeld,           // this process now holds it; `fd` keeps it
    kHeldElsewhere,  // another process holds it
    kFailed,         // it could not be taken at all; `error` says why
  };
  struct Attempt {
    Outcome outcome = Outcome::kFailed;
    int fd = -1;
    std::string error;
  };

  virtual ~FileLocks() = default;
  // Takes an exclusive lock on `file` (a regular file, created 0600 when missing; a
  // symbolic link or a folder in its place fails) without waiting. The lock is not
  // inherited by programs the process starts.
  virtual Attempt try_lock(const std::filesystem::path& file) = 0;
  // Whether `file` still names the file that `fd` locks: false once it has been deleted
  // or replaced, when a second process could lock a new file of the same name.
  virtual bool still_names(int fd, const std::filesystem::path& file) = 0;
  // Lets go of a lock taken here.
  virtual void release(int fd) = 0;
};

// The operating system's file locks (flock).
std::shared_ptr<FileLocks> system_file_locks();

}  // namespace vornu
