#pragma once
// When a create was last sent without an answer that settles it, kept in the cache
// table create_attempts. A create whose answer was lost (the process ended, the
// reply timed out or broke off) may have made the task on Google; before sending it
// again, the engine looks for that task among the ones Google changed since the
// attempt left, by Google's clock.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/sqlite.h"
#include "sync_engine/mutation_inputs.h"
#include "sync_engine/records.h"

namespace vornu::sync_engine {

// How far Google's clocks may disagree among themselves: a copy an attempt made can
// carry an `updated` this much earlier than the Date of the answer before it.
inline constexpr std::int64_t kGoogleClockMargin = 5;
// How far the local clock may be from Google's when an attempt was timed by it alone.
inline constexpr std::int64_t kLocalClockMargin = 24 * 60 * 60;

// An unsettled attempt of a create, as recorded before it left.
struct CreateAttempt {
  std::int64_t sent_at = 0;                // the local clock
  std::optional<std::int64_t> google_at;   // Google's clock, when an answer had told it
  std::optional<CreateTaskInput> sent;     // what was sent; none: the queued payload
  // Google's clock when the attempt's failure came back, when known: whatever it made
  // was made by then (none: the process ended while it was under way).
  std::optional<std::int64_t> ended_at;

  // The earliest `updated` that a task this attempt made can carry by Google's clock.
  std::int64_t earliest_copy_time() const {
    return google_at ? *google_at - kGoogleClockMargin : sent_at - kLocalClockMargin;
  }
};

// How a task on Google stands to an attempt's evidence.
enum class CopyEvidence {
  kNone,          // not what the attempt sent, or changed before it left
  kUntouched,     // what it sent, changed while it was under way (or since, its end unknown)
  kChangedSince,  // what it sent, changed after its failure came back: its copy changed
                  // since on another device, or another task made since
};

// The local id's unsettled attempt, if any.
Result<std::optional<CreateAttempt>> read_create_attempt(sqlite::Database& db, const std::string& local_id);

// Records an attempt of the queued payload whose earliest send was `unix_seconds` by
// the local clock (its Google time unknown); an earlier record is kept.
Status record_create_attempt(sqlite::Database& db, const std::string& local_id, std::int64_t unix_seconds);

// Records Google's clock as the attempt's failure came back.
Status record_create_attempt_end(sqlite::Database& db, const std::string& local_id, std::int64_t google_seconds);

// Records the attempt about to leave, in place of any earlier one (which, looked for
// and not found, made nothing): exactly what it sends (a parent or neighbour Google
// refused already dropped), the local clock, and Google's when known.
Status record_sent_create(sqlite::Database& db, const std::string& local_id, const CreateTaskInput& sent,
                          std::int64_t local_seconds, std::optional<std::int64_t> google_seconds);

// Forgets the local id's attempt (its create is settled).
Status forget_create_attempt(sqlite::Database& db, const std::string& local_id);

// An RFC 3339 time ("2026-12-18T04:51:23.123Z", or with an offset) in whole Unix
// seconds; none for any other text.
std::optional<std::int64_t> rfc3339_seconds(std::string_view text);

// Whether Google's `task` can be what the attempt made, by the evidence it left: the
// title, notes, parent (by Google's id) and due day it sent, and Google's `updated` of
// the task no earlier than the attempt left (earliest_copy_time), and no later than its
// failure came back (ended_at, both less a margin for Google's clocks) for a copy
// untouched since. Done or not: ticking it off changes only `updated`. `sent` is the
// attempt's input with its parent resolved. Whether another task already claims it is
// the caller's to ask.
CopyEvidence made_by_attempt(const CreateAttempt& attempt, const CreateTaskInput& sent, const TaskRecord& task);

// Whether this device already knows the Google task by its id: it is cached, it was
// cached once (table departed_tasks), a local id maps to it, or a delete names it. A
// look-alike so known is another task, never what a lost create attempt made.
Result<bool> known_to_this_device(sqlite::Database& db, const std::string& google_id);

// Run at every read-write open of the cache, once its tables exist. Keeps the record
// of Google tasks that left the cache (departed_tasks, filled by triggers on tasks
// and local_id_map). An earlier engine may have cached the copy of a create whose
// answer was lost as any other task, but it kept neither Google's time of that task nor
// of the attempt: a cached look-alike cannot be told from the user's own older twin,
// so none is claimed, and such a create may be sent again (a duplicate the user sees).
// SQLite's text on failure.
Status prepare_create_attempt_records(sqlite::Database& db);

}  // namespace vornu::sync_engine
