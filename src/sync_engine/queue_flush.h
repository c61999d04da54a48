#pragma once
// The first half of a synchronisation pass: the queued operations sent to Google in
// id order, each with up to four attempts, the first final failure ending the flush.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/app_handle.h"
#include "common/google_failure.h"
#include "common/result.h"
#include "common/sqlite.h"
#include "sync_engine/ports.h"

namespace vornu::sync_engine {

// Blocks the calling thread for the retry pause (tests pass a recorder).
using Sleeper = std::function<void(std::chrono::seconds)>;
// std::this_thread::sleep_for.
Sleeper thread_sleeper();

// Pause after a retryable failure of attempt 1, 2 and 3; attempt 4 is the last.
inline constexpr std::array<int, 3> kRetryDelaysSeconds{1, 2, 4};
inline constexpr int kMaxAttempts = 4;

// "create", "delete", "move", or "update" (also for any other text).
std::string cloud_result_operation(std::string_view operation);
// Retries over the row's whole life (attempt_count - 1, 0 when attempt_count is 0):
// "0", "1", "2_5", "gt_5".
std::string retry_bucket(std::uint64_t attempt_count);

// Sends the rows not completed with ids up to `ceiling` (nothing when absent), in
// ascending id order. "error" and "offline" failures are retried after 1, 2 and 4
// seconds; any other failure, and the fourth, marks the row failed and ends the
// flush with the item's text. Each completed row raises `processed` and reports its
// cloud result once. Fails with the storage error's text when a statement fails.
GoogleStatus flush_pending_queue(const AppHandle& app, sqlite::Database& db, GooglePort& google,
                           std::optional<std::int64_t> ceiling, std::uint64_t& processed,
                           const Sleeper& sleep = thread_sleeper());

}  // namespace vornu::sync_engine
