#pragma once
// Deleting old completed tasks from the cache, and keeping them deleted through the
// stored cutoff archivePurgedBefore.
#include <cstdint>
#include <string>

#include "common/app_handle.h"
#include "common/json.h"
#include "common/result.h"
#include "common/sqlite.h"

namespace vornu::sync_engine {

struct PurgeResult {
  std::uint64_t deleted_count = 0;
  std::string cutoff;  // this request's cutoff, Unix seconds text
};

json::OrderedJson purge_result_json(const PurgeResult& result);

// Raises the stored cutoff to max(stored, cutoff) and deletes the completed tasks at
// or before it; answers the number of rows deleted.
Result<std::uint64_t> purge_archived_tasks(sqlite::Database& db, std::uint64_t cutoff);

// 7 or 30 days only ("Archive cleanup only supports 7 or 30 days"); purges, then
// optimises and compacts the database.
Result<PurgeResult> sync_purge_archived_tasks_blocking(const AppHandle& app, std::uint32_t days);

}  // namespace vornu::sync_engine
