/*
 * Plays Google's side of the tasks API in memory, for the engine to sync against. Each list or
 * task operation first goes through `begin_call`, which records it, runs the test's hook and may
 * answer a scripted failure; only then does the operation take the lock and work on `lists_` and
 * `tasks_`. A deleted task stays in `tasks_` with its id in `deleted_`, so plain listings hide it
 * while the updated-since listing still reports it. Times come from the real clock plus
 * `clock_offset_`, not from the app's clock. The static failure builders make the errors that
 * tests script and that the operations themselves answer.
 */
#include "fake_google_port.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

#include "common/text.h"
#include "google_tasks/error_kind.h"
#include "sync_engine/apply_pending_operation.h"
#include "sync_engine/create_attempts.h"

namespace vornu::testing {
namespace {

using sync_engine::TaskListRecord;
using sync_engine::TaskRecord;

// Used for the text of failures only. A status without a case still gives a usable failure, worded
// "Unknown".
std::string_view reason_phrase(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Unknown";
  }
}

// The status word in Google's JSON error body. 410, 500 and 502 have no case of their own and
// share "INTERNAL" with every other unlisted status.
std::string_view status_word(int status) {
  switch (status) {
    case 400: return "INVALID_ARGUMENT";
    case 401: return "UNAUTHENTICATED";
    case 403: return "PERMISSION_DENIED";
    case 404: return "NOT_FOUND";
    case 409: return "ALREADY_EXISTS";
    case 429: return "RESOURCE_EXHAUSTED";
    case 503: return "UNAVAILABLE";
    default: return "INTERNAL";
  }
}

// An empty string counts as no value, so an input with parent "" is treated like one without a
// parent.
bool present(const std::optional<std::string>& value) { return value && !value->empty(); }

// Now by Google's clock, the real one, as Google writes a task's `updated`: to the
// millisecond.
std::string google_now(std::int64_t offset_seconds) {
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count() +
                      offset_seconds * 1000;
  // `rfc3339_utc` works in whole seconds, so the milliseconds are put in afterwards.
  std::string text = sync_engine::rfc3339_utc(millis / 1000);  // "….000Z"
  // Adding 1000 and dropping the first digit pads to three places: 7 ms becomes "1007", then
  // "007".
  const std::string fraction = std::to_string(1000 + millis % 1000).substr(1);
  // The last four characters are "000Z", so three characters from size - 4 are exactly the
  // fraction and the Z stays.
  return text.replace(text.size() - 4, 3, fraction);
}

// Google keeps only the date of a due and answers it as midnight UTC, whatever time
// of day was sent.
std::optional<std::string> prepared_due(const std::optional<std::string>& due) {
  if (!due) return std::nullopt;
  // A blank due counts as none, which is how an update clears a task's due date.
  std::string trimmed(text::trim(*due));
  if (trimmed.empty()) return std::nullopt;
  // "2026-03-05T18:30:00Z" is cut to "2026-03-05" and becomes "2026-03-05T00:00:00.000Z". The date
  // itself is not checked.
  return trimmed.substr(0, 10) + "T00:00:00.000Z";
}

}  // namespace

// Fills both the readable text and the parsed body, so code that looks at either sees the same
// error. With status 400 and reason "invalid", `body.reasons` holds "invalid" and `body.domains`
// holds "global"; without a reason both stay empty and the text has no "errors" part.
GoogleFailure FakeGooglePort::http_failure(std::string_view label, int status, std::string_view reason) {
  const std::string code = std::to_string(status);
  std::string out(label);
  out += "：HTTP " + code + " " + std::string(reason_phrase(status)) + "，";
  out += "{\n  \"error\": {\n    \"code\": " + code + ",\n    \"message\": \"" + std::string(reason_phrase(status)) + "\",\n";
  if (!reason.empty()) {
    out += "    \"errors\": [ { \"message\": \"" + std::string(reason_phrase(status)) + "\", \"domain\": \"global\", "
           "\"reason\": \"" + std::string(reason) + "\" } ],\n";
  }
  out += "    \"status\": \"" + std::string(status_word(status)) + "\"\n  }\n}\n";
  GoogleFailure failure(GoogleFailureKind::kHttp, std::move(out));
  failure.status = status;
  failure.body.google_json = true;
  failure.body.status = std::string(status_word(status));
  if (!reason.empty()) {
    failure.body.reasons.emplace_back(reason);
    failure.body.domains.emplace_back("global");
  }
  return failure;
}

