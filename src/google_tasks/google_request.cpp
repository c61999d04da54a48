#include "google_tasks/google_request.h"

#include "common/text.h"

namespace vornu::google_tasks {

std::string connect_failure_text(std::string_view label, std::string_view description) {
  return std::string(label) + "：无法连接 Google 服务：" + std::string(description);
}

std::string read_failure_text(std::string_view label, std::string_view description) {
  return std::string(label) + "：无法读取 Google 响应：" + std::string(description);
}

std::string status_failure_text(std::string_view label, long status, std::string_view body) {
  return std::string(label) + "：HTTP " + std::to_string(status) + "，" + std::string(body);
}

std::string parse_failure_text(std::string_view label, std::string_view reader_message) {
  return std::string(label) + "：响应解析失败：" + std::string(reader_message);
}

Result<std::string> fetch_reply_text(HttpClient& client, const PreparedRequest& request, std::string_view label) {
  auto reply = client.perform(request);
  if (!reply) {
    const auto& failure = reply.error();
    return fail(failure.after_head ? read_failure_text(label, failure.description)
                                   : connect_failure_text(label, failure.description));
  }
  std::string text = text::lossy_utf8(reply->body);
  if (reply->status < 200 || reply->status > 299) return fail(status_failure_text(label, reply->status, text));
  return text;
}

Result<json::Json> google_api_call(HttpClient& client, const std::string& url, const std::string& access_token,
                                   std::string_view label) {
  auto text = fetch_reply_text(client, bearer_request("GET", url, access_token), label);
  if (!text) return fail(std::move(text.error()));
  auto value = json::parse(*text);
  if (!value) return fail(parse_failure_text(label, value.error()));
  return value;
}

Status send_google_request(HttpClient& client, const PreparedRequest& request, std::string_view label) {
  auto text = fetch_reply_text(client, request, label);
  if (!text) return fail(std::move(text.error()));
  return {};
}

Result<TokenResponse> google_token_request(HttpClient& client, const PreparedRequest& request,
                                           std::string_view label) {
  return google_api_send<TokenResponse>(client, request, label, decode_token_response);
}

PreparedRequest form_post_request(std::string url, const FormPairs& pairs) {
  PreparedRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  request.body = form_encode_pairs(pairs);
  return request;
}

PreparedRequest bearer_request(std::string method, std::string url, const std::string& access_token) {
  PreparedRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.bearer_token = access_token;
  return request;
}

PreparedRequest json_request(std::string method, std::string url, const std::string& access_token, std::string body) {
  PreparedRequest request = bearer_request(std::move(method), std::move(url), access_token);
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = std::move(body);
  return request;
}

}  // namespace vornu::google_tasks
