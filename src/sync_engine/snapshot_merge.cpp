#include "sync_engine/snapshot_merge.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>
#include <unordered_set>

#include "sync_engine/cache_database.h"
#include "sync_engine/create_attempts.h"
#include "sync_engine/mutation_inputs.h"
#include "sync_engine/records.h"
#include "sync_engine/task_cache.h"

namespace vornu::sync_engine {
namespace {


struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using IdSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

Result<IdSet> load_protected_ids(sqlite::Database& db) {
  // A row queued under a local id whose create has since reached Google protects
  // the task under Google's id too.
  auto stmt = db.prepare(
      "SELECT q.task_id, q.local_id, m.google_id FROM pending_queue q LEFT JOIN local_id_map m "
      "ON m.local_id = q.task_id WHERE q.sync_status <> 'completed'");
  if (!stmt) return fail(stmt.error());
  IdSet ids;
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

// A quick 64-bit hash of short texts (ids, positions), eight bytes at a time. Only the
// tables below use it; every hit is compared exactly, so a collision costs a probe.
std::uint64_t text_hash(std::string_view text, std::uint64_t seed = 0x9e3779b97f4a7c15ULL) {
  constexpr std::uint64_t kMultiplier = 0xff51afd7ed558ccdULL;
  std::uint64_t h = seed ^ (text.size() * kMultiplier);
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    h = (h ^ word) * kMultiplier;
    h ^= h >> 29;
  }
  if (i < text.size()) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + i, text.size() - i);
    h = (h ^ word) * kMultiplier;
  }
  h ^= h >> 32;
  h *= 0xc4ceb9fe1a85ec53ULL;
  return h ^ (h >> 29);
}

// Open addressing over a power-of-two table sized once for all its entries: the merge
// looks up every task several times, and node-based maps spent a fifth of its time
// allocating and chasing nodes.
template <typename Value>
class FlatTable {
 public:
  struct Slot {
    std::uint64_t hash = 0;
    Value value{};
    bool used = false;
  };
  static_assert(sizeof(Slot) <= 16, "four slots to a cache line");
  // Room for `entries` without growing; more are taken too (the table doubles when half
  // full, so a probe always ends).
  explicit FlatTable(std::size_t entries) {
    std::size_t capacity = 16;
    while (capacity < 2 * entries) capacity *= 2;
    slots_.resize(capacity);
  }
  // The entry of `hash` that `same` accepts, or the empty slot where it would go.
  template <typename Same>
  Slot& find(std::uint64_t hash, Same same) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      Slot& slot = slots_[at];
      if (!slot.used || (slot.hash == hash && same(slot.value))) return slot;
    }
  }
  // Fills the empty slot `find` gave; slots found before are not valid afterwards.
  void fill(Slot& empty, std::uint64_t hash, Value value) {
    empty.hash = hash;
    empty.value = value;
    empty.used = true;
    if (++used_ * 2 > slots_.size()) grow();
  }

 private:
  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (!slot.used) continue;
      std::size_t at = slot.hash & mask;
      while (slots_[at].used) at = (at + 1) & mask;
      slots_[at] = slot;
    }
  }
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

// The download's tasks by id: the first record of each id (a later record of the same id
// is always written, so the last one wins as it would if every record were written).
class FirstById {
 public:
  explicit FirstById(const std::vector<TaskRecord>& tasks) : tasks_(tasks), table_(tasks.size()), first_(tasks.size()) {
    for (std::size_t i = 0; i < tasks.size(); ++i) {
      const std::uint64_t hash = text_hash(tasks[i].id);
      auto& slot = lookup(hash, tasks[i].id);
      if (slot.used) continue;
      table_.fill(slot, hash, static_cast<std::uint32_t>(i));
      first_[i] = 1;
    }
  }
  // The index of the first record of `id`, nullopt when the download has none.
  std::optional<std::size_t> find(std::string_view id) {
    auto& slot = lookup(text_hash(id), id);
    return slot.used ? std::optional<std::size_t>(slot.value) : std::nullopt;
  }
  bool is_first(std::size_t index) const { return first_[index] != 0; }

 private:
  using Table = FlatTable<std::uint32_t>;
  Table::Slot& lookup(std::uint64_t hash, std::string_view id) {
    return table_.find(hash, [&](std::uint32_t index) { return tasks_[index].id == id; });
  }
  const std::vector<TaskRecord>& tasks_;
  Table table_;
  std::vector<std::uint8_t> first_;
};

