/*
 * Keeps pairs of local and Google task ids in two places: the table local_id_map and an in-memory
 * copy that `load` fills and `remember` updates after the table. Lookups on the copy touch no
 * database. The free functions work on the table alone, so pruning it leaves an already loaded
 * copy as it was. The parser at the end turns a record's JSON back into a TaskRecord and gives up
 * at the first member of the wrong type.
 */
#include "sync_engine/local_id_map.h"

#include "common/json.h"

namespace vornu::sync_engine {

// The first failed step or column read discards the rows gathered so far, so a caller gets the
// full map or an error. An empty table gives an empty map.
Result<LocalIdMap> LocalIdMap::load(sqlite::Database& db) {
  auto stmt = db.prepare("SELECT local_id, google_id, task_json FROM local_id_map");
  if (!stmt) return fail(stmt.error());
  LocalIdMap map;
  while (true) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    auto local_id = stmt->text(0);
    if (!local_id) return fail(local_id.error());
    auto google_id = stmt->text(1);
    if (!google_id) return fail(google_id.error());
    auto task_json = stmt->text(2);
    if (!task_json) return fail(task_json.error());
    map.entries_[*local_id] = LocalIdEntry{std::move(*google_id), std::move(*task_json)};
  }
  return map;
}

// Takes one hop only: the Google id it finds is not looked up again. Callers may pass Google ids
// as well, since an unknown id falls through.
std::string LocalIdMap::resolve(const std::string& id) const {
  const auto it = entries_.find(id);
  return it == entries_.end() ? id : it->second.google_id;
}

// The pointer aims into this map: it dies with the map, and a later `remember` of the same local
// id changes the entry behind it.
const LocalIdEntry* LocalIdMap::find(const std::string& local_id) const {
  const auto it = entries_.find(local_id);
  return it == entries_.end() ? nullptr : &it->second;
}

// Scans the entries one by one, because the map is keyed by local id.
bool LocalIdMap::maps_to(const std::string& google_id) const {
  for (const auto& [local_id, entry] : entries_) {
    if (entry.google_id == google_id) return true;
  }
  return false;
}

Status LocalIdMap::remember(sqlite::Database& db, const std::string& local_id, const TaskRecord& created) {
  LocalIdEntry entry{created.id, serialize_task_record(created)};
  auto stmt = db.prepare(
      "INSERT INTO local_id_map (local_id, google_id, task_json) VALUES (?1, ?2, ?3) "
      "ON CONFLICT(local_id) DO UPDATE SET google_id = excluded.google_id, task_json = excluded.task_json");
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(local_id, entry.google_id, entry.task_json); !bound) return bound;
  if (auto ran = stmt->run(); !ran) return ran;
  // Comes last because the bind above still reads the entry, and because memory must not hold a
  // pair that the table failed to take.
  entries_[local_id] = std::move(entry);
  return {};
}

// The four NOT EXISTS tests are joined by AND, so a single remaining use keeps the row. json_valid
// stands before json_extract because the latter raises an error on malformed JSON.
Status prune_local_id_map(sqlite::Database& db, std::int64_t now_unix_seconds) {
  auto stmt = db.prepare(
      "DELETE FROM local_id_map WHERE NOT EXISTS ( SELECT 1 FROM pending_queue q WHERE q.sync_status <> 'completed' "
      "AND ( q.local_id = local_id_map.local_id OR q.task_id = local_id_map.local_id "
      "OR ( json_valid(q.payload_json) AND ( json_extract(q.payload_json, '$.parent') = local_id_map.local_id "
      "OR json_extract(q.payload_json, '$.previous') = local_id_map.local_id ) ) ) ) "
      "AND NOT EXISTS ( SELECT 1 FROM tasks t WHERE t.id = local_id_map.local_id OR t.parent = local_id_map.local_id ) "
      "AND NOT EXISTS ( SELECT 1 FROM create_attempts a WHERE a.local_id = local_id_map.local_id ) "
      "AND NOT EXISTS ( SELECT 1 FROM pending_queue c WHERE c.operation = 'create_task' "
      "AND c.local_id = local_id_map.local_id AND CAST(c.synced_at AS INTEGER) > ?1 )");
  if (!stmt) return fail(stmt.error());
  // The SQL compares with a strict ">". With now = 1000000 the bound is 1000000 - 86400 = 913600:
  // a create synced at 913601 still keeps its mapping, one synced at 913600 does not.
  if (auto bound = stmt->bind_all(now_unix_seconds - kLocalIdKeptSeconds); !bound) return bound;
  return stmt->run();
}

// The result can still be a local id, when the create is not written back or no mapping is left.
// Callers that need a real task must test for that.
Result<std::string> resolve_written_back_id(sqlite::Database& db, const std::string& id) {
  if (!is_local_id(id)) return id;
  // The id is remembered a moment before the write-back commits: until then the cache
  // still holds the task under the local id, and the flush resolves what is queued so.
  auto stmt = db.prepare(
      "SELECT google_id FROM local_id_map WHERE local_id = ?1 AND NOT EXISTS ( SELECT 1 FROM tasks WHERE id = ?1 )");
  if (!stmt) return fail(stmt.error());
  auto found = stmt->lookup_text(id);
  if (!found) return fail(found.error());
  return found->value_or(id);
}

namespace {

Result<std::string> required_text(const json::Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return fail(std::string("task record member ") + key + " is not a string");
  return it->get<std::string>();
}

// Missing and null both give an empty optional, while an empty string stays a present value. Other
// types are an error, not an absence.
Result<std::optional<std::string>> optional_text(const json::Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return fail(std::string("task record member ") + key + " is not a string");
  return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

Result<TaskRecord> parse_task_record_json(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return fail(value.error());
  if (!value->is_object()) return fail("task record is not an object");
  TaskRecord task;
  // Spelling out std::pair in the first element fixes the list's type; the braced ones after it
  // convert to that.
  for (auto [field, key] : {std::pair{&task.id, "id"}, {&task.task_list_id, "task_list_id"},
                            {&task.title, "title"}, {&task.status, "status"}}) {
    auto got = required_text(*value, key);
    if (!got) return fail(got.error());
    *field = std::move(*got);
  }
  for (auto [field, key] : {std::pair{&task.notes, "notes"}, {&task.due, "due"}, {&task.parent, "parent"},
                            {&task.position, "position"}, {&task.completed_at, "completed_at"}}) {
    auto got = optional_text(*value, key);
    if (!got) return fail(got.error());
    *field = std::move(*got);
  }
  // Read as stored and not derived from status, so a record without the boolean is refused even
  // when its status is "completed".
  const auto completed = value->find("completed");
  if (completed == value->end() || !completed->is_boolean()) return fail("task record member completed is not a boolean");
  task.completed = completed->get<bool>();
  return task;
}

}  // namespace vornu::sync_engine
