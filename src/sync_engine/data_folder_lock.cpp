#include "sync_engine/data_folder_lock.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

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

}  // namespace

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
