#include "sync_engine/snapshot_merge.h"

#include <string_view>
#include <unordered_set>

#include "sync_engine/task_cache.h"

namespace vornu::sync_engine {
namespace {

bool is_local_id(std::string_view id) { return id.starts_with("local-"); }

Result<std::unordered_set<std::string>> load_protected_ids(sqlite::Database& db) {
  auto stmt = db.prepare("SELECT task_id, local_id FROM pending_queue WHERE sync_status <> 'completed'");
  if (!stmt) return fail(stmt.error());
  std::unordered_set<std::string> ids;
  while (true) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    for (int column : {0, 1}) {
      auto id = stmt->optional_text(column);
      if (!id) return fail(id.error());
      if (*id) ids.insert(std::move(**id));
    }
  }
  return ids;
}

Status merge_inside(sqlite::Database& db, const std::vector<TaskListRecord>& lists,
                    const std::vector<TaskRecord>& tasks) {
  auto protected_ids = load_protected_ids(db);
  if (!protected_ids) return fail(protected_ids.error());

  std::unordered_set<std::string_view> remote_ids;
  remote_ids.reserve(tasks.size());
  for (const auto& task : tasks) remote_ids.insert(task.id);

  if (auto cleared = db.exec("DELETE FROM task_lists"); !cleared) return cleared;
  for (const auto& list : lists) {
    if (auto written = upsert_cached_task_list(db, list); !written) return written;
  }

  for (const auto& task : tasks) {
    if (protected_ids->contains(task.id)) continue;
    if (auto written = upsert_cached_task(db, task); !written) return written;
  }

  auto cached = load_cached_tasks(db);
  if (!cached) return fail(cached.error());
  auto remove = db.prepare("DELETE FROM tasks WHERE id = ?1");
  if (!remove) return fail(remove.error());
  for (const auto& task : *cached) {
    if (is_local_id(task.id) || remote_ids.contains(task.id) || protected_ids->contains(task.id)) continue;
    // Only the stale task itself: a child that is stale too goes when the loop
    // reaches it, while a local, protected or remote child must survive.
    remove->reset();
    if (auto bound = remove->bind(1, task.id); !bound) return bound;
    if (auto ran = remove->run(); !ran) return ran;
  }
  return {};
}

}  // namespace

Status apply_remote_snapshot(sqlite::Database& db, const std::vector<TaskListRecord>& lists,
                             const std::vector<TaskRecord>& tasks) {
  auto transaction = sqlite::Transaction::begin(db, sqlite::TransactionKind::Immediate);
  if (!transaction) return fail(transaction.error());
  if (auto merged = merge_inside(db, lists, tasks); !merged) return merged;  // the guard rolls back
  return transaction->commit();
}

}  // namespace vornu::sync_engine