// For errors whose body the test wants to shape itself. `status` sets the HTTP code, while the
// status word in the text is taken from `body`.
GoogleFailure FakeGooglePort::google_error(std::string_view label, int status, GoogleErrorBody body) {
  std::string out(label);
  out += "：HTTP " + std::to_string(status) + " " + std::string(reason_phrase(status)) + "，{\"error\":{\"code\":" +
         std::to_string(status) + ",\"status\":\"" + body.status + "\"}}";
  GoogleFailure failure(GoogleFailureKind::kHttp, std::move(out));
  failure.status = status;
  // Moved only after the text above has been built, since that reads `body.status`. `google_json`
  // is set afterwards so that it holds whatever the caller passed.
  failure.body = std::move(body);
  failure.body.google_json = true;
  return failure;
}

// An error answered with an HTML page in place of Google's JSON. `body` is left untouched, so
// nothing marks it as Google's own answer.
GoogleFailure FakeGooglePort::page_failure(std::string_view label, int status) {
  std::string out(label);
  out += "：HTTP " + std::to_string(status) + " " + std::string(reason_phrase(status)) +
         "，<html><body><h1>Access denied</h1></body></html>";
  GoogleFailure failure(GoogleFailureKind::kHttp, std::move(out));
  failure.status = status;
  return failure;
}

// A failure with HTTP status 200: the read itself worked, but the task it returned is flagged
// deleted. `task_deleted` carries that, as the status cannot.
GoogleFailure FakeGooglePort::deleted_task_failure(std::string_view label) {
  GoogleFailure failure(GoogleFailureKind::kHttp, std::string(label) + "：Google 上的这项任务已被删除（deleted: true）");
  failure.status = 200;
  failure.body.google_json = true;
  failure.task_deleted = true;
  return failure;
}

GoogleFailure FakeGooglePort::offline_failure(std::string_view label) {
  std::string out(label);
  out += "：无法连接 Google 服务：Couldn't connect to server";
  GoogleFailure failure(GoogleFailureKind::kConnect, std::move(out));
  // States that the request never reached Google, so it cannot have had an effect there.
  // `connection_lost_failure` does not set this, because an empty reply comes after a connection
  // was made.
  failure.never_connected = true;
  return failure;
}

GoogleFailure FakeGooglePort::connection_lost_failure(std::string_view label) {
  std::string out(label);
  out += "：无法连接 Google 服务：Empty reply from server";
  return {GoogleFailureKind::kConnect, std::move(out)};
}

void FakeGooglePort::add_list(std::string id, std::string title) {
  std::lock_guard lock(mutex_);
  lists_.push_back({std::move(id), std::move(title)});
}

void FakeGooglePort::add_task(TaskRecord task) {
  // A time set by the test is kept, which allows tasks that look old; otherwise the task counts as
  // changed now.
  if (!task.updated) task.updated = google_now(clock_offset_);
  std::lock_guard lock(mutex_);
  // A task added under an id Google has (deleted or not) takes its place.
  std::erase_if(tasks_, [&](const TaskRecord& t) { return t.id == task.id; });
  // Has to come before the move below, which may empty `task.id`.
  deleted_.erase(task.id);
  tasks_.push_back(std::move(task));
}

// Runs `edit` with the lock held, so it must not call back into this fake. The id of a missing or
// deleted task is ignored.
void FakeGooglePort::edit_task(const std::string& task_id, const std::function<void(TaskRecord&)>& edit) {
  std::lock_guard lock(mutex_);
  if (TaskRecord* task = find_locked(task_id)) {
    edit(*task);
    // Stamped after the edit, so a time set inside `edit` is overwritten; use `add_task` to choose
    // the time.
    task->updated = google_now(clock_offset_);
  }
}

