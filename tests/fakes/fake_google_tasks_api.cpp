/*
 * Plays the Google Tasks REST API out of memory, for tests that run a client against the shared
 * local server. Construction registers the routes, whose handlers and the test's own calls work on
 * the same lists under that server's mutex. A request passes the guard first, then the lock is
 * taken, the list and task are looked up, and the stored JSON is changed and sent back. Tests seed
 * lists, alter tasks behind the client's back, and arm faults that later requests run into.
 * Deleting a task only flags it, so listings can still report it.
 */
#include "fakes/fake_google_tasks_api.h"

#include <algorithm>
#include <chrono>
#include <ctime>

namespace vornu::testing {
namespace {

using nlohmann::ordered_json;

// Fixed time for lists and for tasks stored without one, so they sort before anything stamped by
// now_rfc3339().
const char* kUpdated = "2025-01-01T00:00:00.000Z";

// Now as Google writes it, to the millisecond.
std::string now_rfc3339() {
  // Splits one reading of the clock, so seconds and milliseconds agree: 1735689600123 ms gives
  // 1735689600 s and a remainder of 123, written as 2025-01-01T00:00:00.123Z.
  const auto now = std::chrono::system_clock::now();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(millis / 1000);
  std::tm parts{};
  // gmtime_r fills the local struct instead of a static one that other callers in the process
  // would overwrite.
  gmtime_r(&seconds, &parts);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  char out[48];
  std::snprintf(out, sizeof out, "%s.%03dZ", text, static_cast<int>(millis % 1000));
  return out;
}

// An absent key counts as false, so tasks need not carry "deleted" or "hidden".
bool flag(const ordered_json& task, const char* key) { return task.value(key, false); }

// Google keeps only the date of a due time.
void keep_due_date(ordered_json& task) {
  // A due of "2025-03-04T15:30:00Z" becomes "2025-03-04T00:00:00.000Z". The string test comes
  // before get, which throws on a null due; text shorter than a date stays as it is.
  if (task.contains("due") && task["due"].is_string() && task["due"].get<std::string>().size() >= 10) {
    task["due"] = task["due"].get<std::string>().substr(0, 10) + "T00:00:00.000Z";
  }
}

bool has_live_task(const std::vector<ordered_json>& tasks, const std::string& id) {
  return std::any_of(tasks.begin(), tasks.end(),
                     [&](const ordered_json& task) { return task["id"] == id && !flag(task, "deleted"); });
}

// What a listing shows: deleted tasks only with showDeleted, hidden ones only with
// showHidden, completed ones unless showCompleted=false, and with updatedMin only
// those changed at or after it (both in the same UTC form, so text order is time order).
bool listed(const ordered_json& task, const std::map<std::string, std::string>& query) {
  // Only the exact text "true" switches an option on. The count test goes first because at()
  // throws for a parameter that was not sent.
  auto is_true = [&](const char* key) { return query.count(key) && query.at(key) == "true"; };
  if (flag(task, "deleted") && !is_true("showDeleted")) return false;
  if (flag(task, "hidden") && !is_true("showHidden")) return false;
  if (task.value("status", "") == "completed" && query.count("showCompleted") && query.at("showCompleted") == "false") {
    return false;
  }
  // Comparing 19 characters stops at whole seconds. Stored "2025-01-01T00:00:00.000Z" and an
  // updatedMin of "2025-01-01T00:00:00Z" are then equal and the task is shown; compared in full,
  // "." sorts before "Z" and it would be dropped.
  if (query.count("updatedMin") && task.value("updated", std::string(kUpdated)).substr(0, 19) < query.at("updatedMin").substr(0, 19)) {
    return false;
  }
  return true;
}

// Google renumbers positions as zero-padded indexes among siblings.
void renumber(std::vector<ordered_json>& tasks) {
  // One counter per parent, starting at 0, with "" for the top level. Stored order A, B, A1 (child
  // of A) gives A 0, B 1 and A1 0. Deleted tasks are counted too.
  std::map<std::string, int> index;
  for (auto& task : tasks) {
    const std::string parent = task.contains("parent") ? task["parent"].get<std::string>() : "";
    // Twenty digits and the terminating null.
    char position[21];
    std::snprintf(position, sizeof position, "%020d", index[parent]++);
    task["position"] = position;
  }
}

// Where a task goes: right after `previous` when given, else first among its siblings.
std::size_t insertion_index(const std::vector<ordered_json>& tasks, const std::string& parent,
                            const std::string& previous) {
  if (!previous.empty()) {
    for (std::size_t i = 0; i < tasks.size(); ++i) {
      if (tasks[i]["id"] == previous) return i + 1;
    }
  }
  // The vector's order is the sibling order, so first place means the index of the first task with
  // the same parent. For A, then B under A, a new child of A goes in at 1. With no sibling yet it
  // goes at the end.
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    const std::string p = tasks[i].contains("parent") ? tasks[i]["parent"].get<std::string>() : "";
    if (p == parent) return i;
  }
  return tasks.size();
}

}  // namespace

