#pragma once
// The first half of a synchronisation pass: the queued operations sent to Google in
// id order, each with up to four attempts. A row that fails for good holds back only
// the later rows of its own task.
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
// Google's Retry-After replaces the pause when it is no longer than this.
inline constexpr int kRetryAfterCapSeconds = 30;

// What a flush that ran to its end reports.
struct FlushOutcome {
  // The first row that failed for good, when one did.
  std::optional<GoogleFailure> refused;
};

// "create", "delete", "move", or "update" (also for any other text).
std::string cloud_result_operation(std::string_view operation);
// Retries over the row's whole life (attempt_count - 1, 0 when attempt_count is 0):
// "0", "1", "2_5", "gt_5".
std::string retry_bucket(std::uint64_t attempt_count);

// Sends the rows not completed with ids up to `ceiling` (nothing when absent), in
// ascending id order. Retryable failures (is_retryable) are tried again after 1, 2
// and 4 seconds, or after Google's shorter Retry-After; any other failure, and the
// fourth, marks the row failed. The flush then goes on, leaving untouched only the
// later rows that name that task (by local or Google id) and creates placed under
// or after it, and so on for those. Each completed row raises `processed` and
// reports its cloud result once. Fails only when one of its own statements fails.
GoogleResult<FlushOutcome> flush_pending_queue(const AppHandle& app, sqlite::Database& db, GooglePort& google,
                                               std::optional<std::int64_t> ceiling, std::uint64_t& processed,
                                               const Sleeper& sleep = thread_sleeper());

}  // namespace vornu::sync_engine