// Deletes as another client would, without recording a call. Only this task is marked, never its
// subtasks, and the new `updated` brings the deletion into the updated-since listing.
void FakeGooglePort::remove_task(const std::string& task_id) {
  std::lock_guard lock(mutex_);
  for (auto& task : tasks_) {
    if (task.id == task_id && !deleted_.contains(task.id)) {
      deleted_.insert(task.id);
      task.updated = google_now(clock_offset_);
    }
  }
}

// Adds a task that is already deleted when the test starts. Plain listings never show it, but an
// updated-since listing does, and an update of it answers the deleted-task failure.
void FakeGooglePort::add_deleted_task(TaskRecord task) {
  if (!task.updated) task.updated = google_now(clock_offset_);
  std::lock_guard lock(mutex_);
  deleted_.insert(task.id);
  tasks_.push_back(std::move(task));
}

// Takes the list and its tasks out entirely, with no deletion marks left to list. Reading the list
// afterwards answers 404.
void FakeGooglePort::remove_list(const std::string& list_id) {
  std::lock_guard lock(mutex_);
  std::erase_if(lists_, [&](const TaskListRecord& list) { return list.id == list_id; });
  std::erase_if(tasks_, [&](const TaskRecord& task) { return task.task_list_id == list_id; });
}

// Decides whether `google_delete_task` also marks the task's direct subtasks as deleted.
void FakeGooglePort::set_delete_removes_subtasks(bool removes) {
  std::lock_guard lock(mutex_);
  delete_removes_subtasks_ = removes;
}

// For checks by the test: no call is recorded, and an unknown list gives an empty answer, not a
// 404.
std::vector<TaskRecord> FakeGooglePort::tasks_of(const std::string& task_list_id) const {
  std::lock_guard lock(mutex_);
  std::vector<TaskRecord> out;
  for (const auto& task : tasks_) {
    if (task.task_list_id == task_list_id && !deleted_.contains(task.id)) out.push_back(task);
  }
  return out;
}

std::optional<TaskRecord> FakeGooglePort::task(const std::string& task_id) const {
  std::lock_guard lock(mutex_);
  for (const auto& task : tasks_) {
    if (task.id == task_id && !deleted_.contains(task.id)) return task;
  }
  return std::nullopt;
}

std::size_t FakeGooglePort::task_count() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(
      tasks_.begin(), tasks_.end(), [&](const TaskRecord& task) { return !deleted_.contains(task.id); }));
}

// Queues failures by operation name, which must be spelled as in `begin_call`'s callers. After
// `fail_next("create_task", f, 2)` the first two creates fail and the third goes through.
void FakeGooglePort::fail_next(const std::string& operation, GoogleFailure failure, int times) {
  std::lock_guard lock(mutex_);
  for (int i = 0; i < times; ++i) scripted_[operation].push_back(failure);
}

// Stays in force for the fake's lifetime. `matches` runs under the lock, so it must judge by the
// Call alone and not query the fake.
void FakeGooglePort::fail_every(std::function<bool(const Call&)> matches, GoogleFailure failure) {
  std::lock_guard lock(mutex_);
  persistent_.emplace_back(std::move(matches), std::move(failure));
}

// Unlike `fail_next`, the create takes effect and only its answer is replaced, so a client that
// retries blindly makes a second task.
void FakeGooglePort::lose_next_create_answer(GoogleFailure failure, int times) {
  std::lock_guard lock(mutex_);
  for (int i = 0; i < times; ++i) lost_create_answers_.push_back(failure);
}

// Replaces the earlier hook; an empty function removes it.
void FakeGooglePort::set_before_call(std::function<void(const Call&)> hook) {
  std::lock_guard lock(mutex_);
  before_call_ = std::move(hook);
}

void FakeGooglePort::set_clear_token_failure(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  clear_token_failure_ = std::move(text);
}

