#include "sync_engine/create_attempts.h"

namespace vornu::sync_engine {

Result<std::optional<std::int64_t>> read_create_attempt(sqlite::Database& db, const std::string& local_id) {
  auto stmt = db.prepare("SELECT sent_at FROM create_attempts WHERE local_id = ?1");
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(local_id); !bound) return fail(bound.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<std::int64_t>();
  auto value = stmt->int64(0);
  if (!value) return fail(value.error());
  return std::optional<std::int64_t>(*value);
}

Status record_create_attempt(sqlite::Database& db, const std::string& local_id, std::int64_t unix_seconds) {
  auto stmt = db.prepare("INSERT INTO create_attempts (local_id, sent_at) VALUES (?1, ?2) ON CONFLICT(local_id) DO NOTHING");
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(local_id, unix_seconds); !bound) return bound;
  return stmt->run();
}

Status forget_create_attempt(sqlite::Database& db, const std::string& local_id) {
  auto stmt = db.prepare("DELETE FROM create_attempts WHERE local_id = ?1");
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(local_id); !bound) return bound;
  return stmt->run();
}

bool made_by_create(const CreateTaskInput& input, const TaskRecord& task) {
  return task.status == "needsAction" && task.title == input.title &&
         task.notes.value_or("") == input.notes.value_or("") && task.parent.value_or("") == input.parent.value_or("") &&
         due_date(task.due) == due_date(input.due);
}

}  // namespace vornu::sync_engine
