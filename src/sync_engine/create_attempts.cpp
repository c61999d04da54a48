/*
 * Keeps at most one row per local id for a create that is not settled, and judges from it whether
 * a task seen on Google is what that create made. The send's times and payload go in first, the
 * end time is added to the same row when the failure comes back, and the row is deleted once the
 * create is settled. made_by_attempt turns those times into a window for the task's `updated`.
 * Beside this, triggers collect the ids of Google tasks that left the cache, so that
 * known_to_this_device can rule them out. All state is in the database, and a failed statement's
 * error goes back to the caller.
 */
#include "sync_engine/create_attempts.h"

#include "common/json.h"

namespace vornu::sync_engine {
namespace {

// A Google task leaves the cache when the user deletes it, when Google no longer has it,
// by the purge, or when its mapping goes: its id stays known here.
constexpr const char* kDepartedTasksSchema = R"sql(
CREATE TABLE IF NOT EXISTS departed_tasks (
  id TEXT PRIMARY KEY
);
CREATE TRIGGER IF NOT EXISTS tasks_departed AFTER DELETE ON tasks WHEN old.id NOT GLOB 'local-*'
BEGIN INSERT OR IGNORE INTO departed_tasks (id) VALUES (old.id); END;
CREATE TRIGGER IF NOT EXISTS mapping_departed AFTER DELETE ON local_id_map
BEGIN INSERT OR IGNORE INTO departed_tasks (id) VALUES (old.google_id); END;
)sql";

Result<bool> has_departed_tasks_table(sqlite::Database& db) {
  auto stmt = db.prepare("SELECT EXISTS ( SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'departed_tasks' )");
  if (!stmt) return fail(stmt.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  auto value = stmt->int64(0);
  if (!value) return fail(value.error());
  return *value != 0;
}

}  // namespace

Result<std::optional<CreateAttempt>> read_create_attempt(sqlite::Database& db, const std::string& local_id) {
  auto stmt = db.prepare("SELECT sent_at, google_at, sent_json, ended_at FROM create_attempts WHERE local_id = ?1");
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(local_id); !bound) return fail(bound.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  // No row is a successful answer with nothing in it, kept apart from a failed read.
  if (!*row) return std::optional<CreateAttempt>();
  CreateAttempt attempt;
  auto sent_at = stmt->int64(0);
  if (!sent_at) return fail(sent_at.error());
  attempt.sent_at = *sent_at;
  auto google_at = stmt->optional_int64(1);
  if (!google_at) return fail(google_at.error());
  attempt.google_at = *google_at;
  auto ended_at = stmt->optional_int64(3);
  if (!ended_at) return fail(ended_at.error());
  attempt.ended_at = *ended_at;
  auto sent = stmt->optional_text(2);
  if (!sent) return fail(sent.error());
  // A record that does not decode says nothing of what was sent: the queued payload is.
  if (*sent) {
    if (auto input = parse_create_task_payload(**sent)) attempt.sent = std::move(*input);
  }
  return std::optional<CreateAttempt>(std::move(attempt));
}

Status record_create_attempt(sqlite::Database& db, const std::string& local_id, std::int64_t unix_seconds) {
  // DO NOTHING keeps the older sent_at: a later one would move earliest_copy_time forward, past a
  // copy the first send may have made.
  auto stmt = db.prepare("INSERT INTO create_attempts (local_id, sent_at) VALUES (?1, ?2) ON CONFLICT(local_id) DO NOTHING");
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(local_id, unix_seconds); !bound) return bound;
  return stmt->run();
}

Status record_sent_create(sqlite::Database& db, const std::string& local_id, const CreateTaskInput& sent,
                          std::int64_t local_seconds, std::optional<std::int64_t> google_seconds) {
  // ended_at goes back to NULL because it timed the attempt being replaced. Left in place, it
  // would make a copy from the new send look changed since.
  auto stmt = db.prepare(
      "INSERT INTO create_attempts (local_id, sent_at, google_at, sent_json) VALUES (?1, ?2, ?3, ?4) "
      "ON CONFLICT(local_id) DO UPDATE SET sent_at = excluded.sent_at, google_at = excluded.google_at, "
      "sent_json = excluded.sent_json, ended_at = NULL");
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(local_id, local_seconds, google_seconds, json::write(create_task_input_payload(sent)));
      !bound) {
    return bound;
  }
  return stmt->run();
}