// The routes hold a raw pointer to this object and run on the server's threads, so serving has to
// end before the members are destroyed. This stops the whole shared server, including routes
// others added to it.
FakeTasksApi::~FakeTasksApi() { server_.stop(); }

FakeTasksApi::FakeTasksApi(FakeGoogleServer& server) : server_(server) { install(); }

void FakeTasksApi::add_list(std::string id, std::string title) {
  std::lock_guard lock(server_.mutex());
  lists_.push_back(List{std::move(id), std::move(title), {}});
}

// The task must bring its own "id", since lookups read that key without checking for it. It is
// stored as given: the due time is not cut, and position is filled in only by a later insert or
// move. An unknown list drops the task silently.
void FakeTasksApi::add_task(const std::string& list_id, ordered_json task) {
  // Google gives every task the time of its last change; one added without it is old.
  if (!task.contains("updated")) task["updated"] = kUpdated;
  std::lock_guard lock(server_.mutex());
  if (List* list = find_list(list_id)) list->tasks.push_back(std::move(task));
}

// Works as a patch: {"title": "x", "due": null} sets the title and removes the due date. The
// change time is stamped last, so an "updated" among the fields has no effect. Deleted tasks can
// be changed as well.
void FakeTasksApi::change_task(const std::string& list_id, const std::string& task_id, const ordered_json& fields) {
  std::lock_guard lock(server_.mutex());
  List* list = find_list(list_id);
  if (list == nullptr) return;
  for (auto& task : list->tasks) {
    if (task.value("id", "") != task_id) continue;
    for (const auto& [key, value] : fields.items()) {
      if (value.is_null()) task.erase(key);
      else task[key] = value;
    }
    keep_due_date(task);
    task["updated"] = now_rfc3339();
  }
}

std::vector<std::pair<std::string, std::string>> FakeTasksApi::lists() const {
  std::lock_guard lock(server_.mutex());
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& list : lists_) out.emplace_back(list.id, list.title);
  return out;
}

// Returns a copy, flagged tasks included, which the caller can read without the lock. An unknown
// list looks the same as an empty one.
std::vector<ordered_json> FakeTasksApi::all_tasks(const std::string& list_id) const {
  std::lock_guard lock(server_.mutex());
  for (const auto& list : lists_) {
    if (list.id == list_id) return list.tasks;
  }
  return {};
}

std::vector<ordered_json> FakeTasksApi::tasks(const std::string& list_id) const {
  std::vector<ordered_json> out;
  // No lock here: all_tasks() takes it, and locking a std::mutex twice on one thread is undefined.
  // The loop runs over that call's own copy, so moving items out leaves the stored tasks intact.
  for (auto& task : all_tasks(list_id)) {
    if (!flag(task, "deleted")) out.push_back(std::move(task));
  }
  return out;
}

// The coming inserts still store their task and answer 200, but with this body in place of the
// task. A new call replaces the remaining count instead of adding to it.
void FakeTasksApi::break_next_insert_answers(int count, std::string body) {
  std::lock_guard lock(server_.mutex());
  broken_inserts_ = count;
  broken_insert_body_ = std::move(body);
}

void FakeTasksApi::set_page_size(std::size_t size) {
  std::lock_guard lock(server_.mutex());
  page_size_ = size;
}

