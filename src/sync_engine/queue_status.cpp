/*
 * Turns the rows of the pending queue into the list and counts that the page shows. One ordered
 * SELECT supplies the rows; load_queue_status settles ids, titles and waiting positions while it
 * steps through them, and only when the listing is exhausted does it merge typed text, because an
 * ended change may need the text of rows listed before or after it. The state counts come from
 * queries of their own. A storage error abandons the whole result, while a payload that does not
 * decode only leaves its text out. The JSON functions at the end write a finished status and read
 * nothing from the database.
 */
#include "sync_engine/queue_status.h"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "common/blocking.h"
#include "common/json_forms.h"
#include "common/text.h"
#include "sync_engine/app_settings.h"
#include "sync_engine/cache_database.h"
#include "sync_engine/apply_pending_operation.h"
#include "sync_engine/mutation_inputs.h"
#include "sync_engine/pending_queue.h"
#include "sync_engine/sync_errors.h"

namespace vornu::sync_engine {
namespace {

// The 250 first rows in display order, and beyond them every row that ended without
// Google taking its change and that the page has not dismissed: what was typed into it
// stays reachable however many changes follow. A dismissal setting that is not a JSON
// array dismisses nothing.
constexpr std::string_view kListingSql =
    "SELECT id, operation, local_id, task_list_id, task_id, task_title, payload_json, created_at, "
    "attempt_count, last_error, sync_status, synced_at, failure, refusal, next_try_at FROM ("
    "SELECT *, ROW_NUMBER() OVER (ORDER BY CASE sync_status WHEN 'syncing' THEN 0 WHEN 'waiting' THEN 1 "
    "WHEN 'failed' THEN 2 ELSE 3 END, CASE WHEN sync_status = 'completed' THEN -id ELSE id END ASC) AS place "
    "FROM pending_queue) WHERE place <= ?1 OR (sync_status = 'completed' AND failure IN (?2, ?3) AND id NOT IN ("
    "SELECT value FROM json_each((SELECT CASE WHEN json_valid(value) AND json_type(value) = 'array' THEN value "
    "ELSE '[]' END FROM app_settings WHERE key = ?4)))) ORDER BY place";

// A row as selected, before it is fit for the page. The fields beside `item` are raw inputs from
// which load_queue_status fills the item's task_id, task_title and payload; they are not passed on
// themselves.
struct ListedRow {
  QueueItem item;
  std::optional<std::string> local_id;
  std::optional<std::string> stored_title;
  std::string payload_json;
};

// Reads by column number, so the numbers must follow the SELECT list of kListingSql: a column
// inserted there shifts all those after it. Leaves task_title, queue_position and payload unset
// for the caller.
Result<ListedRow> read_listed_row(const sqlite::Statement& stmt) {
  ListedRow row;
  auto& item = row.item;
  auto id = stmt.int64(0);
  if (!id) return fail(id.error());
  item.id = *id;
  auto operation = stmt.text(1);
  if (!operation) return fail(operation.error());
  item.operation = std::move(*operation);
  auto local_id = stmt.optional_text(2);
  if (!local_id) return fail(local_id.error());
  row.local_id = std::move(*local_id);
  auto task_list_id = stmt.text(3);
  if (!task_list_id) return fail(task_list_id.error());
  item.task_list_id = std::move(*task_list_id);
  auto task_id = stmt.optional_text(4);
  if (!task_id) return fail(task_id.error());
  item.task_id = std::move(*task_id);
  auto stored_title = stmt.optional_text(5);
  if (!stored_title) return fail(stored_title.error());
  row.stored_title = std::move(*stored_title);
  auto payload = stmt.text(6);
  if (!payload) return fail(payload.error());
  row.payload_json = std::move(*payload);
  auto created_at = stmt.text(7);
  if (!created_at) return fail(created_at.error());
  item.created_at = std::move(*created_at);
  auto attempts = stmt.int64(8);
  if (!attempts) return fail(attempts.error());
  item.attempt_count = *attempts;
  auto last_error = stmt.optional_text(9);
  if (!last_error) return fail(last_error.error());
  item.last_error = std::move(*last_error);
  auto status = stmt.text(10);
  if (!status) return fail(status.error());
  item.sync_status = std::move(*status);
  auto synced_at = stmt.optional_text(11);
  if (!synced_at) return fail(synced_at.error());
  item.synced_at = std::move(*synced_at);
  auto failure = stmt.optional_text(12);
  if (!failure) return fail(failure.error());
  item.failure = std::move(*failure);
  auto refusal = stmt.optional_text(13);
  if (!refusal) return fail(refusal.error());
  // Derived from item.failure, which therefore has to be assigned first.
  item.refusal = row_refusal(item.failure, *refusal);
  auto next_try = stmt.optional_int64(14);
  if (!next_try) return fail(next_try.error());
  // A completed row has no next try, so whatever the column still holds is dropped here.
  if (item.sync_status != kStatusCompleted) item.next_try_at = *next_try;
  return row;
}


}  // namespace

// Looks only at the operation and the payload; whether the row really ended unsent is for the
// caller to check first.
std::optional<UnsentCreate> unsent_create(std::string_view operation, std::string_view payload_json) {
  if (operation != kOpCreateTask) return std::nullopt;
  auto input = parse_create_task_payload(std::string(payload_json));
  if (!input) return std::nullopt;
  return UnsentCreate{std::move(input->title), std::move(input->notes), std::move(input->due)};
}

json::OrderedJson unsent_create_json(const UnsentCreate& create) {
  json::OrderedJson out = json::OrderedJson::object();
  out["title"] = create.title;
  out["notes"] = create.notes.value_or("");
  out["due"] = json::or_null(create.due);
  return out;
}

std::optional<std::string> row_refusal(const std::optional<std::string>& failure,
                                       const std::optional<std::string>& stored_refusal) {
  // An empty optional compares unequal to both texts, so a row that never failed leaves here, as
  // does a "transient" one, even if a refusal is stored beside it.
  if (failure != kFailureRefused && failure != kFailureListDeleted) return std::nullopt;
  if (stored_refusal) return stored_refusal;
  return std::string(failure == kFailureListDeleted ? kRefusalListDeleted : kRefusalOther);
}

std::string queue_display_title(const std::optional<std::string>& stored_title, std::string_view payload_json,
                                const std::optional<std::string>& cached_title, const std::string& operation) {
  // Trimming only tests for content: a stored title " Milk " is returned with its spaces.
  if (stored_title && !text::trim(*stored_title).empty()) return *stored_title;
  if (auto payload = json::parse(payload_json); payload && payload->is_object()) {
    const auto title = payload->find("title");
    // An empty string counts as a title here: a blank stored title with the payload {"title":""}
    // gives "", not the cached title.
    if (title != payload->end() && title->is_string()) return title->get<std::string>();
  }
  if (cached_title) return *cached_title;
  return operation;
}

Result<QueueStatus> load_queue_status(sqlite::Database& db) {
  auto listing = db.prepare(kListingSql);
  if (!listing) return fail(listing.error());
  // Bound in the order of ?1 to ?4: the row limit, the two failures that mark an ended change, and
  // the settings key of the dismissed ids.
  if (auto bound = listing->bind_all(std::int64_t{kQueueStatusListLimit}, kFailureRefused, kFailureListDeleted,
                                     kDismissedUnsentSettingKey);
      !bound) {
    return fail(bound.error());
  }
  auto lookup = db.prepare("SELECT title FROM tasks WHERE id = ?1");
  if (!lookup) return fail(lookup.error());

  QueueStatus status;
  std::uint64_t waiting = 0;
  // Holds copies, since the listed row is gone after its turn of the loop and its item has been
  // moved into the status.
  struct Edit {
    std::int64_t id;
    std::string task_id;
    std::string payload_json;
    bool ended = false;  // completed without Google taking it
    std::string title;   // the row's display title
  };
  std::vector<Edit> edits;
  while (true) {
    auto stepped = listing->step();
    if (!stepped) return fail(stepped.error());
    if (!*stepped) break;
    auto row = read_listed_row(*listing);
    if (!row) return fail(row.error());
    QueueItem& item = row->item;
    // Must come before the title lookup and the collecting of edits: both go by item.task_id, and
    // a row that has only a local id would otherwise be missed by them.
    if (!item.task_id) item.task_id = row->local_id;
    std::optional<std::string> cached;
    if (item.task_id) {
      auto found = lookup->lookup_text(*item.task_id);
      if (!found) return fail(found.error());
      cached = std::move(*found);
    }
    item.task_title = queue_display_title(row->stored_title, row->payload_json, cached, item.operation);
    // Waiting rows are listed by ascending id, so a plain counter gives their order: after two
    // syncing rows, waiting rows 8, 11 and 12 get positions 1, 2 and 3.
    if (item.sync_status == "waiting") item.queue_position = ++waiting;
    if (item.sync_status == kStatusCompleted && item.refusal) {
      item.payload = unsent_create(item.operation, row->payload_json);
    }
    // Every listed edit is collected, whatever its state, because an ended create takes over the
    // text of edits that are still waiting too. Only the `ended` ones count later for the edits'
    // own payloads.
    if (item.operation == kOpUpdateTask && item.task_id) {
      edits.push_back({item.id, *item.task_id, row->payload_json,
                       item.sync_status == kStatusCompleted && item.refusal.has_value(), item.task_title});
    }
    status.items.push_back(std::move(item));
  }
  // What was typed into a new task before it was sent is queued as edits after its
  // create: an ended create's kept fields are the last the user gave them.
  std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.id < b.id; });
  // Lays one edit over the text gathered so far. A field the edit does not name keeps its value,
  // and an empty due clears the date: title "A" with a due date, then an edit with only due "",
  // leaves "A" without a date.
  auto type_over = [](UnsentCreate& typed, const Edit& edit) {
    auto input = parse_update_task_payload(edit.payload_json);
    if (!input) return;
    if (input->title) typed.title = *input->title;
    if (input->notes) typed.notes = *input->notes;
    if (input->due) typed.due = input->due->empty() ? std::nullopt : input->due;
  };
  // Tasks whose text already sits in an ended create. At this point only creates have a payload,
  // so the loop below has to run before the one that gives payloads to edits.
  std::set<std::string> kept_by_create;
  for (QueueItem& item : status.items) {
    if (!item.payload || !item.task_id) continue;
    kept_by_create.insert(*item.task_id);
    for (const Edit& edit : edits) {
      // Only edits of the same task queued after the create are laid over it; they come in
      // ascending id, so the latest value of a field wins.
      if (edit.id < item.id || edit.task_id != *item.task_id) continue;
      type_over(*item.payload, edit);
    }
  }
  // An edit that ended unsent keeps what was typed into its task by every ended edit of
  // that task, each row alike (the page shows the task once); a task whose create ended
  // too has it in the create's row.
  std::map<std::string, UnsentCreate> typed_edits;
  for (const Edit& edit : edits) {
    if (!edit.ended || kept_by_create.contains(edit.task_id)) continue;
    // The display title is the starting value only for the task's first ended edit; later ones
    // find the entry and just type over it. If edit 7 sets notes "x" and edit 9 sets title "B",
    // the entry ends as title "B" with notes "x".
    auto [typed, first] = typed_edits.try_emplace(edit.task_id, UnsentCreate{edit.title, std::nullopt, std::nullopt});
    type_over(typed->second, edit);
  }
  for (QueueItem& item : status.items) {
    if (item.operation != kOpUpdateTask || !item.task_id || item.sync_status != kStatusCompleted || !item.refusal) continue;
    // Copied, not moved, as several rows may share one entry. No entry means that the create's row
    // carries the text, and this edit stays without a payload.
    if (auto typed = typed_edits.find(*item.task_id); typed != typed_edits.end()) item.payload = typed->second;
  }

  // Counted by query rather than from status.items, which the list limit may have cut short.
  for (auto [count, state] : {std::pair{&status.waiting_count, "waiting"}, {&status.syncing_count, "syncing"},
                              {&status.completed_count, "completed"}, {&status.failed_count, "failed"}}) {
    auto counted = count_pending_by_status(db, state);
    if (!counted) return fail(counted.error());
    *count = *counted;
  }
  return status;
}