std::vector<FakeGooglePort::Call> FakeGooglePort::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// Includes calls that failed, since a call is recorded before its outcome is decided.
std::vector<FakeGooglePort::Call> FakeGooglePort::calls_of(std::string_view operation) const {
  std::lock_guard lock(mutex_);
  std::vector<Call> out;
  for (const auto& call : calls_) {
    if (call.operation == operation) out.push_back(call);
  }
  return out;
}

// Counts successful clears only, while `calls` lists the refused ones too.
int FakeGooglePort::clear_token_count() const {
  std::lock_guard lock(mutex_);
  return clear_token_count_;
}

// Answers the failure this call must give, or nothing when the operation should go ahead. Each
// operation calls it before locking, because it takes the lock itself.
std::optional<GoogleFailure> FakeGooglePort::begin_call(const Call& call) {
  std::function<void(const Call&)> hook;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    // Copied under the lock, so `set_before_call` can swap the hook while this copy is running.
    hook = before_call_;
  }
  // Outside the lock: a hook may look at this fake or block.
  if (hook) hook(call);
  std::lock_guard lock(mutex_);
  // Checked before the scripted failures and in the order added. A call that matches here uses up
  // no scripted failure.
  for (const auto& [matches, failure] : persistent_) {
    if (matches(call)) return failure;
  }
  auto it = scripted_.find(call.operation);
  if (it == scripted_.end() || it->second.empty()) return std::nullopt;
  // Taken from the front and removed, so each scripted failure serves one call, in the order
  // queued.
  GoogleFailure failure = std::move(it->second.front());
  it->second.pop_front();
  return failure;
}

// The caller must hold the lock. The pointer is good only while it does and until `tasks_` is
// changed.
TaskRecord* FakeGooglePort::find_locked(const std::string& task_id) {
  for (auto& task : tasks_) {
    if (task.id == task_id && !deleted_.contains(task.id)) return &task;
  }
  return nullptr;
}

// Finds deleted tasks as well, which lets an update tell a deleted task from one Google never had.
TaskRecord* FakeGooglePort::find_any_locked(const std::string& task_id) {
  for (auto& task : tasks_) {
    if (task.id == task_id) return &task;
  }
  return nullptr;
}

GoogleResult<std::vector<TaskListRecord>> FakeGooglePort::google_task_lists(const AppHandle&) {
  if (auto failure = begin_call({"task_lists", "", "", std::nullopt, std::nullopt, std::nullopt})) {
    return fail(*failure);
  }
  std::lock_guard lock(mutex_);
  return lists_;
}

GoogleResult<std::vector<TaskRecord>> FakeGooglePort::google_tasks(const AppHandle&, const std::string& task_list_id) {
  if (auto failure = begin_call({"tasks", task_list_id, "", std::nullopt, std::nullopt, std::nullopt})) {
    return fail(*failure);
  }
  return google_tasks_of_list(task_list_id);
}

// The listing without the bookkeeping: it neither records a call nor uses up a scripted failure.
GoogleResult<std::vector<TaskRecord>> FakeGooglePort::google_tasks_of_list(const std::string& task_list_id) {
  std::lock_guard lock(mutex_);
  const bool known = std::any_of(lists_.begin(), lists_.end(),
                                 [&](const TaskListRecord& list) { return list.id == task_list_id; });
  // A list Google does not have is an error and not an empty list, so the caller can tell a
  // removed list from one without tasks.
  if (!known) return fail(http_failure(kTasksLabel, 404));
  std::vector<TaskRecord> out;
  for (const auto& task : tasks_) {
    if (task.task_list_id == task_list_id && !deleted_.contains(task.id)) out.push_back(task);
  }
  return out;
}

