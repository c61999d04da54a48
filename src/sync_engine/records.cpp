/*
 * Writes tasks, task lists and snapshots as JSON by two routes: text appended straight to a
 * string, and OrderedJson trees for embedding in larger answers. Both must give the same keys in
 * the same order, so a field added to one route has to be added to the other. The text route works
 * on borrowed views of a record's strings, which must stay alive and unchanged until the text is
 * written. A snapshot's text is built in sequence, lists, tasks, then a tail that closes what the
 * earlier steps left open.
 */
#include "sync_engine/records.h"

#include "common/json_forms.h"
#include "common/json_text.h"

#include <string_view>

namespace vornu::sync_engine {
namespace {

// Roughly the size of one task's text in a generated account; only a first guess.
constexpr std::size_t kTaskTextEstimate = 320;

}  // namespace

// The view points into `value`: it must not outlive that string, so a temporary must not be passed
// if the result is kept.
std::optional<std::string_view> view_of(const std::optional<std::string>& value) {
  return value ? std::optional<std::string_view>(*value) : std::nullopt;
}

// Cuts by position and checks no date: "  2024-05-01T00:00:00.000Z" has its first character at 2,
// and ten characters from there give "2024-05-01". A shorter text comes back whole from its first
// character on.
std::string due_date(const std::optional<std::string>& due) {
  if (!due) return "";
  const auto first = due->find_first_not_of(" \t\r\n");
  // Without this, substr would be called with npos and throw for a text of nothing but white
  // space.
  if (first == std::string::npos) return "";
  return due->substr(first, 10);
}

// Filled by position, so the order must be that of the fields in TaskFieldsView. Neighbours share
// a type, and two swapped ones would still compile. `updated` is left out on purpose of the JSON
// form.
TaskFieldsView task_fields_view(const TaskRecord& task) {
  return TaskFieldsView{task.id,           task.task_list_id, task.title,         view_of(task.notes),
                        view_of(task.due), task.status,       view_of(task.parent), view_of(task.position),
                        task.completed,    view_of(task.completed_at)};
}

// Appends the object alone; the comma between two tasks is the caller's. The key order here has to
// stay that of task_record_json.
void append_task_json(std::string& out, const TaskFieldsView& task) {
  // Written for every task: the keys' lengths are known here rather than counted at each append.
  using namespace std::string_view_literals;
  out += "{\"id\":"sv;
  json::append_string(out, task.id);
  out += ",\"task_list_id\":"sv;
  json::append_string(out, task.task_list_id);
  out += ",\"title\":"sv;
  json::append_string(out, task.title);
  out += ",\"notes\":"sv;
  json::append_optional_string(out, task.notes);
  out += ",\"due\":"sv;
  json::append_optional_string(out, task.due);
  out += ",\"status\":"sv;
  json::append_string(out, task.status);
  out += ",\"parent\":"sv;
  json::append_optional_string(out, task.parent);
  out += ",\"position\":"sv;
  json::append_optional_string(out, task.position);
  // The flag and the next key go out as one literal, so both variants must end with the same key.
  out += task.completed ? ",\"completed\":true,\"completed_at\":"sv : ",\"completed\":false,\"completed_at\":"sv;
  json::append_optional_string(out, task.completed_at);
  out += '}';
}

void append_task_list_json(std::string& out, std::string_view id, std::string_view title) {
  out += "{\"id\":";
  json::append_string(out, id);
  out += ",\"title\":";
  json::append_string(out, title);
  out += '}';
}

// Starts with the bracket that closes the "tasks" array, so the caller must have left that array
// and the outer object open, with no comma after the last task.
void append_snapshot_tail(std::string& out, const std::optional<std::string>& last_synced_at,
                          std::int64_t pending_count, bool offline, const std::vector<ListTaskCounts>* counts) {
  out += "],\"last_synced_at\":";
  json::append_optional_string(out, last_synced_at);
  out += ",\"pending_count\":";
  json::append_int(out, pending_count);
  out += ",\"offline\":";
  json::append_bool(out, offline);
  // A null pointer leaves the key out altogether, whereas an empty vector still writes
  // "task_counts":{}.
  if (counts) {
    out += ",\"task_counts\":{";
    for (std::size_t i = 0; i < counts->size(); ++i) {
      const ListTaskCounts& list = (*counts)[i];
      if (i > 0) out += ',';
      // The list's id is the key, giving for example "L1":{"open":2,"completed":5}. Ids are not
      // compared here, so a list passed twice would appear as two equal keys.
      json::append_string(out, list.task_list_id);
      out += ":{\"open\":";
      json::append_int(out, list.open);
      out += ",\"completed\":";
      json::append_int(out, list.completed);
      out += '}';
    }
    out += '}';
  }
  out += '}';
}

std::string cached_snapshot_text(const CachedSnapshot& snapshot) {
  std::string out;
  // Reserves once to spare repeated regrowth: 3 lists and 1000 tasks give 64 + 192 + 320000 =
  // 320256 bytes. Longer texts only make the string grow further.
  out.reserve(64 + 64 * snapshot.task_lists.size() + kTaskTextEstimate * snapshot.tasks.size());
  out += "{\"task_lists\":[";
  for (std::size_t i = 0; i < snapshot.task_lists.size(); ++i) {
    if (i > 0) out += ',';
    append_task_list_json(out, snapshot.task_lists[i].id, snapshot.task_lists[i].title);
  }
  out += "],\"tasks\":[";
  for (std::size_t i = 0; i < snapshot.tasks.size(); ++i) {
    if (i > 0) out += ',';
    append_task_json(out, task_fields_view(snapshot.tasks[i]));
  }
  // Passes no counts, since cached_snapshot_json has no "task_counts" either and the two texts
  // must agree.
  append_snapshot_tail(out, snapshot.last_synced_at, snapshot.pending_count, snapshot.offline);
  return out;
}

// The tree counterpart of append_task_json. The number reserved equals the ten keys set below and
// should follow them when one is added.
json::OrderedJson task_record_json(const TaskRecord& task) {
  json::OrderedJson out = json::OrderedJson::object();
  // Sized once: a snapshot builds tens of thousands of these.
  out.get_ref<json::OrderedJson::object_t&>().reserve(10);
  out["id"] = task.id;
  out["task_list_id"] = task.task_list_id;
  out["title"] = task.title;
  out["notes"] = json::or_null(task.notes);
  out["due"] = json::or_null(task.due);
  out["status"] = task.status;
  out["parent"] = json::or_null(task.parent);
  out["position"] = json::or_null(task.position);
  out["completed"] = task.completed;
  out["completed_at"] = json::or_null(task.completed_at);
  return out;
}

json::OrderedJson task_list_record_json(const TaskListRecord& list) {
  json::OrderedJson out = json::OrderedJson::object();
  out["id"] = list.id;
  out["title"] = list.title;
  return out;
}

json::OrderedJson cached_snapshot_json(const CachedSnapshot& snapshot) {
  json::OrderedJson lists = json::OrderedJson::array();
  for (const auto& list : snapshot.task_lists) lists.push_back(task_list_record_json(list));
  json::OrderedJson tasks = json::OrderedJson::array();
  tasks.get_ref<json::OrderedJson::array_t&>().reserve(snapshot.tasks.size());
  for (const auto& task : snapshot.tasks) tasks.push_back(task_record_json(task));
  json::OrderedJson out = json::OrderedJson::object();
  // Moved in, so that the trees just built are not copied whole.
  out["task_lists"] = std::move(lists);
  out["tasks"] = std::move(tasks);
  out["last_synced_at"] = json::or_null(snapshot.last_synced_at);
  out["pending_count"] = snapshot.pending_count;
  out["offline"] = snapshot.offline;
  return out;
}

std::string serialize_task_record(const TaskRecord& task) {
  std::string out;
  out.reserve(kTaskTextEstimate);
  append_task_json(out, task_fields_view(task));
  return out;
}

std::string serialize_task_list_record(const TaskListRecord& list) {
  return json::write(task_list_record_json(list));
}

// Starting from an explicit array makes an empty vector come out as [] and not as null.
std::string serialize_task_records(const std::vector<TaskRecord>& tasks) {
  json::OrderedJson out = json::OrderedJson::array();
  for (const auto& task : tasks) out.push_back(task_record_json(task));
  return json::write(out);
}

std::string serialize_task_list_records(const std::vector<TaskListRecord>& lists) {
  json::OrderedJson out = json::OrderedJson::array();
  for (const auto& list : lists) out.push_back(task_list_record_json(list));
  return json::write(out);
}

// Takes the text route, so no tree is built for a large snapshot.
std::string serialize_cached_snapshot(const CachedSnapshot& snapshot) { return cached_snapshot_text(snapshot); }

}  // namespace vornu::sync_engine
