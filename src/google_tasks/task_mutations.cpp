/*
 * Carries out single-task writes against Google Tasks. Each operation first opens a session, an
 * access token plus an HTTP client, then builds its URL and request, sends it and returns the
 * first failure it meets. Create, update and move decode the reply into a task item and convert it
 * to the cache's record; delete returns only a status. Update is the one with two requests: it
 * reads the task, changes the document and writes it back whole.
 */
#include "google_tasks/task_mutations.h"

#include "common/app_handle.h"
#include "common/json_forms.h"
#include "common/text.h"
#include "google_tasks/access_token.h"
#include "google_tasks/form_encoding.h"
#include "google_tasks/google_request.h"
#include "google_tasks/labels.h"
#include "google_tasks/paged_get.h"
#include "google_tasks/task_records.h"

namespace vornu::google_tasks {
namespace {

using json::Json;

// Built on the first call and then shared by create, update and move, so the returned reference
// stays valid between calls.
const RecordDecoder<GoogleTaskItem>& task_item_decoder() {
  static const RecordDecoder<GoogleTaskItem> decoder = decode_google_task_item;
  return decoder;
}

// parent, then previous, each only when present and not empty.
FormPairs placement_query(const std::optional<std::string>& parent, const std::optional<std::string>& previous) {
  // An empty id counts as none: parent "p1" with previous "" gives only parent=p1, and when both
  // are empty the URL gets no "?".
  FormPairs query;
  if (parent && !parent->empty()) query.emplace_back("parent", *parent);
  if (previous && !previous->empty()) query.emplace_back("previous", *previous);
  return query;
}

// What one operation needs to reach Google. The session owns the client, which is released when
// the operation returns, and update uses the same token and client for both its requests.
struct Session {
  std::string token;
  std::unique_ptr<HttpClient> client;
};

GoogleResult<Session> open_session(const AppHandle& ctx, GoogleTasksState& state) {
  // The token comes first, so a failed sign-in or refresh ends the operation before this function
  // opens a client.
  auto token = get_access_token(ctx, state);
  if (!token) return fail(std::move(token.error()));
  auto client = open_google_client(ctx);
  if (!client) return fail(std::move(client.error()));
  return Session{std::move(*token), std::move(*client)};
}

}  // namespace

std::optional<std::string> normalize_task_due(const std::optional<std::string>& due) {
  if (!due) return std::nullopt;
  const std::string_view trimmed = text::trim(*due);
  if (trimmed.empty()) return std::nullopt;
  // A change queued before the command made its letters upper case may still have "t".
  std::string text = *sync_engine::canonical_due(std::string(trimmed));
  // "2024-05-01" becomes "2024-05-01T00:00:00.000Z", while "2024-05-01t10:00:00z" has already
  // become "2024-05-01T10:00:00Z" and is returned with its time kept.
  if (text.find('T') != std::string::npos) return text;
  return text + "T00:00:00.000Z";
}

Json create_task_body(const sync_engine::CreateTaskInput& input) {
  Json body = Json::object();
  body["title"] = input.title;
  if (input.notes) body["notes"] = *input.notes;
  // A blank due is simply left out, as a new task has no earlier date to clear; an update has to
  // send null instead.
  if (auto due = normalize_task_due(input.due)) body["due"] = *due;
  return body;
}

Json updated_task_document(Json read, const sync_engine::UpdateTaskInput& input) {
  // Starting from the whole document matters because PUT replaces the task: members this code does
  // not know must travel back with it.
  Json document = read.is_object() ? std::move(read) : Json::object();
  if (input.title) document["title"] = *input.title;
  if (input.notes) document["notes"] = *input.notes;
  // Three cases: no due in the input keeps Google's date, a blank one writes null to clear it, and
  // any other is normalised and replaces it.
  if (input.due) {
    auto due = normalize_task_due(input.due);
    document["due"] = json::or_null<Json>(due);
  }
  if (input.status) document["status"] = *input.status;
  return document;
}

// Google keeps a deleted task, flagged, and serves it by id: an update read so (or
// answered so) went to a task the user no longer has.
bool flagged_deleted(const Json& task) {
  if (!task.is_object()) return false;
  const auto flag = task.find("deleted");
  return flag != task.end() && flag->is_boolean() && flag->get<bool>();
}

GoogleFailure deleted_task_failure(std::string_view label) {
  GoogleFailure failure(GoogleFailureKind::kHttp, std::string(label) + "：Google 上的这项任务已被删除（deleted: true）");
  // The status is 200 because the request itself succeeded; task_deleted is what tells this
  // failure apart from other kHttp ones.
  failure.status = 200;
  failure.body.google_json = true;
  failure.task_deleted = true;
  return failure;
}

GoogleResult<sync_engine::TaskRecord> google_create_task(const AppHandle& ctx, GoogleTasksState& state,
                                                   const sync_engine::CreateTaskInput& input) {
  auto session = open_session(ctx, state);
  if (!session) return fail(std::move(session.error()));
  // The list id is encoded because it becomes part of the path. The placement goes in the query,
  // not in the JSON body, so create_task_body leaves parent and previous out.
  const std::string url = url_with_query(
      ctx.endpoints.google.tasks_base + "/lists/" + form_encode(input.task_list_id) + "/tasks",
      placement_query(input.parent, input.previous));
  const PreparedRequest request = json_request("POST", url, session->token, json::write(create_task_body(input)));
  auto item = google_api_send<GoogleTaskItem>(*session->client, request, label::kCreateTask, task_item_decoder());
  if (!item) return fail(std::move(item.error()));
  return convert_google_task(std::move(*item), input.task_list_id);
}

GoogleResult<sync_engine::TaskRecord> google_update_task(const AppHandle& ctx, GoogleTasksState& state,
                                                   const sync_engine::UpdateTaskInput& input) {
  auto session = open_session(ctx, state);
  if (!session) return fail(std::move(session.error()));
  const std::string url = google_task_url(ctx, input.task_list_id, input.task_id);
  auto read = google_api_call(*session->client, url, session->token, label::kReadTask);
  if (!read) return fail(std::move(read.error()));
  // Checked before the document is built, so a task already deleted on Google is never written to.
  if (flagged_deleted(*read)) return fail(deleted_task_failure(label::kReadTask));
  const Json document = updated_task_document(std::move(*read), input);
  const PreparedRequest request = json_request("PUT", url, session->token, json::write(document));
  // Fetched as text instead of through google_api_send, because the reply is examined twice: once
  // for the deleted flag, then as a task item.
  auto text = fetch_reply_text(*session->client, request, label::kUpdateTask);
  if (!text) return fail(std::move(text.error()));
  // The task can be deleted between the GET and the PUT, so the answer is tested too. A reply that
  // does not parse is not judged here; it goes on to decode_reply, which reports under the update
  // label.
  if (auto answer = json::parse(*text); answer && flagged_deleted(*answer)) {
    return fail(deleted_task_failure(label::kUpdateTask));
  }
  auto item = decode_reply<GoogleTaskItem>(*text, label::kUpdateTask, task_item_decoder());
  if (!item) return fail(std::move(item.error()));
  return convert_google_task(std::move(*item), input.task_list_id);
}

GoogleResult<sync_engine::TaskRecord> google_move_task(const AppHandle& ctx, GoogleTasksState& state,
                                                 const sync_engine::MoveTaskInput& input) {
  auto session = open_session(ctx, state);
  if (!session) return fail(std::move(session.error()));
  // "/move" has to be joined to the task URL before the query is added, or it would end up inside
  // the last parameter.
  const std::string url = url_with_query(google_task_url(ctx, input.task_list_id, input.task_id) + "/move",
                                         placement_query(input.parent, input.previous));
  PreparedRequest request = bearer_request("POST", url, session->token);
  // Google answers 411 to a POST without Content-Length, so the move sends an empty body of size 0.
  request.body = std::string();
  auto item = google_api_send<GoogleTaskItem>(*session->client, request, label::kMoveTask, task_item_decoder());
  if (!item) return fail(std::move(item.error()));
  // The record's list id comes from the input, since the task item is converted without one of its
  // own.
  return convert_google_task(std::move(*item), input.task_list_id);
}

GoogleStatus google_delete_task(const AppHandle& ctx, GoogleTasksState& state, const std::string& task_list_id,
                          const std::string& task_id) {
  auto session = open_session(ctx, state);
  if (!session) return fail(std::move(session.error()));
  const PreparedRequest request = bearer_request("DELETE", google_task_url(ctx, task_list_id, task_id), session->token);
  // No reply is decoded, so success means only that the request layer accepted the answer.
  return send_google_request(*session->client, request, label::kDeleteTask);
}

}  // namespace vornu::google_tasks
