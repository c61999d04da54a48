#pragma once
// What the Tasks, Calendar and OAuth stand-in routes share: Google's error
// document, page slicing, query reading and scripted failures.
#include <httplib.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vornu::testing {

// Google's error document for a status: error.code, error.message, error.errors[]
// with its reason (the status's usual one unless given) and error.status.
std::string google_error_body(int status, const std::string& message, const std::string& reason = "");
void reply_json(httplib::Response& res, int status, const std::string& body);

// Google's error document in its full documented shape: error.code, error.message,
// error.status, one error.errors[] entry per (domain, reason) in order, and one
// google.rpc.ErrorInfo in error.details[] per detail reason (domain googleapis.com).
struct GoogleErrorShape {
  int status = 403;
  std::string status_name;                                    // "PERMISSION_DENIED", "RESOURCE_EXHAUSTED"…
  std::vector<std::pair<std::string, std::string>> errors;    // (domain, reason)
  std::vector<std::string> error_info_reasons;                // "RATE_LIMIT_EXCEEDED", "SERVICE_DISABLED"…
  std::string message = "Request refused.";
};
std::string google_error_document(const GoogleErrorShape& shape);

// The raw query of a request, decoded into pairs (last wins).
std::map<std::string, std::string> query_pairs(const httplib::Request& req);
std::string raw_query(const httplib::Request& req);

class FakeGoogleServer;

// "Bearer X" with an X the stand-in's token endpoint handed out and that has not
// expired; otherwise answers Google's 401 and returns false.
bool require_bearer(const FakeGoogleServer& server, const httplib::Request& req, httplib::Response& res);

// One page of `items` from the offset in pageToken ("p<offset>"), as long as
// maxResults (`default_size` when absent, at most `max_size`: Google's Tasks pages
// are 20 and 100) and page_size allow, with nextPageToken when more follow.
nlohmann::ordered_json page_of(const std::vector<nlohmann::ordered_json>& items, const httplib::Request& req,
                               std::size_t page_size, const std::string& kind, std::size_t default_size = 20,
                               std::size_t max_size = 100);

// The same page of the items for which `shown` holds, read where they lie: its token is
// the index in `items` to go on from, so that each page costs its own length rather
// than the whole list's (an account of 200,000 tasks is 2,000 pages).
nlohmann::ordered_json page_of_shown(const std::vector<nlohmann::ordered_json>& items,
                                     const std::function<bool(const nlohmann::ordered_json&)>& shown,
                                     const httplib::Request& req, std::size_t page_size, const std::string& kind,
                                     std::size_t default_size = 20, std::size_t max_size = 100);

// Scripted failures: a rule answers instead of the route when its test holds.
class FailureScript {
 public:
  using Test = std::function<bool(const httplib::Request&)>;
  // The next `count` requests for which `test` holds answer `status` with `body`
  // and the extra headers.
  void add(Test test, int status, std::string body, int count = 1,
           std::vector<std::pair<std::string, std::string>> headers = {});
  // Answers and returns true when a rule took the request.
  bool apply(const httplib::Request& req, httplib::Response& res);
  // Drops every rule: Google answers again.
  void clear();

 private:
  struct Rule {
    Test test;
    int status;
    std::string body;
    int remaining;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  std::mutex mutex_;
  std::vector<Rule> rules_;
};

}  // namespace vornu::testing