// Unlike a task, a list leaves no flagged remains: it goes with its tasks, and requests naming it
// then get 404.
void FakeTasksApi::delete_list(const std::string& list_id) {
  std::lock_guard lock(server_.mutex());
  std::erase_if(lists_, [&](const List& list) { return list.id == list_id; });
}

// Flags just this task, whatever set_delete_removes_subtasks() says; only the DELETE route follows
// that setting.
void FakeTasksApi::delete_task(const std::string& list_id, const std::string& task_id) {
  std::lock_guard lock(server_.mutex());
  List* list = find_list(list_id);
  if (list == nullptr) return;
  for (auto& task : list->tasks) {
    if (task["id"] != task_id) continue;
    task["deleted"] = true;
    task["updated"] = now_rfc3339();
  }
}

void FakeTasksApi::set_delete_removes_subtasks(bool removes) {
  std::lock_guard lock(server_.mutex());
  delete_removes_subtasks_ = removes;
}

// Takes no lock, so the caller must hold the server's mutex, and keep it while using the pointer:
// adding or deleting a list can move or destroy what it points to. Null means no such list.
FakeTasksApi::List* FakeTasksApi::find_list(const std::string& id) {
  for (auto& list : lists_) {
    if (list.id == id) return &list;
  }
  return nullptr;
}

// A status makes every guarded route answer with the HTML block page until std::nullopt turns it
// off.
void FakeTasksApi::answer_like_a_proxy(std::optional<int> status) {
  std::lock_guard lock(server_.mutex());
  proxy_status_ = status;
}

// The task is stored before the error goes out, so a client that simply retries creates a second
// task with a new id.
void FakeTasksApi::fail_next_inserts_after_making(int count, int status, std::string body, std::string content_type) {
  std::lock_guard lock(server_.mutex());
  failing_inserts_ = count;
  failing_insert_status_ = status;
  failing_insert_body_ = std::move(body);
  failing_insert_type_ = std::move(content_type);
}

bool FakeTasksApi::proxy_answers(const httplib::Request&, httplib::Response& res) {
  std::optional<int> status;
  {
    // The lock covers only the copy of the status and is free again on return, because the routes
    // take the same mutex right after the guard.
    std::lock_guard lock(server_.mutex());
    status = proxy_status_;
  }
  if (!status) return false;
  res.status = *status;
  res.set_content("<!DOCTYPE html><html><head><title>Access denied</title></head><body><h1>Access denied</h1>"
                  "<p>This site is blocked by your network's policy. Sign in to the network to continue.</p>"
                  "</body></html>",
                  "text/html; charset=UTF-8");
  return true;
}

// Under the server's mutex.
bool FakeTasksApi::answer_after_making(httplib::Response& res) {
  // Each failing reply uses up one of the count: with 2 armed, the third insert answers normally.
  // True tells the caller that the reply is written.
  if (failing_inserts_ <= 0) return false;
  --failing_inserts_;
  res.status = failing_insert_status_;
  res.set_content(failing_insert_body_, failing_insert_type_);
  return true;
}

