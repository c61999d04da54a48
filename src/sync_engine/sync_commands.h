#pragma once
// The bodies of the commands sync_google_now and sync_queue_status: each takes its
// decoded arguments and answers the command's JSON value or its error text.
#include <optional>
#include <string>
#include <string_view>

#include "common/app_handle.h"
#include "common/json.h"
#include "common/json_text.h"
#include "common/result.h"
#include "sync_engine/cache_database.h"
#include "sync_engine/queue_flush.h"

namespace vornu::sync_engine {

// The message of a pass refused because another process holds the data folder's lock,
// of one refused because the lock cannot be taken at all (the pass could not tell
// whether another process sends the same queue), and of one refused because the folder
// cannot be written.
inline constexpr std::string_view kDataFolderInUseText =
    "另一个程序正在使用同一个数据文件夹，为避免重复发送更改，此窗口不会同步；请关闭另一个后重新打开。";
inline constexpr std::string_view kDataFolderLockFailedText =
    "无法锁定数据文件夹，为避免重复发送更改，此窗口不会同步。";

// Normalises the trigger, reads the analytics epoch as the command arrives, runs
// the pass on the blocking pool and answers the SyncResult, or the pass's error
// text, or the runtime's text when the pass's task failed.
// The answer's snapshot holds only the tasks of `task_list_id` when given (as
// sync_cached_snapshot's does).
Result<json::Text> sync_google_now(std::optional<std::string> trigger, std::optional<std::string> task_list_id,
                                   const AppHandle& app);
// The same with an injected pause (tests).
Result<json::Text> sync_google_now(std::optional<std::string> trigger, Sleeper sleep, const AppHandle& app,
                                   std::optional<std::string> task_list_id = std::nullopt);

// The QueueStatus, or the read's error text.
Result<json::OrderedJson> sync_queue_status(const AppHandle& app);

}  // namespace vornu::sync_engine
