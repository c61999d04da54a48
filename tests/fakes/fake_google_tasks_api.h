#pragma once
// Google Tasks on the stand-in server: task lists and tasks in memory with Google's
// shapes, `updated` set at every change, deleted tasks kept flagged, listings filtered
// by updatedMin/showCompleted/showHidden/showDeleted and paged by nextPageToken, insert under parent/after previous, read, PUT,
// move (411 without Content-Length) and delete, and Google's status codes: 404 for a
// list or task it does not have, 400 for an insert under a parent or after a task it
// does not have.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_google_routes_support.h"
#include "fakes/fake_google_server.h"

namespace vornu::testing {

class FakeTasksApi {
 public:
  explicit FakeTasksApi(FakeGoogleServer& server);
  // Stops the server: its routes read this object.
  ~FakeTasksApi();
  FakeTasksApi(const FakeTasksApi&) = delete;
  FakeTasksApi& operator=(const FakeTasksApi&) = delete;

  void add_list(std::string id, std::string title);
  // Appends a task (an object with at least "id") to the list.
  void add_task(const std::string& list_id, nlohmann::ordered_json task);
  // Another device's update: each member of `fields` replaces the task's own, a null
  // removes it, and a due keeps only its date, as Google keeps it.
  void change_task(const std::string& list_id, const std::string& task_id, const nlohmann::ordered_json& fields);
  std::vector<std::pair<std::string, std::string>> lists() const;
  // The list's tasks in Google's order, deleted ones left out; empty for an unknown list.
  std::vector<nlohmann::ordered_json> tasks(const std::string& list_id) const;
  // The same with the deleted ones, which Google keeps flagged "deleted".
  std::vector<nlohmann::ordered_json> all_tasks(const std::string& list_id) const;
  // The next `count` inserts make their task and then answer 200 with `body` (a reply
  // lost or broken on its way back).
  void break_next_insert_answers(int count, std::string body);
  // Pages no longer than this (and the request's maxResults).
  void set_page_size(std::size_t size);
  // Deletes a task as another device does: Google keeps it flagged "deleted", shown
  // only to listings with showDeleted.
  void delete_task(const std::string& list_id, const std::string& task_id);
  // Deletes a list with its tasks, as another device does: its requests then get 404.
  void delete_list(const std::string& list_id);
  // Whether deleting a task deletes its subtasks with it or leaves them (default).
  // Google's documents do not say, so the engine must hold either way.
  void set_delete_removes_subtasks(bool removes);

  FailureScript& failures() { return failures_; }

  // ---- what stands between the client and Google ----
  // While set, every Tasks request is answered by a proxy, captive portal or filtering
  // gateway: an HTML page with this status, never reaching the tasks; the token host
  // answers as before. nullopt: Google answers again.
  void answer_like_a_proxy(std::optional<int> status);
  // The next `count` inserts make their task and are then answered `status` with this
  // body and content type (a 5xx of Google's, a gateway's HTML 504).
  void fail_next_inserts_after_making(int count, int status, std::string body, std::string content_type);

 private:
  struct List {
    std::string id;
    std::string title;
    std::vector<nlohmann::ordered_json> tasks;
  };
  List* find_list(const std::string& id);
  void install();

  FakeGoogleServer& server_;
  std::vector<List> lists_;  // under server_.mutex()
  std::size_t page_size_ = 1000;
  bool delete_removes_subtasks_ = false;
  int broken_inserts_ = 0;
  std::string broken_insert_body_;
  int next_id_ = 1;
  FailureScript failures_;
  // Replies instead of Google's (see answer_like_a_proxy and fail_next_inserts_after_making).
  bool proxy_answers(const httplib::Request& req, httplib::Response& res);
  bool answer_after_making(httplib::Response& res);
  std::optional<int> proxy_status_;
  int failing_inserts_ = 0;
  int failing_insert_status_ = 500;
  std::string failing_insert_body_;
  std::string failing_insert_type_;
};

}  // namespace vornu::testing
