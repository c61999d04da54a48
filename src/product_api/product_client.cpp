/*
 * Builds the HTTP client for product requests and runs one request through it, collecting the head
 * and, if the caller's predicate asks for it, a size-limited JSON body. A failure before the head
 * fails the whole call; a later one is stored in the response's body, so the status stays
 * available.
 */
#include "product_api/product_client.h"

#include "app_context/embedded_config.h"

namespace vornu::product_api {

std::string product_user_agent() {
  // The configuration is fixed for the life of the process.
  static const std::string agent = [] {
    // Stays empty when the configuration or package info cannot be loaded; the agent is then just
    // "Vornu/".
    std::string version;
    if (auto config = app_context::load_embedded_config()) {
      if (auto info = app_context::load_package_info(*config)) version = info->version.to_string();
    }
    return "Vornu/" + version;
  }();
  return agent;
}

Result<std::unique_ptr<http::HttpClient>> build_product_client(const AppHandle& app, std::uint64_t seconds) {
  using std::chrono::milliseconds;
  const milliseconds timeout = app.endpoints.product_timeout.value_or(std::chrono::seconds(seconds));
  http::HttpClient::Settings settings;
  settings.proxy.kind = http::ProxyRoute::Kind::kSystem;
  settings.connect_timeout = std::chrono::seconds(10);
  settings.limits.head = timeout;
  settings.limits.read_idle = timeout;
  settings.limits.body = milliseconds(0);
  settings.user_agent = product_user_agent();
  settings.ca_file = app.endpoints.ca_file;
  settings.connect_to = app.endpoints.connect_to;
  auto client = http::HttpClient::create(std::move(settings));
  if (!client) return fail(std::string(kNetworkError));
  return client;
}

Result<ProductResponse> send_product_request(http::HttpClient& client, const http::PreparedRequest& request,
                                             const std::function<bool(const http::ReplyHead& head)>& wants_body) {
  ProductResponse response;
  bool reading = false;
  std::string bytes;
  auto ended = client.stream(
      request,
      [&](const http::ReplyHead& head) {
        response.head = head;
        reading = wants_body(head);
        return reading;
      },
      [&](std::string_view piece) {
        // Keeps at most one byte over the limit, enough for read_response_body to tell too long
        // from exactly full. With 10 bytes left, a 50-byte piece adds 11 and the callback returns
        // false.
        const std::size_t room = kResponseBodyLimit + 1 - bytes.size();
        bytes.append(piece.substr(0, room));
        return bytes.size() <= kResponseBodyLimit;
      });
  if (!ended) {
    if (!ended.error().after_head) return fail(std::string(kNetworkError));
    response.body = fail(std::string(kNetworkError));
    return response;
  }
  // The body stays unset when wants_body declined, which callers can tell from a body that failed.
  if (reading) response.body = read_response_body(bytes);
  return response;
}

Result<json::Json> read_response_body(std::string_view bytes) {
  if (bytes.size() > kResponseBodyLimit) return fail(std::string(kInvalidResponse));
  // A repeated key does not spoil a reply: {"ok":false,"ok":true} reads as true.
  auto value = json::parse(bytes, {.repeated_key_keeps_last = true});
  if (!value) return fail(std::string(kInvalidResponse));
  return value;
}

}  // namespace vornu::product_api
