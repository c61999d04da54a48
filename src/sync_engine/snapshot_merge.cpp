#include "sync_engine/snapshot_merge.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>
#include <unordered_map>
#include <unordered_set>

#include "sync_engine/cache_database.h"
#include "sync_engine/records.h"
#include "sync_engine/task_cache.h"

namespace vornu::sync_engine {
namespace {

bool is_local_id(std::string_view id) { return id.starts_with("local-"); }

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

// The snapshot orders by list, position and then updated_at. A task whose list and
// position no other task shares never reaches that last key, so leaving its write time
// as it was cannot move it; a task that shares them is written as before. Keys are kept
// as hashes: two keys that collide only count as shared, which costs a write, never
// the order.
class OrderKeys {
 public:
  void reserve(std::size_t count) { holders_.reserve(count); }
  void add(std::string_view id, std::string_view list, const std::optional<std::string_view>& position) {
    auto [it, fresh] = holders_.try_emplace(key(list, position), id);
    if (!fresh && it->second != id) it->second = {};  // empty: two or more tasks hold it
  }
  bool held_alone_by(std::string_view id, std::string_view list, const std::optional<std::string_view>& position) const {
    auto it = holders_.find(key(list, position));
    return it != holders_.end() && it->second == id;
  }

 private:
  static std::size_t key(std::string_view list, const std::optional<std::string_view>& position) {
    const std::size_t of_list = std::hash<std::string_view>{}(list);
    // A null position ties only with null positions.
    const std::size_t of_position = position ? std::hash<std::string_view>{}(*position) : 0x9e3779b97f4a7c15ULL;
    return of_list ^ (of_position + 0x9e3779b97f4a7c15ULL + (of_list << 6) + (of_list >> 2));
  }
  std::unordered_map<std::size_t, std::string_view> holders_;
};

// A row's stored content (every column a full write sets but the id and the write times,
// and raw_json) in one flat text: each field as a marker, its length and its bytes, so
// two contents are equal exactly when their texts are.
void encode_field(std::string& out, const std::optional<std::string_view>& value) {
  if (!value) {
    out += '\0';
    return;
  }
  out += '\1';
  const auto size = static_cast<std::uint32_t>(value->size());
  out.append(reinterpret_cast<const char*>(&size), sizeof size);
  out.append(*value);
}

// From the position on: split so that the reader of the rows can note where the
// position lies.
void encode_rest(std::string& out, const TaskFieldsView& task, const std::optional<std::string_view>& raw) {
  encode_field(out, task.position);
  out += task.completed ? '1' : '0';
  encode_field(out, task.completed_at);
  encode_field(out, raw);
}

void encode_content(std::string& out, const TaskFieldsView& task, const std::optional<std::string_view>& raw) {
  encode_field(out, task.task_list_id);
  encode_field(out, task.title);
  encode_field(out, task.notes);
  encode_field(out, task.due);
  encode_field(out, task.status);
  encode_field(out, task.parent);
  encode_rest(out, task, raw);
}

// The rows as the merge found them, read by one unordered SELECT into one buffer.
struct CachedRows {
  struct Span {
    std::size_t at = 0;
    std::size_t size = 0;
  };
  struct Row {
    Span id;
    Span content;
    Span list;
    std::optional<Span> position;
  };
  std::string bytes;
  std::vector<Row> rows;
  std::unordered_map<std::string_view, std::size_t> by_id;  // built once `bytes` is complete

