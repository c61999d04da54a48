/*
 * Wraps POSIX file calls so that a failure comes back as the path, the system's text and the error
 * number. The private-folder, private-file and atomic-write functions set the mode after creation,
 * since the mode given to open is cut by the umask and ignored for an existing file. An atomic
 * write goes temporary file, flush, hook, rename, folder flush; renaming before the flush could
 * leave an incomplete file at the target name after a power loss.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace vornu::platform {
namespace fs = std::filesystem;
namespace {

std::string os_error_text(const fs::path& path, int error) {
  return path.string() + ": " + std::strerror(error) + " (os error " + std::to_string(error) + ")";
}

std::mutex& hook_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::function<void()>& atomic_write_hook() {
  static std::function<void()> hook;
  return hook;
}

// A rename is durable only once its folder's entry is on disk.
int sync_folder(const fs::path& folder) {
  // A bare file name has an empty parent path, which stands for the working directory.
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int rc = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return rc;
}

}  // namespace

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may take fewer bytes than asked; the rest goes out on the next round.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

Status ensure_private_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(os_error_text(folder, ec.value()));
  // Changed only when it differs: a folder already private but on a read-only file system
  // (or owned by someone else) refuses a chmod, and must still be readable.
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return fail(os_error_text(folder, errno));
  // The mask takes in the setuid, setgid and sticky bits too, so 02700 does not pass as 0700.
  if ((st.st_mode & 07777) == 0700) return {};
  if (::chmod(folder.c_str(), 0700) != 0) return fail(os_error_text(folder, errno));
  return {};
}

Status ensure_private_file(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(os_error_text(file, errno));
  // errno is kept before close, which may overwrite it.
  const int rc = ::fchmod(fd, 0600) == 0 ? 0 : errno;
  ::close(fd);
  if (rc != 0) return fail(os_error_text(file, rc));
  return {};
}

Result<std::optional<int>> try_lock_file_exclusively(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(os_error_text(file, errno));
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EINTR) continue;
    ::close(fd);
    // A lock held through another open of the file is an answer, not an error.
    if (error == EWOULDBLOCK) return std::optional<int>();
    return fail(os_error_text(file, error));
  }
  return std::optional<int>(fd);
}

Result<std::optional<std::string>> read_whole_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // ENOTDIR means a parent in the path is not a folder, so the file cannot exist either.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>();
    return fail(os_error_text(path, errno));
  }
  std::string content;
  char buffer[8192];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return fail(os_error_text(path, error));
    }
    // Zero bytes is the end of the file; an empty file gives an empty string, not std::nullopt.
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(content));
}

Status write_file_atomically(const fs::path& path, std::string_view bytes, const fs::path& temporary) {
  std::error_code ignored;
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    const int error = errno;
    // A symbolic link at this name makes open fail through O_NOFOLLOW; the removal takes away the
    // link, not its target, and clears the way for the next write.
    fs::remove(temporary, ignored);
    return fail(os_error_text(temporary, error));
  }
  int error = 0;
  // The first failing step stops the chain, so errno belongs to it, and a later close failure does
  // not replace it.
  if (::fchmod(fd, 0600) != 0 || !write_all(fd, bytes) || ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    fs::remove(temporary, ignored);
    return fail(os_error_text(temporary, error));
  }
  {
    // The hook is copied out and runs unlocked, so it may call set_atomic_write_hook itself.
    std::function<void()> hook;
    {
      std::lock_guard lock(hook_mutex());
      hook = atomic_write_hook();
    }
    if (hook) hook();
  }
  // A temporary file that cannot be renamed stays with the new content; the next
  // write overwrites it.
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(os_error_text(path, errno));
  if (const int synced = sync_folder(path.parent_path()); synced != 0) return fail(os_error_text(path.parent_path(), synced));
  return {};
}

void set_atomic_write_hook(std::function<void()> hook) {
  std::lock_guard lock(hook_mutex());
  atomic_write_hook() = std::move(hook);
}

}  // namespace vornu::platform
