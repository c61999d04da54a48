#pragma once
// The first half of a synchronisation pass: the queued operations sent to Google in
// id order, each with up to four attempts. A row that fails for good holds back only
// the later rows of its own task and what is placed after or under it.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/app_handle.h"
#include "common/google_failure.h"
#include "common/result.h"
#include "common/sqlite.h"
#include "sync_engine/ports.h"
#include "sync_engine/queue_status.h"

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

// A queue row that a flush ended without Google taking its change.
struct RejectedChange {
  std::int64_t id = 0;
  std::string operation;
  std::string task_title;  // the row's display title
  std::string task_list_id;
  std::optional<std::string> task_id;  // the row's task_id, else its local_id
  std::string reason;                  // Google's answer or the engine's text
  std::string failure;                 // "refused" or "list_deleted"
  // "read_only" (Google refused this change: no permission on that list or task),
  // "invalid" (Google rejected a value), "not_found" (the task is gone at Google),
  // "list_deleted" (its list was deleted elsewhere) or "other".
  std::string refusal;
  std::optional<UnsentCreate> payload;  // a create: what the user typed
};

// What a flush reports.
struct FlushOutcome {
  // The first row that failed for good and holds back only its own task (Google
  // refused it or failed that one request, or the cache could not carry it), when one did.
  std::optional<GoogleFailure> refused;
  // The failure that ended the flush early (see flush_pending_queue), or the failed
  // account read that stood in for a refusal. The rows after it were not tried; the
  // pass reports it without downloading.
  std::optional<GoogleFailure> stopped;
  // The rows this flush ended without Google taking them.
  std::vector<RejectedChange> rejected;
  // This process was found no longer to own the data folder before a row was sent:
  // the rows from there on were left to the process that does.
  bool folder_lost = false;
};

// A row held for a failure of its own (Google failing that one request) waits this
// long before its next try, twice as long after each further pass that holds it, up
// to the cap; it is never dropped.
inline constexpr std::int64_t kHeldRowFirstWaitSeconds = 60;
inline constexpr std::int64_t kHeldRowMaxWaitSeconds = 3600;

// A change that Google refused in this many passes is ended: Google's version stays.
inline constexpr int kRefusedPassesBeforeEnding = 2;

// "create", "delete", "move", or "update" (also for any other text).
std::string cloud_result_operation(std::string_view operation);
// Retries over the row's whole life (attempt_count - 1, 0 when attempt_count is 0):
// "0", "1", "2_5", "gt_5".
std::string retry_bucket(std::uint64_t attempt_count);

// Sends the rows not completed with ids up to `ceiling` (nothing when absent), in
// ascending id order. Each failure is read by read_failure (sync_errors.h): one worth
// repeating is tried again after 1, 2 and 4 seconds, or after Google's shorter
// Retry-After; any other failure, and the fourth, marks the row failed. A failure that
// leaves no change a chance now (no connection, a lost answer, a gateway's page, the
// sign-in, the client's project, a proxy's page) ends the flush at once with every row
// kept. One that reads as Google's verdict on the change, or as Google's answer about
// that one request (its own 5xx, a concurrency conflict, a look-up it refused, a limit
// met by a create), is one only when the flush's read of the account (AccountRead,
// asked once) succeeds, else that read's failure ends the flush. Such a row holds back
// the later rows that name its task (by local or Google id) and the creates and moves
// placed under or after it, and so on for those; every other row goes on. A row held
// for its own request waits kHeldRowFirstWaitSeconds before it is tried again, twice as
// long after each further pass that holds it, up to kHeldRowMaxWaitSeconds (a later
// delete of its task lets it be tried at once, to be superseded); a limit met by a
// create holds every create as long. When the row tried after a held one, once, fails
// alike with no row gone through between them, the flush ends there. Refused in a
// second pass, a row is ended (completed, the reason in last_error, its refusal
// beside) and reported in `rejected`, as is every change that ended unsent (its list or
// task deleted elsewhere) and a row whose stored payload does not decode (ended at
// once, a create with what its cached task still shows). Each completed row raises
// `processed` and reports its cloud result once. Fails only when one of its own
// statements fails.
GoogleResult<FlushOutcome> flush_pending_queue(const AppHandle& app, sqlite::Database& db, GooglePort& google,
                                               std::optional<std::int64_t> ceiling, std::uint64_t& processed,
                                               const Sleeper& sleep = thread_sleeper());

}  // namespace vornu::sync_engine
