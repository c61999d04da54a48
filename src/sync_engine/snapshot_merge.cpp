#include "sync_engine/snapshot_merge.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "sync_engine/cache_database.h"
#include "sync_engine/task_cache.h"

namespace vornu::sync_engine {
namespace {

bool is_local_id(std::string_view id) { return id.starts_with("local-"); }

Result<std::unordered_set<std::string>> load_protected_ids(sqlite::Database& db) {
  // A row queued under a local id whose create has since reached Google protects
  // the task under Google's id too.
  auto stmt = db.prepare(
      "SELECT q.task_id, q.local_id, m.google_id FROM pending_queue q LEFT JOIN local_id_map m "
      "ON m.local_id = q.task_id WHERE q.sync_status <> 'completed'");
  if (!stmt) return fail(stmt.error());
  std::unordered_set<std::string> ids;
  while (true) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    for (int column : {0, 1, 2}) {
      auto id = stmt->optional_text(column);
      if (!id) return fail(id.error());
      if (*id) ids.insert(std::move(**id));
    }
  }
  return ids;
}

// The snapshot orders by list, position and then updated_at. A task whose list and
// position no other task shares never reaches that last key, so leaving its write time
// as it was cannot move it; a task that shares them is written as before.
class OrderKeys {
 public:
  void add(std::string_view id, std::string_view list, const std::optional<std::string_view>& position) {
    auto [it, fresh] = holders_.try_emplace(key(list, position), id);
    if (!fresh && it->second != id) it->second = {};  // empty: two or more tasks hold it
  }
  bool held_alone_by(std::string_view id, std::string_view list, const std::optional<std::string>& position) const {
    auto it = holders_.find(key(list, position ? std::optional<std::string_view>(*position) : std::nullopt));
    return it != holders_.end() && it->second == id;
  }

 private:
  static std::string key(std::string_view list, const std::optional<std::string_view>& position) {
    std::string out(list);
    out += position ? '\x1f' : '\x1e';  // a null position ties only with null positions
    if (position) out += *position;
    return out;
  }
  std::unordered_map<std::string, std::string> holders_;
};

struct CachedRows {
  std::vector<std::string> ids;
  OrderKeys keys;
};

// Every row is read as the snapshot reads it, without copying: a row the snapshot could
// not read fails the merge rather than being overwritten or removed unseen.
Result<CachedRows> load_cached_rows(sqlite::Database& db) {
  auto stmt = db.prepare(kSelectAllTasksUnorderedSql);
  if (!stmt) return fail(stmt.error());
  CachedRows rows;
  while (true) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    auto task = view_task_row(*stmt);
    if (!task) return fail(task.error());
    rows.keys.add(task->id, task->task_list_id, task->position);
    rows.ids.emplace_back(task->id);
  }
  return rows;
}

Status merge_inside(sqlite::Database& db, const Clock& clock, const std::vector<TaskListRecord>& lists,
                    const std::vector<TaskRecord>& tasks) {
  auto protected_ids = load_protected_ids(db);
  if (!protected_ids) return fail(protected_ids.error());
  // Read before any write: the rows that the writes add are all remote, so none of them
  // could be stale.
  auto cached = load_cached_rows(db);
  if (!cached) return fail(cached.error());

  std::unordered_set<std::string_view> remote_ids;
  remote_ids.reserve(tasks.size());
  for (const auto& task : tasks) {
    remote_ids.insert(task.id);
    cached->keys.add(task.id, task.task_list_id,
                     task.position ? std::optional<std::string_view>(*task.position) : std::nullopt);
  }

  if (auto cleared = db.exec("DELETE FROM task_lists"); !cleared) return cleared;
  for (const auto& list : lists) {
    if (auto written = upsert_cached_task_list(db, clock, list); !written) return written;
  }

  auto cutoff = read_archive_cutoff(db);
  if (!cutoff) return fail(cutoff.error());
  TaskWrite write{*cutoff, now_unix_secs_text(clock), false};
  for (const auto& task : tasks) {
    if (protected_ids->contains(task.id)) continue;
    write.keep_unchanged = cached->keys.held_alone_by(task.id, task.task_list_id, task.position);
    if (auto written = upsert_cached_task(db, task, write); !written) return written;
  }

  auto remove = db.prepare("DELETE FROM tasks WHERE id = ?1");
  if (!remove) return fail(remove.error());
  for (const auto& id : cached->ids) {
    if (is_local_id(id) || remote_ids.contains(id) || protected_ids->contains(id)) continue;
    // Only the stale task itself: a child that is stale too goes when the loop
    // reaches it, while a local, protected or remote child must survive.
    remove->reset();
    if (auto bound = remove->bind(1, id); !bound) return bound;
    if (auto ran = remove->run(); !ran) return ran;
  }
  return {};
}

}  // namespace

Status apply_remote_snapshot(sqlite::Database& db, const Clock& clock, const std::vector<TaskListRecord>& lists,
                             const std::vector<TaskRecord>& tasks) {
  auto transaction = sqlite::Transaction::begin(db, sqlite::TransactionKind::Immediate);
  if (!transaction) return fail(transaction.error());
  if (auto merged = merge_inside(db, clock, lists, tasks); !merged) return merged;  // the guard rolls back
  return transaction->commit();
}

}  // namespace vornu::sync_engine