  std::string_view view(const Span& span) const { return std::string_view(bytes).substr(span.at, span.size); }
  std::optional<std::string_view> view(const std::optional<Span>& span) const {
    return span ? std::optional<std::string_view>(view(*span)) : std::nullopt;
  }
};

// Where encode_field put a value in `out`.
std::optional<CachedRows::Span> value_span(std::size_t field_at, const std::optional<std::string_view>& value) {
  if (!value) return std::nullopt;
  return CachedRows::Span{field_at + 1 + sizeof(std::uint32_t), value->size()};
}

constexpr std::string_view kSelectStoredContentSql =
    "SELECT id, task_list_id, title, notes, due, status, parent, position, completed, completed_at, raw_json "
    "FROM tasks";

// Every row is read as the snapshot reads it: a row the snapshot could not read fails
// the merge rather than being overwritten or removed unseen. A raw_json that is not
// text counts as differing from every record.
Result<CachedRows> load_cached_rows(sqlite::Database& db) {
  CachedRows cached;
  // The rows' bytes fit in the database's pages: room for them once, so the buffer is
  // not copied again at each growth (room left unwritten costs no memory).
  if (auto pages = database_bytes(db); pages) cached.bytes.reserve(*pages + *pages / 4);
  auto stmt = db.prepare(kSelectStoredContentSql);
  if (!stmt) return fail(stmt.error());
  while (true) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    auto task = view_task_row(*stmt);
    if (!task) return fail(task.error());
    std::optional<std::string_view> raw;
    if (stmt->column_type(10) == sqlite::ValueType::Text) {
      auto text = stmt->text_view(10);
      if (!text) return fail(text.error());
      raw = *text;
    }
    std::string& out = cached.bytes;
    CachedRows::Row at;
    at.id = {out.size(), task->id.size()};
    out += task->id;
    at.content.at = out.size();
    at.list = *value_span(out.size(), task->task_list_id);
    encode_field(out, task->task_list_id);
    encode_field(out, task->title);
    encode_field(out, task->notes);
    encode_field(out, task->due);
    encode_field(out, task->status);
    encode_field(out, task->parent);
    at.position = value_span(out.size(), task->position);
    encode_rest(out, *task, raw);
    at.content.size = out.size() - at.content.at;
    cached.rows.push_back(at);
  }
  cached.by_id.reserve(cached.rows.size());
  for (std::size_t i = 0; i < cached.rows.size(); ++i) cached.by_id.emplace(cached.view(cached.rows[i].id), i);
  return cached;
}

std::optional<std::string_view> view_of(const std::optional<std::string>& value) {
  return value ? std::optional<std::string_view>(*value) : std::nullopt;
}

Status merge_inside(sqlite::Database& db, const Clock& clock, const std::vector<TaskListRecord>& lists,
                    const std::vector<TaskRecord>& tasks) {
  auto protected_ids = load_protected_ids(db);
  if (!protected_ids) return fail(protected_ids.error());
  // Read before any write: the rows that the writes add are all remote, so none of them
  // could be stale.
  auto cached = load_cached_rows(db);
  if (!cached) return fail(cached.error());
  OrderKeys keys;
  keys.reserve(cached->rows.size() + tasks.size());
  for (const auto& row : cached->rows) keys.add(cached->view(row.id), cached->view(row.list), cached->view(row.position));
  for (const auto& task : tasks) keys.add(task.id, task.task_list_id, view_of(task.position));

  if (auto cleared = db.exec("DELETE FROM task_lists"); !cleared) return cleared;
  for (const auto& list : lists) {
    if (auto written = upsert_cached_task_list(db, clock, list); !written) return written;
  }

  auto cutoff = read_archive_cutoff(db);
  if (!cutoff) return fail(cutoff.error());
  const TaskWrite write{*cutoff, now_unix_secs_text(clock)};
  // 0: not in this snapshot; 1: in it once; 2: in it again, so always written (the last
  // record of an id wins, as it would if every row were written).
  std::vector<std::uint8_t> seen(cached->rows.size(), 0);
  std::string raw;
  std::string content;
  for (const auto& task : tasks) {
    bool unchanged = false;
    if (auto it = cached->by_id.find(task.id); it != cached->by_id.end()) {
      std::uint8_t& mark = seen[it->second];
      mark = mark == 0 ? 1 : 2;
      if (mark == 1 && keys.held_alone_by(task.id, task.task_list_id, view_of(task.position))) {
        const TaskFieldsView fields = task_fields_view(task);
        raw.clear();
        append_task_json(raw, fields);
        content.clear();
        encode_content(content, fields, raw);
        unchanged = content == cached->view(cached->rows[it->second].content);
      }
    }
    if (protected_ids->contains(task.id)) continue;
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
  for (std::size_t i = 0; i < cached->rows.size(); ++i) {
    const std::string_view id = cached->view(cached->rows[i].id);
    if (seen[i] != 0 || is_local_id(id) || protected_ids->contains(id)) continue;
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
