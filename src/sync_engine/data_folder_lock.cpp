#include "sync_engine/data_folder_lock.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/app_paths.h"
#include "platform/file_locks.h"
#include "platform/files.h"

namespace vornu::sync_engine {
namespace {

FileLocks& locks_of(const AppHandle& app) { return app.file_locks ? *app.file_locks : *system_file_locks(); }

void tell_stderr(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Records the outcome of one attempt at `file`; the caller holds the state's mutex.
void take_outcome(const AppHandle& app, const std::filesystem::path& dir, FileLocks::Attempt attempt) {
  DataFolderState& state = *app.data_folder;
  switch (attempt.outcome) {
    case FileLocks::Outcome::kHeld:
      state.lock_fd = attempt.fd;
      state.lock_failure.clear();
      state.lock_failed = false;
      return;
    case FileLocks::Outcome::kHeldElsewhere:
      state.held_elsewhere = true;
      tell_stderr("another process holds the data folder " + dir.string() +
                  ": this one will not send or merge changes\n");
      return;
    case FileLocks::Outcome::kFailed:
      state.lock_failure = attempt.error;
      state.lock_failed = true;
      tell_stderr("the data folder's lock cannot be taken (" + attempt.error +
                  "): this process will not send or merge changes\n");
      return;
  }
}

// When the process started, in clock ticks since boot (/proc/PID/stat's 22nd field):
// with the pid it names one process, however often pids are used again.
std::optional<std::string> process_start(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  if (!in) return std::nullopt;
  const std::string stat{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The command name, in parentheses, may hold blanks and parentheses itself.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::size_t at = close + 1;
  for (int field = 3; field <= 22; ++field) {
    while (at < stat.size() && stat[at] == ' ') ++at;
    const std::size_t end = std::min(stat.find(' ', at), stat.size());
    if (field == 22) return end > at ? std::optional<std::string>(stat.substr(at, end - at)) : std::nullopt;
    at = end;
  }
  return std::nullopt;
}

}  // namespace

const std::string& queue_row_owner() {
  static const std::string owner = [] {
    const long pid = static_cast<long>(::getpid());
    return std::to_string(pid) + ":" + process_start(pid).value_or("?");
  }();
  return owner;
}

bool queue_row_owner_alive(std::string_view owner) {
  const std::size_t colon = owner.find(':');
  if (colon == std::string_view::npos) return false;
  long pid = 0;
  const auto [end, error] = std::from_chars(owner.data(), owner.data() + colon, pid);
  if (error != std::errc() || end != owner.data() + colon || pid <= 0) return false;
  if (owner == queue_row_owner()) return true;
  if (auto started = process_start(pid)) return owner.substr(colon + 1) == *started;
  // No /proc to read: whether the pid is in use at all.
  return owner.substr(colon + 1) == "?" && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

void hold_data_folder(const AppHandle& app) {
  if (!app.paths || !app.data_folder) return;
  auto dir = app.paths->app_data_dir();
  if (!dir || !platform::ensure_private_folder(*dir) || ::access(dir->c_str(), W_OK) != 0) return;
  std::lock_guard lock(app.data_folder->mutex);
  if (app.data_folder->lock_fd >= 0) return;
  take_outcome(app, *dir, locks_of(app).try_lock(*dir / std::string(kDataFolderLockFileName)));
}

bool confirm_data_folder_lock(const AppHandle& app) {
  if (!app.data_folder) return true;
  DataFolderState& state = *app.data_folder;
  std::lock_guard lock(state.mutex);
  if (state.held_elsewhere || state.lock_failed) return false;
  if (state.lock_fd < 0 || !app.paths) return true;
  auto dir = app.paths->app_data_dir();
  if (!dir) return true;
  const std::filesystem::path file = *dir / std::string(kDataFolderLockFileName);
  FileLocks& locks = locks_of(app);
  if (locks.still_names(state.lock_fd, file)) return true;
  // The file this process locks is no longer the one at the path: a second process
  // would lock that one. Taking it again decides which of the two owns the folder.
  auto attempt = locks.try_lock(file);
  locks.release(state.lock_fd);
  state.lock_fd = -1;
  take_outcome(app, *dir, std::move(attempt));
  return state.lock_fd >= 0;
}

}  // namespace vornu::sync_engine
