#pragma once
// The map from a local task id to the id that Google gave the task, kept in the
// cache table local_id_map. A creation that reached Google is remembered before
// anything else is written, so that it is never sent twice (a failed write-back, a
// failed row update or an ended process would otherwise make a second task), and
// operations queued under the local id find their task in whichever flush applies
// them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/result.h"
#include "common/sqlite.h"
#include "sync_engine/records.h"

namespace vornu::sync_engine {

struct LocalIdEntry {
  std::string google_id;
  std::string task_json;  // serialize_task_record of Google's answer to the creation
};

class LocalIdMap {
 public:
  // Every row of local_id_map; SQLite's text when the read fails.
  static Result<LocalIdMap> load(sqlite::Database& db);

  // The Google id when `id` is a mapped local id, else `id` unchanged.
  std::string resolve(const std::string& id) const;
  // The entry of a local id, nullptr when it has none.
  const LocalIdEntry* find(const std::string& local_id) const;
  // Whether some local id maps to this Google id.
  bool maps_to(const std::string& google_id) const;

  // Upserts (local id, Google's id, the record's JSON) into the table, then into
  // this map. Nothing changes in memory when the write fails.
  Status remember(sqlite::Database& db, const std::string& local_id, const TaskRecord& created);

  std::size_t size() const { return entries_.size(); }

 private:
  std::unordered_map<std::string, LocalIdEntry> entries_;
};

// How long a mapping outlives its create's write-back: the page may still name the
// task by its local id (an open panel, an undo toast) for a while.
inline constexpr std::int64_t kLocalIdKeptSeconds = 24 * 60 * 60;

// Drops the mappings whose local id nothing names any more: no unfinished queue row
// (as its task, or as the parent or previous task of its payload), no cached task (as
// its id or parent), no unresolved create attempt, and no create completed less than
// kLocalIdKeptSeconds before `now_unix_seconds`. SQLite's text on failure.
Status prune_local_id_map(sqlite::Database& db, std::int64_t now_unix_seconds);

// Google's id for a local id whose create was written back, else `id` unchanged: the
// page may still name a task by the local id it was shown under.
Result<std::string> resolve_written_back_id(sqlite::Database& db, const std::string& id);

// Reads a record back from its JSON form (serialize_task_record): the ten members
// with their types, absent optional fields as null or missing.
Result<TaskRecord> parse_task_record_json(std::string_view text);

}  // namespace vornu::sync_engine
