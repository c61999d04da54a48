#include "sync_engine/create_attempts.h"

#include <set>
#include <vector>

#include "sync_engine/local_id_map.h"
#include "sync_engine/task_cache.h"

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

struct UnsettledCreate {
  std::string local_id;
  CreateTaskInput input;
};

Result<std::vector<UnsettledCreate>> unsettled_creates(sqlite::Database& db) {
  auto stmt = db.prepare(
      "SELECT q.local_id, q.payload_json FROM create_attempts a JOIN pending_queue q ON q.local_id = a.local_id "
      "AND q.operation = 'create_task' AND q.sync_status <> 'completed' "
      "WHERE NOT EXISTS ( SELECT 1 FROM local_id_map m WHERE m.local_id = a.local_id ) ORDER BY q.id");
  if (!stmt) return fail(stmt.error());
  std::vector<UnsettledCreate> out;
  while (true) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    auto local_id = stmt->text(0);
    if (!local_id) return fail(local_id.error());
    auto payload = stmt->text(1);
    if (!payload) return fail(payload.error());
    if (auto input = parse_create_task_payload(*payload)) out.push_back({std::move(*local_id), std::move(*input)});
  }
  return out;
}

// The cached Google tasks of a list that nothing else claims: no local id maps to them
// and no delete names them.
Result<std::vector<TaskRecord>> unclaimed_cached_tasks(sqlite::Database& db, const std::string& task_list_id) {
  auto stmt = db.prepare(
      "SELECT id FROM tasks WHERE task_list_id = ?1 AND id NOT GLOB 'local-*' "
      "AND NOT EXISTS ( SELECT 1 FROM local_id_map m WHERE m.google_id = tasks.id ) "
      "AND NOT EXISTS ( SELECT 1 FROM pending_queue q WHERE q.operation = 'delete_task' AND q.task_id = tasks.id ) "
      "ORDER BY id");
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(task_list_id); !bound) return fail(bound.error());
  std::vector<std::string> ids;
  while (true) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    auto id = stmt->text(0);
    if (!id) return fail(id.error());
    ids.push_back(std::move(*id));
  }
  std::vector<TaskRecord> out;
  for (const std::string& id : ids) {
    auto task = load_cached_task(db, id);
    if (!task) return fail(task.error());
    if (*task) out.push_back(std::move(**task));
  }
  return out;
}

// An earlier engine cached the copies of lost creates as any other task: each is
// given back to its create.
Status claim_cached_copies_of_lost_creates(sqlite::Database& db) {
  auto creates = unsettled_creates(db);
  if (!creates) return fail(creates.error());
  if (creates->empty()) return {};
  auto ids = LocalIdMap::load(db);
  if (!ids) return fail(ids.error());
  std::set<std::string> taken;
  for (UnsettledCreate& create : *creates) {
    if (create.input.parent) create.input.parent = ids->resolve(*create.input.parent);
    auto cached = unclaimed_cached_tasks(db, create.input.task_list_id);
    if (!cached) return fail(cached.error());
    for (const TaskRecord& task : *cached) {
      if (taken.contains(task.id) || !made_by_create(create.input, task)) continue;
      if (auto remembered = ids->remember(db, create.local_id, task); !remembered) return remembered;
      taken.insert(task.id);
      break;
    }
  }
  return {};
}

}  // namespace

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

Result<bool> known_to_this_device(sqlite::Database& db, const std::string& google_id) {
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
  if (*kept) return {};
  // The claim and the record's start commit together: a second open never claims again.
  auto transaction = sqlite::Transaction::begin(db, sqlite::TransactionKind::Immediate);
  if (!transaction) return fail(transaction.error());
  kept = has_departed_tasks_table(db);  // another open may have gone first
  if (!kept) return fail(kept.error());
  if (*kept) return {};
  if (auto claimed = claim_cached_copies_of_lost_creates(db); !claimed) return claimed;
  if (auto made = db.exec(kDepartedTasksSchema); !made) return made;
  return transaction->commit();
}

bool made_by_create(const CreateTaskInput& input, const TaskRecord& task) {
  return task.status == "needsAction" && task.title == input.title &&
         task.notes.value_or("") == input.notes.value_or("") && task.parent.value_or("") == input.parent.value_or("") &&
         due_date(task.due) == due_date(input.due);
}

}  // namespace vornu::sync_engine