void FakeTasksApi::install() {
  using Call = FakeGoogleServer::Call;
  // Must run before a handler locks the server's mutex, which proxy_answers() takes itself. The
  // block page comes first, so it appears even for a request with a bad token, and uses up no
  // scripted failure. On false the route returns at once.
  auto guard = [this](const Call& call) {
    if (proxy_answers(call.req, call.res)) return false;
    if (failures_.apply(call.req, call.res)) return false;
    return require_bearer(server_, call.req, call.res);
  };
  auto not_found = [](const Call& call) { reply_json(call.res, 404, google_error_body(404, "Not Found")); };

  server_.route("GET", "/tasks/v1/users/@me/lists", [this, guard](const Call& call) {
    if (!guard(call)) return;
    std::lock_guard lock(server_.mutex());
    std::vector<ordered_json> items;
    for (const auto& list : lists_) {
      items.push_back({{"kind", "tasks#taskList"}, {"id", list.id}, {"etag", "\"e\""}, {"title", list.title},
                       {"updated", kUpdated}, {"selfLink", "stand-in"}});
    }
    reply_json(call.res, 200, page_of(items, call.req, page_size_, "tasks#taskLists").dump());
  });

  server_.route("GET", "/tasks/v1/lists/([^/]+)/tasks", [this, guard, not_found](const Call& call) {
    if (!guard(call)) return;
    std::lock_guard lock(server_.mutex());
    // The id arrives percent-encoded in the path, so it is decoded before it is compared with
    // stored ids.
    List* list = find_list(form_decode(call.groups[0]));
    if (list == nullptr) return not_found(call);
    const auto query = query_pairs(call.req);
    const auto shown = [&query](const ordered_json& task) { return listed(task, query); };
    reply_json(call.res, 200, page_of_shown(list->tasks, shown, call.req, page_size_, "tasks#tasks").dump());
  });

  server_.route("POST", "/tasks/v1/lists/([^/]+)/tasks", [this, guard, not_found](const Call& call) {
    if (!guard(call)) return;
    // With exceptions off, malformed JSON yields a discarded value. That is not an object, so it
    // gets the same 400 as valid JSON of another type, such as an array.
    auto body = ordered_json::parse(call.req.body, nullptr, false);
    if (!body.is_object()) return reply_json(call.res, 400, google_error_body(400, "Invalid JSON payload"));
    const auto query = query_pairs(call.req);
    std::lock_guard lock(server_.mutex());
    List* list = find_list(form_decode(call.groups[0]));
    if (list == nullptr) return not_found(call);
    ordered_json task = {{"kind", "tasks#task"}, {"id", "g-task-" + std::to_string(next_id_++)}, {"etag", "\"e\""}};
    // The server picks the id, so one sent by the client is skipped. Other fields are copied, and
    // "updated" is stamped afterwards so that the client's value cannot win.
    for (auto& [key, value] : body.items()) {
      if (key != "id") task[key] = value;
    }
    if (!task.contains("status")) task["status"] = "needsAction";
    task["updated"] = now_rfc3339();
    keep_due_date(task);
    // Only the query places a new task; a parent or previous Google does not have is refused.
    task.erase("parent");
    task.erase("position");
    const std::string parent = query.count("parent") ? query.at("parent") : "";
    const std::string previous = query.count("previous") ? query.at("previous") : "";
    // Checked before the insert, so a refused request leaves the list unchanged. A deleted task
    // does not count as a parent or previous.
    if ((!parent.empty() && !has_live_task(list->tasks, parent)) ||
        (!previous.empty() && !has_live_task(list->tasks, previous))) {
      return reply_json(call.res, 400, google_error_body(400, "Invalid task ID", "invalid"));
    }
    if (!parent.empty()) task["parent"] = parent;
    list->tasks.insert(list->tasks.begin() + static_cast<long>(insertion_index(list->tasks, parent, previous)), task);
    renumber(list->tasks);
    // Both armed faults come after the insert, so the task exists whatever the client is told. A
    // failing reply goes first and leaves the broken-answer count untouched.
    if (answer_after_making(call.res)) return;
    if (broken_inserts_ > 0) {
      --broken_inserts_;
      return reply_json(call.res, 200, broken_insert_body_);
    }
    // The list holds a copy of the task, and renumber() wrote the position there, so the reply is
    // taken from the stored one.
    for (const auto& stored : list->tasks) {
      if (stored["id"] == task["id"]) return reply_json(call.res, 200, stored.dump());
    }
  });

  // Google keeps a deleted task, flagged, and serves it by id (a read, an update) like
  // any other; a move or delete of it is "not found".
  auto with_any_task = [this, guard, not_found](const Call& call, bool deleted_too, auto&& then) {
    if (!guard(call)) return;
    std::lock_guard lock(server_.mutex());
    List* list = find_list(form_decode(call.groups[0]));
    if (list == nullptr) return not_found(call);
    const std::string task_id = form_decode(call.groups[1]);
    for (std::size_t i = 0; i < list->tasks.size(); ++i) {
      if (list->tasks[i]["id"] == task_id && (deleted_too || !flag(list->tasks[i], "deleted"))) {
        return then(*list, i);
      }
    }
    not_found(call);
  };
  auto with_task = [with_any_task](const Call& call, auto&& then) { with_any_task(call, false, then); };

  server_.route("GET", "/tasks/v1/lists/([^/]+)/tasks/([^/]+)", [with_any_task](const Call& call) {
    with_any_task(call, true, [&](List& list, std::size_t i) { reply_json(call.res, 200, list.tasks[i].dump()); });
  });

  server_.route("PUT", "/tasks/v1/lists/([^/]+)/tasks/([^/]+)", [with_any_task](const Call& call) {
    auto body = ordered_json::parse(call.req.body, nullptr, false);
    if (!body.is_object()) return reply_json(call.res, 400, google_error_body(400, "Invalid JSON payload"));
    with_any_task(call, true, [&](List& list, std::size_t i) {
      ordered_json& task = list.tasks[i];
      // Copied out, not referenced, because the assignment below replaces the stored object. An
      // update is a full replacement: a title or note missing from the body is gone afterwards.
      const ordered_json id = task["id"];
      const bool deleted = flag(task, "deleted");
      // Only a move changes where a task is: an update's parent and position are ignored.
      const ordered_json position = task.value("position", ordered_json());
      const ordered_json parent = task.value("parent", ordered_json());
      task = body;
      task["id"] = id;
      task.erase("position");
      task.erase("parent");
      if (!position.is_null()) task["position"] = position;
      if (!parent.is_null()) task["parent"] = parent;
      keep_due_date(task);
      // A null clears its field, so {"due": null} leaves no due at all. This precedes the status
      // checks because value() throws when the key holds null instead of text.
      for (auto it = task.begin(); it != task.end();) it = it->is_null() ? task.erase(it) : std::next(it);
      // Keeps the completion time in step with the status: a completed task without one gets the
      // fixed time, and a reopened task loses its own.
      if (task.value("status", "") == "completed" && !task.contains("completed")) task["completed"] = kUpdated;
      if (task.value("status", "") == "needsAction") task.erase("completed");
      if (deleted) task["deleted"] = true;  // written, and still deleted
      task["updated"] = now_rfc3339();
      reply_json(call.res, 200, task.dump());
    });
  });

  server_.route("POST", "/tasks/v1/lists/([^/]+)/tasks/([^/]+)/move", [this, with_task](const Call& call) {
    // A move carries its arguments in the query and needs no body, yet the client still has to
    // send a Content-Length, 0 included. This is checked before the guard and any lookup.
    if (!call.req.has_header("Content-Length")) {
      call.res.status = 411;
      call.res.set_content("<html><title>Error 411 (Length Required)!!1</title></html>", "text/html; charset=UTF-8");
      return;
    }
    const auto query = query_pairs(call.req);
    with_task(call, [&](List& list, std::size_t i) {
      ordered_json task = list.tasks[i];
      // Taken out before the new index is worked out, so the index fits the shortened list. Moving
      // A after C in A, B, C leaves B, C; C is at 1, so A goes in at 2, giving B, C, A.
      list.tasks.erase(list.tasks.begin() + static_cast<long>(i));
      const std::string parent = query.count("parent") ? query.at("parent") : "";
      // A move without a parent brings the task to the top level, even if it was a subtask before.
      if (parent.empty()) task.erase("parent");
      else task["parent"] = parent;
      task["updated"] = now_rfc3339();
      const std::string previous = query.count("previous") ? query.at("previous") : "";
      list.tasks.insert(list.tasks.begin() + static_cast<long>(insertion_index(list.tasks, parent, previous)), task);
      renumber(list.tasks);
      for (const auto& stored : list.tasks) {
        if (stored["id"] == task["id"]) return reply_json(call.res, 200, stored.dump());
      }
    });
    (void)this;
  });

  server_.route("DELETE", "/tasks/v1/lists/([^/]+)/tasks/([^/]+)", [this, with_task](const Call& call) {
    with_task(call, [&](List& list, std::size_t i) {
      // Google keeps a deleted task, flagged, for listings that ask for it.
      const std::string id = list.tasks[i]["id"];
      const std::string updated = now_rfc3339();
      for (auto& task : list.tasks) {
        // With the setting on, direct children are flagged along with the task and share its
        // change time, so a listing by updatedMin reports them together.
        const bool subtask = delete_removes_subtasks_ && task.value("parent", "") == id;
        if (task["id"] != id && !subtask) continue;
        task["deleted"] = true;
        task["updated"] = updated;
      }
      call.res.status = 204;
    });
  });
}

}  // namespace vornu::testing