GoogleResult<std::vector<sync_engine::ListedTask>> FakeGooglePort::google_tasks_updated_since(
    const AppHandle& app, const std::string& task_list_id, const std::string& updated_min) {
  // The bound is recorded in the Call's third field, where the other operations put the task id,
  // so a test can check what the engine asked for.
  if (auto failure = begin_call({"tasks_updated_since", task_list_id, updated_min, std::nullopt, std::nullopt,
                                 std::nullopt})) {
    return fail(*failure);
  }
  (void)app;
  std::lock_guard lock(mutex_);
  const bool known = std::any_of(lists_.begin(), lists_.end(),
                                 [&](const TaskListRecord& list) { return list.id == task_list_id; });
  if (!known) return fail(http_failure(kTasksLabel, 404));
  const auto bound = sync_engine::rfc3339_seconds(updated_min);
  std::vector<sync_engine::ListedTask> out;
  for (const auto& task : tasks_) {
    if (task.task_list_id != task_list_id) continue;
    const auto updated = sync_engine::rfc3339_seconds(task.updated.value_or(""));
    // The bound is inclusive: a task updated exactly at it is listed. When `bound` is empty
    // nothing is filtered; otherwise a task without a readable time is left out.
    if (bound && (!updated || *updated < *bound)) continue;
    // Deleted tasks are answered too, flagged, which is how the engine can learn of a deletion
    // from this listing.
    out.push_back({task, deleted_.contains(task.id)});
  }
  return out;
}

GoogleResult<TaskRecord> FakeGooglePort::google_create_task(const AppHandle&, const sync_engine::CreateTaskInput& input) {
  if (auto failure = begin_call({"create_task", input.task_list_id, "", input.parent, input.previous, input.title})) {
    return fail(*failure);
  }
  std::lock_guard lock(mutex_);
  const bool known = std::any_of(lists_.begin(), lists_.end(),
                                 [&](const TaskListRecord& list) { return list.id == input.task_list_id; });
  if (!known) return fail(http_failure(kCreateLabel, 404));
  // Both must name a task that exists and is not deleted. A create whose parent was removed in the
  // meantime is refused with a 400 and stores nothing.
  if ((present(input.parent) && find_locked(*input.parent) == nullptr) ||
      (present(input.previous) && find_locked(*input.previous) == nullptr)) {
    return fail(http_failure(kCreateLabel, 400, "invalid"));
  }
  TaskRecord task;
  // One counter gives both the id and the position, so ids are not reused, even after deletions.
  const std::uint64_t n = next_id_++;
  task.id = "gtask" + std::to_string(n);
  task.task_list_id = input.task_list_id;
  task.title = input.title;
  task.notes = input.notes;
  task.due = prepared_due(input.due);
  task.status = "needsAction";
  if (present(input.parent)) task.parent = input.parent;
  std::string position = std::to_string(n);
  // Zero-padded to 20 characters so that comparing positions as text follows creation order: 7
  // becomes nineteen zeros and "7". The min keeps the subtraction from wrapping below zero.
  task.position = std::string(20 - std::min<std::size_t>(20, position.size()), '0') + position;
  task.updated = google_now(clock_offset_);
  tasks_.push_back(task);
  // Comes after the task is stored: Google has it, but the client is told the call failed.
  if (!lost_create_answers_.empty()) {
    GoogleFailure lost = std::move(lost_create_answers_.front());
    lost_create_answers_.pop_front();
    return fail(std::move(lost));
  }
  return task;
}

GoogleResult<TaskRecord> FakeGooglePort::google_update_task(const AppHandle&, const sync_engine::UpdateTaskInput& input) {
  if (auto failure = begin_call({"update_task", input.task_list_id, input.task_id, std::nullopt, std::nullopt,
                                 input.title})) {
    return fail(*failure);
  }
  std::lock_guard lock(mutex_);
  TaskRecord* task = find_any_locked(input.task_id);
  // A task id that exists in another list is as good as unknown here.
  if (task == nullptr || task->task_list_id != input.task_list_id) return fail(http_failure(kReadLabel, 404));
  // Google serves a deleted task by id, flagged: the client's read so ends the update.
  if (deleted_.contains(task->id)) return fail(deleted_task_failure(kReadLabel));
  task->updated = google_now(clock_offset_);
  if (input.title) task->title = *input.title;
  if (input.notes) task->notes = *input.notes;
  // An absent due leaves the old one; a blank due is present and clears it.
  if (input.due) task->due = prepared_due(input.due);
  if (input.status) {
    task->status = *input.status;
    task->completed = *input.status == "completed";
    // A task completed twice keeps its first completion time, and one set back to another status
    // loses it. The time is fixed, so tests can compare it exactly.
    if (task->completed && !task->completed_at) task->completed_at = "2026-12-15T10:00:00.000Z";
    if (!task->completed) task->completed_at.reset();
  }
  return *task;
}

