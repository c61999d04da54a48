/*
 * Both public task listings run through one template, which fetches an access token, picks an HTTP
 * client, then requests pages until Google sends no further page token. The task-list reader has
 * the same loop written out for its own record type. Each page is decoded and its kind checked
 * before its items are moved into the result, and the next page token must pass the page guard
 * before it is used. The token and client are obtained once, ahead of the loop, and serve every
 * page. A failure at any step returns at once, so the pages gathered so far are dropped.
 */
#include "google_tasks/task_reading.h"

#include "common/app_handle.h"
#include "common/text_buffers.h"
#include "google_tasks/access_token.h"
#include "google_tasks/form_encoding.h"
#include "google_tasks/labels.h"
#include "google_tasks/paged_get.h"
#include "google_tasks/task_records.h"

namespace vornu::google_tasks {

namespace {

// The given client, or one made for the call into `own`.
GoogleResult<HttpClient*> client_for_call(const AppHandle& ctx, HttpClient* given, std::unique_ptr<HttpClient>& own) {
  // A given client is passed back untouched and `own` stays empty, so its ownership remains with
  // the caller.
  if (given != nullptr) return given;
  auto client = open_google_client(ctx);
  if (!client) return fail(std::move(client.error()));
  // The raw pointer returned below points into `own`, so the caller must keep `own` alive for as
  // long as it sends requests. Both callers declare it beside the pointer, outside their page
  // loop.
  own = std::move(*client);
  return own.get();
}

}  // namespace

GoogleResult<std::vector<sync_engine::TaskListRecord>> google_task_lists(const AppHandle& ctx, GoogleTasksState& state,
                                                                         HttpClient* given_client) {
  auto token = get_access_token(ctx, state);
  if (!token) return fail(std::move(token.error()));
  std::unique_ptr<HttpClient> own_client;
  auto client = client_for_call(ctx, given_client, own_client);
  if (!client) return fail(std::move(client.error()));

  const std::string url = ctx.endpoints.google.tasks_base + "/users/@me/lists";
  std::vector<sync_engine::TaskListRecord> lists;
  std::optional<std::string> page_token;
  PageGuard guard(label::kListTaskLists);
  do {
    // Built afresh on each pass, so a request carries at most one pageToken; the first page goes
    // out with none.
    FormPairs query{{"maxResults", "1000"}};
    if (page_token) query.emplace_back("pageToken", *page_token);
    auto page = get_page(**client, url, query, *token, label::kListTaskLists, &decode_task_lists_response);
    if (!page) return fail(std::move(page.error()));
    // Checked before any item is taken, so a body that decodes but is not a task-list page ends
    // the read as a failure rather than counting as an empty or partial listing.
    if (auto google = require_listing_kind(page->kind, "tasks#taskLists", label::kListTaskLists); !google) {
      return fail(std::move(google.error()));
    }
    for (auto& item : page->items) lists.push_back({std::move(item.id), std::move(item.title)});
    page_token = std::move(page->next_page_token);
    // An absent token ends the loop. A present one has to be admitted first, and a refusal fails
    // the whole read instead of returning a shortened list.
    if (page_token) {
      if (auto admitted = guard.admit(*page_token); !admitted) return fail(std::move(admitted.error()));
    }
  } while (page_token);
  return lists;
}

namespace {

// Every page of one list's tasks under `query`, each item handed to `keep`.
template <class Page, class Keep>
GoogleStatus list_tasks(const AppHandle& ctx, GoogleTasksState& state, const std::string& task_list_id,
                        const FormPairs& query, Result<Page> (*decode)(std::string_view), Keep keep,
                        HttpClient* given_client = nullptr) {
  auto token = get_access_token(ctx, state);
  if (!token) return fail(std::move(token.error()));
  std::unique_ptr<HttpClient> own_client;
  auto client = client_for_call(ctx, given_client, own_client);
  if (!client) return fail(std::move(client.error()));

  const std::string url = ctx.endpoints.google.tasks_base + "/lists/" + form_encode(task_list_id) + "/tasks";
  std::optional<std::string> page_token;
  PageGuard guard(label::kListTasks);
  do {
    // `query` is copied for each page because the page token is appended to the copy; appending to
    // a shared one would pile up the tokens of earlier pages.
    FormPairs page_query = query;
    if (page_token) page_query.emplace_back("pageToken", *page_token);
    auto page = get_page(**client, url, page_query, *token, label::kListTasks, decode);
    if (!page) return fail(std::move(page.error()));
    if (auto google = require_listing_kind(page->kind, "tasks#tasks", label::kListTasks); !google) {
      return fail(std::move(google.error()));
    }
    // Items are handed over page by page in the order received, so `keep` may already have run for
    // earlier pages when a later one fails. Callers must therefore discard what they collected on
    // failure.
    for (auto& item : page->items) keep(std::move(item));
    page_token = std::move(page->next_page_token);
    if (page_token) {
      if (auto admitted = guard.admit(*page_token); !admitted) return fail(std::move(admitted.error()));
    }
  } while (page_token);
  return {};
}

}  // namespace

GoogleResult<std::vector<sync_engine::TaskRecord>> google_tasks(const AppHandle& ctx, GoogleTasksState& state,
                                                          const std::string& task_list_id, HttpClient* client) {
  std::vector<sync_engine::TaskRecord> tasks;
  const FormPairs query{{"showCompleted", "true"}, {"showHidden", "true"}, {"maxResults", "100"}};
  // The lambda holds references to `tasks` and `task_list_id`, which is sound because list_tasks
  // calls it only before returning.
  auto listed = list_tasks(
      ctx, state, task_list_id, query, &decode_tasks_response,
      [&](GoogleTaskItem item) {
        // A list of thousands of tasks is megabytes of records.
        reserve_advised(tasks, 1);
        tasks.push_back(convert_google_task(std::move(item), task_list_id));
      },
      client);
  if (!listed) return fail(std::move(listed.error()));
  return tasks;
}

GoogleResult<std::vector<sync_engine::ListedTask>> google_tasks_updated_since(const AppHandle& ctx,
                                                                             GoogleTasksState& state,
                                                                             const std::string& task_list_id,
                                                                             const std::string& updated_min) {
  std::vector<sync_engine::ListedTask> tasks;
  FormPairs query{{"showCompleted", "true"}, {"showHidden", "true"}, {"showDeleted", "true"}, {"maxResults", "100"}};
  // An empty bound lists the whole list.
  if (!updated_min.empty()) query.insert(query.begin(), {"updatedMin", updated_min});
  auto listed = list_tasks(ctx, state, task_list_id, query, &decode_listed_tasks_response,
                           [&](std::pair<GoogleTaskItem, bool> item) {
                             // The deleted flag travels beside the record, since the conversion
                             // takes only the item and knows nothing of deletion.
                             tasks.push_back({convert_google_task(std::move(item.first), task_list_id), item.second});
                           });
  if (!listed) return fail(std::move(listed.error()));
  return tasks;
}

}  // namespace vornu::google_tasks
