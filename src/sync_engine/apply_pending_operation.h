#pragma once
// Carries one queued operation to Google and writes Google's answer into the cache.
// Called only by the queue flush, once per attempt, under the synchronisation lock.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/app_handle.h"
#include "common/google_failure.h"
#include "common/result.h"
#include "common/sqlite.h"
#include "sync_engine/local_id_map.h"
#include "sync_engine/pending_queue.h"
#include "sync_engine/ports.h"
#include "sync_engine/sync_errors.h"

namespace vornu::sync_engine {

struct ApplyOutcome {
  // True exactly when a Google call for the item succeeded, or Google had already
  // answered it (a creation remembered in local_id_map). A task Google no longer has
  // did not take the change: false.
  bool reached_google = false;
  // Google's answer to keep in the row's last_error although the row completes:
  // the refusal of an update, move or delete whose task Google no longer has.
  std::optional<std::string> note = std::nullopt;
  // Set when the row ends without Google taking the change and the user is told:
  // kFailureRefused or kFailureListDeleted, with `note` the reason.
  std::optional<std::string> failure = std::nullopt;
  // With `failure`: what the page is told ("read_only", "invalid", "not_found",
  // "list_deleted", "other").
  std::optional<std::string> refusal = std::nullopt;
};

// Why a row ended without Google taking it, as queue_status and the pass report it.
inline constexpr std::string_view kFailureTransient = "transient";
inline constexpr std::string_view kFailureRefused = "refused";
inline constexpr std::string_view kFailureListDeleted = "list_deleted";
// The reason kept for a create whose list was deleted elsewhere, and for an edit.
inline constexpr std::string_view kListDeletedText = "任务所在的列表已在其他地方删除，这项任务没有保存到 Google";
inline constexpr std::string_view kListDeletedChangeText = "任务所在的列表已在其他地方删除，这项更改没有保存到 Google";
// The reason kept for a create whose lost attempt's task, by all the evidence, was made
// on Google and then deleted on another device.
inline constexpr std::string_view kMadeThenDeletedText = "这项任务已在 Google 上创建，随后在另一台设备上删除";

// Writes the queue row's own end for `outcome` (the flush marks it completed). Runs
// inside the transaction that holds the cache's write-back of Google's answer.
using RowCompletion = std::function<Status(const ApplyOutcome&)>;

// Decodes the item's payload, resolves its one looked-up id through `ids`, calls
// Google (once more after clearing the access token when the first call needs a
// new sign-in) and writes the answer back. A creation already in `ids` is not sent
// again: its stored answer is written back instead. A creation sent before without
// a settling answer is first looked for on Google (a task with what the attempt sent:
// title, notes, parent, due date; changed no earlier than the attempt left by Google's
// clock; that no other local id, adoption, cached or once-cached task accounts for); a
// live one found is adopted as if its create had just been answered, a deleted one ends
// the row with kFailureRefused ("not_found") and kMadeThenDeletedText, the local task
// removed. A create the user deleted since, or whose parent they deleted, never adopts. A create or move whose place (neighbour, then parent) Google refuses is sent
// once more without it. "Not found" means gone only when the account read succeeds: a
// create (or its look-up) whose list Google no longer has ends with kFailureListDeleted and
// its local task removed; a create under a parent the user deleted or whose delete is
// still queued, or whose parent's create ended without reaching Google, ends without a
// call. An update or move whose task or list is gone ends with kFailureRefused
// ("not_found") or kFailureListDeleted and Google's text or kListDeletedChangeText as the
// note; a delete so succeeds with Google's text as the note. A look-up's own refusal is
// returned marked side_read: never the create's verdict. An unknown
// operation, or a delete of a task that never reached Google, succeeds without a
// call. Failure: the payload reader's, Google's, the token clearing's or the
// database's text. Changes no pending_queue row itself: `complete` (when given) writes
// the row's end, in one transaction with the write-back, so a failure or a crash leaves
// both as they were. The creation's local_id_map record commits first, on its own.
// `account` is the pass's read of the account (one of its own when null): a 404 means
// "gone" only when it succeeds, and its failure is then the call's failure.
GoogleResult<ApplyOutcome> apply_pending_operation(const AppHandle& app, sqlite::Database& db, GooglePort& google,
                                                   const PendingOperation& item, LocalIdMap& ids,
                                                   const RowCompletion& complete = {}, AccountRead* account = nullptr);

// Whether a queue row above `item_id`, in any state but completed, names `task_id`
// by task_id or local_id; only rows of `operation` when one is given. SQLite's text
// on failure.
Result<bool> has_newer_pending_operation(sqlite::Database& db, std::int64_t item_id, const std::string& task_id,
                                         std::optional<std::string_view> operation = std::nullopt);

// A create that ends without Google taking it: its attempt is forgotten, and its
// cached task goes with every task under it, at any depth.
Status drop_unmade_create(sqlite::Database& db, const std::string& local_id);

// Unix seconds as Google's RFC 3339 time, "YYYY-MM-DDTHH:MM:SS.000Z" (UTC).
std::string rfc3339_utc(std::int64_t unix_seconds);

// google_delete_task with these arguments, its result unchanged.
GoogleStatus delete_remote_task(const AppHandle& app, GooglePort& google, const std::string& task_list_id,
                          const std::string& task_id);

}  // namespace vornu::sync_engine