// The task takes its own copy of `app` and opens its own connection, so nothing it uses hangs on
// the caller's reference.
Result<QueueStatus> fetch_queue_status(const AppHandle& app) {
  return run_on_blocking_pool(app, [app]() -> Result<QueueStatus> {
    auto db = open_cache_database(app);
    if (!db) return fail(db.error());
    return load_queue_status(*db);
  });
}

// Absent values are written as null instead of being left out, so each item has the same keys in
// the same order.
json::OrderedJson queue_item_json(const QueueItem& item) {
  json::OrderedJson out = json::OrderedJson::object();
  out["id"] = item.id;
  out["operation"] = item.operation;
  out["task_title"] = item.task_title;
  out["task_list_id"] = item.task_list_id;
  out["task_id"] = json::or_null(item.task_id);
  out["sync_status"] = item.sync_status;
  out["created_at"] = item.created_at;
  out["synced_at"] = json::or_null(item.synced_at);
  out["attempt_count"] = item.attempt_count;
  out["last_error"] = json::or_null(item.last_error);
  out["queue_position"] = json::or_null(item.queue_position);
  out["failure"] = json::or_null(item.failure);
  out["refusal"] = json::or_null(item.refusal);
  out["payload"] = item.payload ? unsent_create_json(*item.payload) : json::OrderedJson(nullptr);
  out["next_try_at"] = json::or_null(item.next_try_at);
  return out;
}

json::OrderedJson queue_status_json(const QueueStatus& status) {
  json::OrderedJson items = json::OrderedJson::array();
  for (const auto& item : status.items) items.push_back(queue_item_json(item));
  json::OrderedJson out = json::OrderedJson::object();
  out["items"] = std::move(items);
  out["waiting_count"] = status.waiting_count;
  out["syncing_count"] = status.syncing_count;
  out["completed_count"] = status.completed_count;
  out["failed_count"] = status.failed_count;
  return out;
}

}  // namespace vornu::sync_engine
