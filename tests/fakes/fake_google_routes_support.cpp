#include "fakes/fake_google_routes_support.h"

#include "fakes/fake_google_server.h"

namespace vornu::testing {

// Status 404 without a reason gives "notFound" and "NOT_FOUND"; a given reason replaces just the
// first. A status outside the table gets "backendError" and "UNKNOWN".
std::string google_error_body(int status, const std::string& message, const std::string& reason) {
  struct Kind {
    int status;
    const char* reason;
    const char* name;
  };
  static constexpr Kind kKinds[] = {{400, "invalid", "INVALID_ARGUMENT"},    {401, "authError", "UNAUTHENTICATED"},
                                    {403, "forbidden", "PERMISSION_DENIED"}, {404, "notFound", "NOT_FOUND"},
                                    {409, "conflict", "ABORTED"},            {429, "rateLimitExceeded", "RESOURCE_EXHAUSTED"},
                                    {500, "backendError", "INTERNAL"},       {503, "backendError", "UNAVAILABLE"}};
  std::string default_reason = "backendError", name = "UNKNOWN";
  for (const Kind& kind : kKinds) {
    if (kind.status == status) {
      default_reason = kind.reason;
      name = kind.name;
    }
  }
  nlohmann::ordered_json error = {
      {"error",
       {{"code", status},
        {"message", message},
        {"errors", {{{"message", message}, {"domain", "global"}, {"reason", reason.empty() ? default_reason : reason}}}},
        {"status", name}}}};
  return error.dump();
}

std::string google_error_document(const GoogleErrorShape& shape) {
  nlohmann::ordered_json errors = nlohmann::ordered_json::array();
  for (const auto& [domain, reason] : shape.errors) {
    errors.push_back({{"message", shape.message}, {"domain", domain}, {"reason", reason}});
  }
  nlohmann::ordered_json error = {{"code", shape.status}, {"message", shape.message}};
  // An empty list leaves its key out altogether, here and for details below, rather than writing
  // an empty array.
  if (!errors.empty()) error["errors"] = std::move(errors);
  error["status"] = shape.status_name;
  if (!shape.error_info_reasons.empty()) {
    nlohmann::ordered_json details = nlohmann::ordered_json::array();
    for (const auto& reason : shape.error_info_reasons) {
      details.push_back({{"@type", "type.googleapis.com/google.rpc.ErrorInfo"},
                         {"reason", reason},
                         {"domain", "googleapis.com"},
                         {"metadata", {{"service", "tasks.googleapis.com"}, {"consumer", "projects/000000000000"}}}});
    }
    error["details"] = std::move(details);
  }
  return nlohmann::ordered_json{{"error", std::move(error)}}.dump();
}

void reply_json(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, "application/json; charset=UTF-8");
}

std::string raw_query(const httplib::Request& req) {
  const auto question = req.target.find('?');
  return question == std::string::npos ? "" : req.target.substr(question + 1);
}

std::map<std::string, std::string> query_pairs(const httplib::Request& req) {
  // Borrows the form parser by passing the query off as a body, so both decode alike and the last
  // of a repeated name wins.
  RecordedRequest as_form;
  as_form.body = raw_query(req);
  return as_form.form();
}

bool require_bearer(const FakeGoogleServer& server, const httplib::Request& req, httplib::Response& res) {
  const std::string auth = req.get_header_value("Authorization");
  // "Bearer " is 7 characters long, so the size check rules out an empty token before the server
  // is asked.
  if (auth.rfind("Bearer ", 0) == 0 && auth.size() > 7 && server.access_token_accepted(auth.substr(7))) return true;
  res.set_header("WWW-Authenticate", "Bearer realm=\"https://accounts.google.com/\"");
  reply_json(res, 401,
             google_error_body(401, auth.empty() ? "Request is missing required authentication credential."
                                                 : "Request had invalid authentication credentials."));
  return false;
}

