#include "fakes/fake_google_routes_support.h"

#include "fakes/fake_google_server.h"

namespace vornu::testing {

std::string google_error_body(int status, const std::string& message) {
  nlohmann::ordered_json error = {{"error", {{"code", status}, {"message", message}, {"errors", {{{"message", message}, {"domain", "global"}, {"reason", "stand-in"}}}}}}};
  return error.dump();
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
  RecordedRequest as_form;
  as_form.body = raw_query(req);
  return as_form.form();
}

bool require_bearer(const httplib::Request& req, httplib::Response& res) {
  const std::string auth = req.get_header_value("Authorization");
  if (auth.rfind("Bearer ", 0) == 0 && auth.size() > 7) return true;
  reply_json(res, 401, google_error_body(401, "Request is missing required authentication credential."));
  return false;
}

nlohmann::ordered_json page_of(const std::vector<nlohmann::ordered_json>& items, const httplib::Request& req,
                               std::size_t page_size, const std::string& kind) {
  const auto query = query_pairs(req);
  std::size_t offset = 0;
  if (auto it = query.find("pageToken"); it != query.end() && it->second.size() > 1) {
    offset = std::stoul(it->second.substr(1));
  }
  std::size_t size = page_size;
  if (auto it = query.find("maxResults"); it != query.end()) size = std::min<std::size_t>(size, std::stoul(it->second));
  nlohmann::ordered_json page = {{"kind", kind}, {"etag", "\"stand-in\""}};
  nlohmann::ordered_json slice = nlohmann::ordered_json::array();
  for (std::size_t i = offset; i < items.size() && i < offset + size; ++i) slice.push_back(items[i]);
  page["items"] = std::move(slice);
  if (offset + size < items.size()) page["nextPageToken"] = "p" + std::to_string(offset + size);
  return page;
}

void FailureScript::add(Test test, int status, std::string body, int count) {
  std::lock_guard lock(mutex_);
  rules_.push_back(Rule{std::move(test), status, std::move(body), count});
}

bool FailureScript::apply(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mutex_);
  for (auto& rule : rules_) {
    if (rule.remaining > 0 && rule.test(req)) {
      --rule.remaining;
      reply_json(res, rule.status, rule.body);
      return true;
    }
  }
  return false;
}

}  // namespace vornu::testing