// The snapshot orders by list, position and then updated_at. A task whose list and
// position no other task shares never reaches that last key, so leaving its write time
// as it was cannot move it; a task that shares them is written as before. Keys are kept
// as hashes: two keys that collide only count as shared, which costs a write, never
// the order. A holder is a remote task's index; a cached row that is not in the
// download holds its key under a number of its own.
class OrderKeys {
 public:
  explicit OrderKeys(std::size_t entries) : holders_(entries) {}
  void add(std::size_t holder, std::uint64_t key) {
    auto& slot = holders_.find(key, [](std::uint32_t) { return true; });
    if (!slot.used) holders_.fill(slot, key, static_cast<std::uint32_t>(holder));
    else if (slot.value != holder) slot.value = kShared;
  }
  bool held_alone_by(std::size_t holder, std::uint64_t key) {
    auto& slot = holders_.find(key, [](std::uint32_t) { return true; });
    return slot.used && slot.value == holder;
  }
  static std::uint64_t key(std::string_view list, const std::optional<std::string_view>& position) {
    // A null position ties only with null positions.
    const std::uint64_t of_list = text_hash(list);
    return position ? text_hash(*position, of_list) : of_list ^ 0x6a09e667f3bcc909ULL;
  }

 private:
  // Holders are below the download's size plus the stored rows' count, far below this.
  static constexpr std::uint32_t kShared = UINT32_MAX;
  FlatTable<std::uint32_t> holders_;
};

// Whether a stored row holds exactly what writing the record would store: every column a
// full write sets but the id and the write times, raw_json compared with the record's
// text. A raw_json that is not text differs from every record.
// A due chosen here that the row shows in place of Google's midnight of the same date
// is what writing the record would keep.
bool due_matches(const std::optional<std::string_view>& row_due, const std::optional<std::string_view>& chosen,
                 const std::optional<std::string_view>& task_due) {
  if (row_due == task_due) return true;
  return chosen && row_due == chosen && task_due && chosen->substr(0, 10) == task_due->substr(0, 10);
}

bool row_matches(const TaskFieldsView& row, const std::optional<std::string_view>& raw,
                 const std::optional<std::string_view>& chosen, const TaskFieldsView& task, std::string_view task_raw) {
  return row.task_list_id == task.task_list_id && row.title == task.title && row.notes == task.notes &&
         due_matches(row.due, chosen, task.due) && row.status == task.status && row.parent == task.parent &&
         row.position == task.position && row.completed == task.completed && row.completed_at == task.completed_at &&
         raw && *raw == task_raw;
}

constexpr std::string_view kSelectStoredContentSql =
    "SELECT id, task_list_id, title, notes, due, status, parent, position, completed, completed_at, raw_json, "
    "chosen_due FROM tasks";

// What the merge learns from the stored rows, read once before any write.
struct StoredState {
  std::vector<std::uint8_t> unchanged;  // by remote index: its stored row holds exactly it
  std::vector<std::string> absent;      // ids of stored rows the download does not have
};

// Every row is read as the snapshot reads it: a row the snapshot could not read fails
// the merge rather than being overwritten or removed unseen. Rows are compared as they
// are read, so nothing of them is kept but the keys of their order and the ids of the
// absent ones. The caller has added the download's keys to `keys` already: a stored
// row with its record's list and position adds nothing to them.
Result<StoredState> read_stored_rows(sqlite::Database& db, const std::vector<TaskRecord>& tasks,
                                     FirstById& first, OrderKeys& keys) {
  StoredState state;
  state.unchanged.assign(tasks.size(), 0);
  auto stmt = db.prepare(kSelectStoredContentSql);
  if (!stmt) return fail(stmt.error());
  std::string task_raw;
  std::size_t own_holder = tasks.size();
  // The table keeps the order in which rows were first written, and a merge writes them
  // in the download's order: the next stored row is most often the record after the
  // last one found, and taking it saves a probe of a table too large for the CPU's caches.
  std::size_t next = 0;
  while (true) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    auto stored = view_task_row(*stmt);
    if (!stored) return fail(stored.error());
    std::optional<std::string_view> raw;
    if (stmt->column_type(10) == sqlite::ValueType::Text) {
      auto text = stmt->text_view(10);
      if (!text) return fail(text.error());
      raw = *text;
    }
    std::optional<std::string_view> chosen;
    if (stmt->column_type(11) == sqlite::ValueType::Text) {
      auto text = stmt->text_view(11);
      if (!text) return fail(text.error());
      chosen = *text;
    }
    std::optional<std::size_t> index;
    if (next < tasks.size() && tasks[next].id == stored->id && first.is_first(next)) index = next;
    else index = first.find(stored->id);
    if (!index) {
      keys.add(own_holder++, OrderKeys::key(stored->task_list_id, stored->position));
      state.absent.emplace_back(stored->id);
      continue;
    }
    next = *index + 1;
    const TaskFieldsView task = task_fields_view(tasks[*index]);
    if (stored->task_list_id != task.task_list_id || stored->position != task.position) {
      keys.add(*index, OrderKeys::key(stored->task_list_id, stored->position));
    }
    task_raw.clear();
    append_task_json(task_raw, task);
    state.unchanged[*index] = row_matches(*stored, raw, chosen, task, task_raw) ? 1 : 0;
  }
  return state;
}