nlohmann::ordered_json page_of(const std::vector<nlohmann::ordered_json>& items, const httplib::Request& req,
                               std::size_t page_size, const std::string& kind, std::size_t default_size,
                               std::size_t max_size) {
  const auto query = query_pairs(req);
  std::size_t offset = 0;
  // The token needs something after its first letter: "p20" resumes at 20, while an empty or
  // one-letter token starts from the beginning.
  if (auto it = query.find("pageToken"); it != query.end() && it->second.size() > 1) {
    offset = std::stoul(it->second.substr(1));
  }
  std::size_t size = default_size;
  if (auto it = query.find("maxResults"); it != query.end()) size = std::stoul(it->second);
  // The smallest limit wins: maxResults=500 with max_size 100 and page_size 1000 gives 100 items.
  size = std::min<std::size_t>({size, max_size, page_size});
  nlohmann::ordered_json page = {{"kind", kind}, {"etag", "\"stand-in\""}};
  nlohmann::ordered_json slice = nlohmann::ordered_json::array();
  for (std::size_t i = offset; i < items.size() && i < offset + size; ++i) slice.push_back(items[i]);
  page["items"] = std::move(slice);
  // With 45 items and a size of 20 the tokens are "p20" and "p40", and the last page has 5 items
  // and no token. An offset past the end gives an empty page without a token.
  if (offset + size < items.size()) page["nextPageToken"] = "p" + std::to_string(offset + size);
  return page;
}

nlohmann::ordered_json page_of_shown(const std::vector<nlohmann::ordered_json>& items,
                                     const std::function<bool(const nlohmann::ordered_json&)>& shown,
                                     const httplib::Request& req, std::size_t page_size, const std::string& kind,
                                     std::size_t default_size, std::size_t max_size) {
  const auto query = query_pairs(req);
  std::size_t next = 0;
  if (auto it = query.find("pageToken"); it != query.end() && it->second.size() > 1) {
    // An index into the unfiltered items, not a count of shown ones, so earlier items need not be
    // tested again.
    next = std::stoul(it->second.substr(1));
  }
  std::size_t size = default_size;
  if (auto it = query.find("maxResults"); it != query.end()) size = std::stoul(it->second);
  size = std::min<std::size_t>({size, max_size, page_size});
  nlohmann::ordered_json page = {{"kind", kind}, {"etag", "\"stand-in\""}};
  nlohmann::ordered_json slice = nlohmann::ordered_json::array();
  std::optional<std::size_t> opens_next;
  // Runs on past a full page until it meets another shown item, so a token is given only if the
  // next page has something on it. With six items, the even indexes shown and a size of 2, the
  // first page takes 0 and 2 and answers "p4"; the second takes 4 and has no token.
  for (; next < items.size(); ++next) {
    if (!shown(items[next])) continue;
    // One more shown item: the page is full and it opens the next one.
    if (slice.size() == size) {
      opens_next = next;
      break;
    }
    slice.push_back(items[next]);
  }
  page["items"] = std::move(slice);
  if (opens_next) page["nextPageToken"] = "p" + std::to_string(*opens_next);
  return page;
}

void FailureScript::add(Test test, int status, std::string body, int count,
                        std::vector<std::pair<std::string, std::string>> headers) {
  std::lock_guard lock(mutex_);
  // Rules are tried in the order added, so two rules for the same request answer one after the
  // other, each for its own count.
  rules_.push_back(Rule{std::move(test), status, std::move(body), count, std::move(headers)});
}

bool FailureScript::apply(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mutex_);
  for (auto& rule : rules_) {
    // The count is checked first, so the test of a used-up rule is not run; such rules stay in the
    // list until clear(). The test runs with mutex_ held and must not call back into this script,
    // which would lock the mutex twice.
    if (rule.remaining > 0 && rule.test(req)) {
      --rule.remaining;
      for (const auto& [name, value] : rule.headers) res.set_header(name, value);
      reply_json(res, rule.status, rule.body);
      return true;
    }
  }
  return false;
}

void FailureScript::clear() {
  std::lock_guard lock(mutex_);
  rules_.clear();
}

}  // namespace vornu::testing
