#pragma once
// Custom URI schemes that the shell serves to its web views.
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vornu::shell {

struct SchemeRequest {
  std::string webview_label;
  std::string method = "GET";
  std::string uri;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct SchemeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type among them
  std::string body;
};

// Answers each request before it returns, on the thread the shell calls it on.
using SchemeHandler = std::function<SchemeResponse(const SchemeRequest& request)>;

}  // namespace vornu::shell
