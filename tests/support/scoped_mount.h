#pragma once
// Mounts for the faults a disk or an administrator brings: a small tmpfs (a disk that
// fills up) and a read-only bind mount of a folder (a folder that cannot be written).
// Both are undone at scope exit. A mount needs the privilege to mount: a test that
// cannot have it fails with the reason rather than passing unseen.
#include <filesystem>
#include <string>

namespace vornu::testing {

class ScopedMount {
 public:
  // A tmpfs of `bytes` (rounded up to pages by the kernel) on `where`, created when missing.
  static ScopedMount tmpfs(const std::filesystem::path& where, std::size_t bytes);
  // `folder` bound onto itself read-only: every write below it fails with EROFS.
  static ScopedMount read_only(const std::filesystem::path& folder);

  ScopedMount(ScopedMount&& other) noexcept;
  ScopedMount& operator=(ScopedMount&&) = delete;
  ~ScopedMount();

  // Empty when mounted; else why not (the test asserts on it).
  const std::string& error() const { return error_; }
  bool mounted() const { return error_.empty(); }

 private:
  ScopedMount() = default;
  std::filesystem::path where_;
  std::string error_;
};

// Fills the file system under `folder` with one file until it is full; returns its path.
std::filesystem::path fill_file_system(const std::filesystem::path& folder);

}  // namespace vornu::testing
