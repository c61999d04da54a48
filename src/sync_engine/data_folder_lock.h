#pragma once
// The data folder's single-writer lock. The process that owns the cache holds an
// exclusive lock on google_tasks_cache.lock for its whole life: two processes on one
// folder (two sessions with different runtime folders, say) would otherwise both send
// the one queue. A process that does not hold it may still read the cache and change
// it locally, but neither sends nor merges, and says why.
#include <optional>
#include <string>
#include <string_view>

#include "common/app_handle.h"

namespace vornu::sync_engine {

inline constexpr std::string_view kDataFolderLockFileName = "google_tasks_cache.lock";

// Takes the lock before the cache opens (start-up). Another process holding it marks
// app.data_folder->held_elsewhere; a lock that cannot be taken for any other reason (the
// path a folder or a symbolic link, a file system without locks) marks lock_failure
// with the operating system's text. A folder that cannot be written needs no lock:
// nothing can change there.
void hold_data_folder(const AppHandle& app);

// Before a pass: whether this process still owns the folder. A lock file deleted or
// replaced since it was taken no longer keeps a second process out, so it is taken
// again at its path (or the folder is found held elsewhere, or the lock fails). A
// process that never took the lock (a test's handle) is not asked. Marks what it finds
// as hold_data_folder does; false when this process must not send or merge.
bool confirm_data_folder_lock(const AppHandle& app);

// The name this process writes on a queue row it marks 'syncing' (its pid and the
// moment it started), so that another process on the folder can tell whether the row
// is being sent by one still running.
const std::string& queue_row_owner();
// Whether the process an owner name names still runs. A name not read as one, or a
// process gone (or its pid now another's), is not alive: its row may be sent again.
bool queue_row_owner_alive(std::string_view owner);

}  // namespace vornu::sync_engine
