/*
 * Turns an age in days into a Unix-seconds cutoff, deletes the completed tasks that old, then
 * shrinks the database file. The cutoff is checked for range first, then merged with the one kept
 * in sync_meta, so a later request with an earlier cutoff cannot lower it. Each step returns its
 * error at once, and steps already done stay done.
 */
#include "sync_engine/archive_purge.h"

#include <chrono>
#include <limits>

#include "sync_engine/cache_database.h"

namespace vornu::sync_engine {
namespace {

// completed_at may hold plain digits (Unix seconds) or a date text, which strftime converts. A
// date it cannot read gives NULL, the comparison is then not true, and the row stays.
constexpr std::string_view kPurgeSql =
    "DELETE FROM tasks WHERE completed = 1 AND completed_at IS NOT NULL AND CASE WHEN completed_at NOT GLOB "
    "'*[^0-9]*' THEN CAST(completed_at AS INTEGER) ELSE CAST(strftime('%s', completed_at) AS INTEGER) END <= ?1";

}  // namespace

json::OrderedJson purge_result_json(const PurgeResult& result) {
  json::OrderedJson out = json::OrderedJson::object();
  out["deleted_count"] = result.deleted_count;
  out["cutoff"] = result.cutoff;
  return out;
}

Result<std::uint64_t> purge_archived_tasks(sqlite::Database& db, std::uint64_t cutoff) {
  auto stored = read_sync_meta(db, kMetaArchivePurgedBefore);
  if (!stored) return fail(stored.error());
  std::uint64_t effective = cutoff;
  // With 2000 stored and 1000 asked, 2000 is used; stored text that is not a number counts as 0.
  if (*stored) effective = std::max(effective, parse_unsigned_decimal(**stored).value_or(0));
  if (auto s = write_sync_meta(db, kMetaArchivePurgedBefore, std::to_string(effective)); !s) return fail(s.error());

  // SQLite integers are signed; a cutoff beyond that range covers every time anyway.
  const auto bound = static_cast<std::int64_t>(
      std::min<std::uint64_t>(effective, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  auto stmt = db.prepare(kPurgeSql);
  if (!stmt) return fail(stmt.error());
  if (auto s = stmt->bind(1, bound); !s) return fail(s.error());
  if (auto s = stmt->run(); !s) return fail(s.error());
  // Read before any other write on this connection, which would replace the count.
  return static_cast<std::uint64_t>(db.changes());
}

Result<PurgeResult> sync_purge_archived_tasks_blocking(const AppHandle& app, std::uint32_t days) {
  if (days != 7 && days != 30) return fail("Archive cleanup only supports 7 or 30 days");
  auto db = open_cache_database(app);
  if (!db) return fail(db.error());

  using namespace std::chrono;
  const auto now = app_clock(app).now();
  const auto period = seconds(static_cast<std::int64_t>(days) * 86400);
  const auto since_epoch = now.time_since_epoch();
  // Compared before subtracting, because signed overflow would be undefined.
  if (since_epoch < system_clock::duration::min() + duration_cast<system_clock::duration>(period)) {
    return fail("Could not calculate archive cleanup cutoff");
  }
  const auto instant = since_epoch - duration_cast<system_clock::duration>(period);
  // At clock 1,000,000 s, 7 days (604,800 s) gives 395,200, but 30 days goes negative, and the
  // unsigned cast below would make that a huge cutoff.
  if (instant < system_clock::duration::zero()) return fail("archive cleanup cutoff lies before the Unix epoch");
  const auto cutoff = static_cast<std::uint64_t>(duration_cast<seconds>(instant).count());

  // Must not leave a transaction open, since VACUUM fails inside one.
  auto deleted = purge_archived_tasks(*db, cutoff);
  if (!deleted) return fail(deleted.error());
  // In the write-ahead log, VACUUM's pages wait in the -wal file beside the database:
  // the checkpoint moves them in and empties the log, so the space is given back now.
  if (auto s = db->exec("PRAGMA optimize; VACUUM; PRAGMA wal_checkpoint(TRUNCATE);"); !s) return fail(s.error());
  return PurgeResult{*deleted, std::to_string(cutoff)};
}

}  // namespace vornu::sync_engine
