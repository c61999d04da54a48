/*
 * Makes mounts that undo themselves, and fills a file system up. The recorded path decides whether
 * the destructor unmounts, while the error text tells the test whether the mount is usable; the
 * two are set separately.
 */
#include "support/scoped_mount.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace vornu::testing {

ScopedMount ScopedMount::tmpfs(const std::filesystem::path& where, std::size_t bytes) {
  ScopedMount m;
  std::error_code ec;
  std::filesystem::create_directories(where, ec);
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  if (::mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    m.error_ = "mount tmpfs on " + where.string() + ": " + std::strerror(errno);
    return m;
  }
  // Recorded after the mount succeeded, so a failed one leaves nothing for the destructor to
  // unmount.
  m.where_ = where;
  return m;
}

ScopedMount ScopedMount::read_only(const std::filesystem::path& folder) {
  ScopedMount m;
  if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    m.error_ = "bind " + folder.string() + ": " + std::strerror(errno);
    return m;
  }
  // Recorded before the remount: if that fails, the error is set but the bind mount is still
  // undone.
  m.where_ = folder;
  // A bind mount takes the read-only flag only on a remount of itself.
  if (::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
    m.error_ = "remount " + folder.string() + " read-only: " + std::strerror(errno);
  }
  return m;
}

ScopedMount::ScopedMount(ScopedMount&& other) noexcept
    : where_(std::move(other.where_)), error_(std::move(other.error_)) {
  // A moved-from path has no guaranteed value; left set, it would unmount the folder under its new
  // owner.
  other.where_.clear();
}

ScopedMount::~ScopedMount() {
  if (!where_.empty()) (void)::umount2(where_.c_str(), MNT_DETACH);
}

std::filesystem::path fill_file_system(const std::filesystem::path& folder) {
  const std::filesystem::path filler = folder / "filler";
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return filler;
  const std::vector<char> block(512, 'x');
  // Ends when a write stores nothing more, normally because the disk is full.
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  ::close(fd);
  return filler;
}

}  // namespace vornu::testing