GoogleResult<TaskRecord> FakeGooglePort::google_move_task(const AppHandle&, const sync_engine::MoveTaskInput& input) {
  if (auto failure = begin_call({"move_task", input.task_list_id, input.task_id, input.parent, input.previous,
                                 std::nullopt})) {
    return fail(*failure);
  }
  std::lock_guard lock(mutex_);
  // A deleted task answers 404 here, where an update would answer the deleted-task failure.
  TaskRecord* task = find_locked(input.task_id);
  if (task == nullptr || task->task_list_id != input.task_list_id) return fail(http_failure(kMoveLabel, 404));
  // As for an insert: a parent or previous Google does not have is refused.
  if ((present(input.parent) && find_locked(*input.parent) == nullptr) ||
      (present(input.previous) && find_locked(*input.previous) == nullptr)) {
    return fail(http_failure(kMoveLabel, 400, "invalid"));
  }
  // The parent is replaced and never merged: a move without one puts the task at the top level.
  // `previous` is only checked above; `position` stays as it was.
  task->parent = present(input.parent) ? input.parent : std::nullopt;
  task->updated = google_now(clock_offset_);
  return *task;
}

GoogleStatus FakeGooglePort::google_delete_task(const AppHandle&, const std::string& task_list_id,
                                          const std::string& task_id) {
  if (auto failure = begin_call({"delete_task", task_list_id, task_id, std::nullopt, std::nullopt, std::nullopt})) {
    return fail(*failure);
  }
  std::lock_guard lock(mutex_);
  TaskRecord* task = find_locked(task_id);
  if (task == nullptr || task->task_list_id != task_list_id) return fail(http_failure(kDeleteLabel, 404));
  // Google keeps a deleted task, flagged, for listings that ask for deleted ones.
  const std::string updated = google_now(clock_offset_);
  for (auto& t : tasks_) {
    // Goes one level down only, and only when `delete_removes_subtasks_` is set. Otherwise the
    // subtasks stay, still naming the deleted parent.
    if (t.id != task_id && !(delete_removes_subtasks_ && t.parent == task_id)) continue;
    // `insert` reports false for an id already in the set, so a subtask deleted earlier keeps its
    // own deletion time.
    if (deleted_.insert(t.id).second) t.updated = updated;
  }
  return {};
}

// Whole seconds on the same shifted clock that stamps `updated`, so the two can be compared.
std::optional<std::int64_t> FakeGooglePort::google_clock_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() +
         clock_offset_.load();
}

// Shifts add up, and a negative one turns the clock back. Times already stamped on tasks do not
// move.
void FakeGooglePort::advance_google_clock(std::chrono::seconds by) { clock_offset_ += by.count(); }

Status FakeGooglePort::clear_access_token() {
  std::lock_guard lock(mutex_);
  // Recorded directly and not through `begin_call`, so hooks and scripted failures do not apply;
  // `set_clear_token_failure` is the way to make it fail.
  calls_.push_back({"clear_access_token", "", "", std::nullopt, std::nullopt, std::nullopt});
  if (clear_token_failure_) return fail(*clear_token_failure_);
  ++clear_token_count_;
  return {};
}

std::string FakeGooglePort::classify_error_kind(const GoogleFailure& failure) {
  // Uses the real classifier, so scripted failures are sorted by the same rules as real ones.
  return std::string(google_tasks::classify_error_kind(failure));
}

}  // namespace vornu::testing