Status record_create_attempt_end(sqlite::Database& db, const std::string& local_id, std::int64_t google_seconds) {
  // An UPDATE only: with no row for the id it changes nothing and creates no record, so the
  // attempt has to be recorded first.
  auto stmt = db.prepare("UPDATE create_attempts SET ended_at = ?2 WHERE local_id = ?1");
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(local_id, google_seconds); !bound) return bound;
  return stmt->run();
}

Status forget_create_attempt(sqlite::Database& db, const std::string& local_id) {
  auto stmt = db.prepare("DELETE FROM create_attempts WHERE local_id = ?1");
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(local_id); !bound) return bound;
  return stmt->run();
}

Result<bool> known_to_this_device(sqlite::Database& db, const std::string& google_id) {
  // The id is bound once and used in all four lookups. The SELECT gives exactly one row whatever
  // the tables hold, so the step below is checked for an error only.
  auto stmt = db.prepare(
      "SELECT EXISTS ( SELECT 1 FROM tasks WHERE id = ?1 ) OR EXISTS ( SELECT 1 FROM departed_tasks WHERE id = ?1 ) "
      "OR EXISTS ( SELECT 1 FROM local_id_map WHERE google_id = ?1 ) "
      "OR EXISTS ( SELECT 1 FROM pending_queue WHERE operation = 'delete_task' AND task_id = ?1 )");
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(google_id); !bound) return fail(bound.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  auto value = stmt->int64(0);
  if (!value) return fail(value.error());
  return *value != 0;
}

Status prepare_create_attempt_records(sqlite::Database& db) {
  auto kept = has_departed_tasks_table(db);
  if (!kept) return fail(kept.error());
  // With the table there, the schema text is not run again: a trigger edited above would not reach
  // a cache that already has the table.
  if (*kept) return {};
  return db.exec(kDepartedTasksSchema);
}

std::optional<std::int64_t> rfc3339_seconds(std::string_view text) {
  // Reads exactly `count` digits; -1 for a non-digit or a field past the end, which the range
  // checks below turn into a refusal.
  auto number = [&](std::size_t at, std::size_t count) -> int {
    if (at + count > text.size()) return -1;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return -1;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  // Twenty characters is the shortest form, ending in a lone Z, so the fixed positions read here
  // all exist.
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') ||
      text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
  const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
  // Second 60 is let through for a leap second: 23:59:60 gives the same number as 00:00:00 of the
  // next day.
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 60) {
    return std::nullopt;
  }
  std::size_t at = 19;
  // A fraction is checked for at least one digit, then dropped: 23.999 counts as 23.
  if (at < text.size() && text[at] == '.') {
    ++at;
    const std::size_t digits = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == digits) return std::nullopt;
  }
  std::int64_t offset = 0;
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    const int hours = number(at + 1, 2), minutes = number(at + 4, 2);
    if (hours < 0 || minutes < 0 || at + 3 >= text.size() || text[at + 3] != ':') return std::nullopt;
    // The offset is subtracted at the end: 04:00+02:00 has an offset of 7200 and comes out as
    // 02:00 UTC.
    offset = (text[at] == '+' ? 1 : -1) * (hours * 3600 + minutes * 60);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  // Days since 1970-01-01 of the civil date.
  const std::int64_t y = year - (month <= 2 ? 1 : 0);
  const std::int64_t era = y / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const std::int64_t days = era * 146097 + doe - 719468;
  return days * 86400 + hour * 3600 + minute * 60 + second - offset;
}

CopyEvidence made_by_attempt(const CreateAttempt& attempt, const CreateTaskInput& sent, const TaskRecord& task) {
  // Absent notes or parent equal empty ones, so a field left out on one side is no mismatch.
  if (task.title != sent.title || task.notes.value_or("") != sent.notes.value_or("") ||
      task.parent.value_or("") != sent.parent.value_or("") || due_date(task.due) != due_date(sent.due)) {
    return CopyEvidence::kNone;
  }
  const auto updated = task.updated ? rfc3339_seconds(*task.updated) : std::nullopt;
  // With google_at 1000 and ended_at 1010, an `updated` of 994 is kNone, 995 to 1015 kUntouched,
  // and 1016 kChangedSince. Without ended_at there is no upper bound, and a missing or unreadable
  // `updated` proves nothing.
  if (!updated || *updated < attempt.earliest_copy_time()) return CopyEvidence::kNone;
  if (attempt.ended_at && *updated > *attempt.ended_at + kGoogleClockMargin) return CopyEvidence::kChangedSince;
  return CopyEvidence::kUntouched;
}

}  // namespace vornu::sync_engine
