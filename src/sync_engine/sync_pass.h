#pragma once
// One synchronisation pass: the queue flushed to Google, every list and every list's
// tasks downloaded, the download merged into the cache, a fresh snapshot answered.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/app_handle.h"
#include "common/json.h"
#include "common/json_text.h"
#include "common/result.h"
#include "sync_engine/queue_flush.h"
#include "sync_engine/records.h"

namespace vornu::sync_engine {

inline constexpr std::string_view kSyncLockUnavailableText = "Synchronization lock is unavailable";
inline constexpr std::string_view kSyncCompletedMessage = "同步完成";

struct SyncSummary {
  std::string result;  // "success", "partial" or "failure"
  std::uint64_t processed_count = 0;
  std::int64_t pending_count = 0;  // the snapshot's
  // The queue rows this pass ended without Google taking them, each reported once.
  std::vector<RejectedChange> rejected;
};

struct SyncResult {
  std::string status;  // "ok" or the failure's category
  std::string message;
  // The failure's cause, for the page to name with its remedy (sync_errors.h's kCause…);
  // "" when it passed, or failed only on refused changes.
  std::string cause;
  // The closing snapshot's JSON text, written straight from the rows: it may be megabytes,
  // and the answer carries it as it is.
  std::string snapshot_text;
  json::ReusableSpan snapshot_tasks;  // where its "tasks" array lies in it
  SyncSummary summary;
};

json::OrderedJson sync_summary_json(const SyncSummary& summary);
// The pass's answer: status, message, the closing snapshot and the summary, written as
// text (the snapshot may be megabytes), with the snapshot's bytes in it named as a
// document the page may hold.
json::Text sync_result_text(const SyncResult& result);
// The same answer, written in a kept buffer; the snapshot's buffer is kept for the next.
json::Text sync_result_text(SyncResult&& result);

// The trigger when it is exactly one of "focus", "manual", "startup", "interval",
// "mutation", "network_return"; otherwise (absent included) "manual".
std::string normalize_sync_trigger(const std::optional<std::string>& trigger);
// The user-facing sentence of a failed pass: the category's fixed text, then `error`.
std::string sync_failure_message(std::string_view category, std::string_view error);
// "0", "1", "2_5", "6_20", "21_100", "gt_100".
std::string count_bucket(std::uint64_t count);
// "lt_1s", "s1_3", "s3_10", "s10_30", "gt_30s".
std::string duration_bucket(std::uint64_t milliseconds);

// Runs one whole pass under the handle's pass lock (held across every network call
// and pause, so passes never overlap). A failure of the synchronisation itself
// is a SyncResult with the failure's status and message; an error text is returned
// only for a broken lock, a cache that cannot be opened, a failing removal of the
// batch mark after a failure, and a failing final snapshot read. Reports
// vrn_sync_finished only when `epoch` is given (analytics was on when the command
// arrived). The closing snapshot holds only the tasks of `task_list_id` when given.
Result<SyncResult> run_sync_pass(const AppHandle& app, const std::string& trigger,
                                 const std::optional<std::string>& epoch, const Sleeper& sleep = thread_sleeper(),
                                 const std::optional<std::string>& task_list_id = std::nullopt);

}  // namespace vornu::sync_engine
