#include "sync_engine/records.h"

namespace vornu::sync_engine {
namespace {

json::OrderedJson optional_text(const std::optional<std::string>& value) {
  return value ? json::OrderedJson(*value) : json::OrderedJson(nullptr);
}

}  // namespace

json::OrderedJson task_record_json(const TaskRecord& task) {
  json::OrderedJson out = json::OrderedJson::object();
  // Sized once: a snapshot builds tens of thousands of these.
  out.get_ref<json::OrderedJson::object_t&>().reserve(10);
  out["id"] = task.id;
  out["task_list_id"] = task.task_list_id;
  out["title"] = task.title;
  out["notes"] = optional_text(task.notes);
  out["due"] = optional_text(task.due);
  out["status"] = task.status;
  out["parent"] = optional_text(task.parent);
  out["position"] = optional_text(task.position);
  out["completed"] = task.completed;
  out["completed_at"] = optional_text(task.completed_at);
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
  out["task_lists"] = std::move(lists);
  out["tasks"] = std::move(tasks);
  out["last_synced_at"] = optional_text(snapshot.last_synced_at);
  out["pending_count"] = snapshot.pending_count;
  out["offline"] = snapshot.offline;
  return out;
}

std::string serialize_task_record(const TaskRecord& task) { return json::write(task_record_json(task)); }

std::string serialize_task_list_record(const TaskListRecord& list) {
  return json::write(task_list_record_json(list));
}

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

std::string serialize_cached_snapshot(const CachedSnapshot& snapshot) {
  return json::write(cached_snapshot_json(snapshot));
}

}  // namespace vornu::sync_engine