// The downloaded copies of tasks whose create was sent without a settling answer: the
// create's next attempt looks for its copy and adopts it, and until then the task shows
// once, as its local row, rather than twice. A copy is what the look-up would adopt:
// what the attempt sent, changed no earlier than it left by Google's clock, and not a
// task this device knows otherwise; each copy is taken by one create at most. A
// look-alike without that evidence shows beside the local row (a possible duplicate).
Result<IdSet> copies_of_unsettled_creates(sqlite::Database& db, const std::vector<TaskRecord>& tasks) {
  IdSet copies;
  auto stmt = db.prepare(
      "SELECT a.local_id, q.payload_json FROM create_attempts a JOIN pending_queue q ON q.local_id = a.local_id "
      "AND q.operation = 'create_task' AND q.sync_status <> 'completed' "
      "WHERE NOT EXISTS ( SELECT 1 FROM local_id_map m WHERE m.local_id = a.local_id ) ORDER BY q.id");
  if (!stmt) return fail(stmt.error());
  std::vector<std::pair<std::string, CreateTaskInput>> creates;
  while (true) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    auto local_id = stmt->text(0);
    if (!local_id) return fail(local_id.error());
    auto payload = stmt->text(1);
    if (!payload) return fail(payload.error());
    if (auto input = parse_create_task_payload(*payload)) creates.emplace_back(std::move(*local_id), std::move(*input));
  }
  if (creates.empty()) return copies;
  auto resolve = db.prepare("SELECT google_id FROM local_id_map WHERE local_id = ?1");
  if (!resolve) return fail(resolve.error());
  for (auto& [local_id, queued] : creates) {
    auto attempt = read_create_attempt(db, local_id);
    if (!attempt) return fail(attempt.error());
    if (!*attempt) continue;
    CreateTaskInput sent = (*attempt)->sent ? *(*attempt)->sent : std::move(queued);
    if (sent.parent && is_local_id(*sent.parent)) {
      auto mapped = resolve->lookup_text(*sent.parent);
      if (!mapped) return fail(mapped.error());
      if (*mapped) sent.parent = std::move(**mapped);
    }
    for (const TaskRecord& task : tasks) {
      if (task.task_list_id != sent.task_list_id || copies.contains(task.id)) continue;
      const CopyEvidence evidence = made_by_attempt(**attempt, sent, task);
      if (evidence == CopyEvidence::kNone || (evidence == CopyEvidence::kChangedSince && !task.completed)) continue;
      auto known = known_to_this_device(db, task.id);
      if (!known) return fail(known.error());
      if (*known) continue;
      copies.insert(task.id);
      break;
    }
  }
  return copies;
}

Status merge_inside(sqlite::Database& db, const Clock& clock, const std::vector<TaskListRecord>& lists,
                    const std::vector<TaskRecord>& tasks) {
  auto protected_ids = load_protected_ids(db);
  if (!protected_ids) return fail(protected_ids.error());
  auto unsettled = copies_of_unsettled_creates(db, tasks);
  if (!unsettled) return fail(unsettled.error());
  for (const std::string& id : *unsettled) protected_ids->insert(id);
  FirstById first(tasks);
  OrderKeys keys(2 * tasks.size());  // the stored rows' keys are mostly the same
  std::vector<std::uint64_t> task_keys(tasks.size());
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    task_keys[i] = OrderKeys::key(tasks[i].task_list_id, view_of(tasks[i].position));
    keys.add(i, task_keys[i]);
  }
  // Read before any write: the rows that the writes add are all remote, so none of them
  // could be stale.
  auto stored = read_stored_rows(db, tasks, first, keys);
  if (!stored) return fail(stored.error());
  const auto is_protected = [&](std::string_view id) { return !protected_ids->empty() && protected_ids->contains(id); };

  if (auto cleared = db.exec("DELETE FROM task_lists"); !cleared) return cleared;
  for (const auto& list : lists) {
    if (auto written = upsert_cached_task_list(db, clock, list); !written) return written;
  }

  auto cutoff = read_archive_cutoff(db);
  if (!cutoff) return fail(cutoff.error());
  const TaskWrite write{*cutoff, now_unix_secs_text(clock)};
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    const TaskRecord& task = tasks[i];
    if (is_protected(task.id)) continue;
    const bool unchanged = stored->unchanged[i] != 0 && first.is_first(i) && keys.held_alone_by(i, task_keys[i]);
    if (unchanged) {
      // A stored completed row is written again only if the archive guard now refuses it.
      if (!task.completed || !write.archive_cutoff) continue;
      auto archived = archived_by_cutoff(db, task, write.archive_cutoff);
      if (!archived) return fail(archived.error());
      if (!*archived) continue;
    }
    if (auto written = upsert_cached_task(db, task, write); !written) return written;
  }

  auto remove = db.prepare("DELETE FROM tasks WHERE id = ?1");
  if (!remove) return fail(remove.error());
  for (const std::string& id : stored->absent) {
    if (is_local_id(id) || is_protected(id)) continue;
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
