#pragma once
// The client of the maker's product server (update manifest, installer download,
// feedback post). Every request gets a client of its own, built here with the
// product's User-Agent and time-outs, used once and dropped.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/app_handle.h"
#include "common/http_client.h"
#include "common/json.h"
#include "common/result.h"

namespace vornu::product_api {

inline constexpr std::string_view kNetworkError = "NETWORK_ERROR";
inline constexpr std::string_view kInvalidResponse = "INVALID_RESPONSE";

// Longest reply body read as JSON; one byte more is read so that a longer body shows.
inline constexpr std::size_t kResponseBodyLimit = 131'072;

// "Vornu/" and the application's version ("Vornu/0.1.48").
std::string product_user_agent();

// A client for one request: the system proxy (the proxy stored for Google traffic is
// not applied), 10 s to connect, `seconds` for the reply head and for each wait for
// body bytes (no limit on the whole body), no redirects followed, TLS verification
// on. The endpoints' test-only product_timeout replaces `seconds` when set.
// Fails with "NETWORK_ERROR" alone.
Result<std::unique_ptr<http::HttpClient>> build_product_client(const AppHandle& app, std::uint64_t seconds);

// A reply: its head, and its body as one JSON value when the caller asked for it.
struct ProductResponse {
  http::ReplyHead head;
  // Set when the body was read: the value, or "NETWORK_ERROR" (the read failed) or
  // "INVALID_RESPONSE" (longer than the limit, or not one JSON value).
  std::optional<Result<json::Json>> body;
};

// Sends `request` and waits for the reply head; no head gives "NETWORK_ERROR".
// `wants_body(head)` decides whether the body is read (read_response_body's rules);
// when it answers false the transfer ends at the head.
Result<ProductResponse> send_product_request(http::HttpClient& client, const http::PreparedRequest& request,
                                             const std::function<bool(const http::ReplyHead& head)>& wants_body);

// The body rules on the bytes read (at most kResponseBodyLimit + 1 of them): more
// than the limit, an empty text or anything but one JSON value with JSON white
// space around it gives "INVALID_RESPONSE". A key repeated in an object keeps its
// last value.
Result<json::Json> read_response_body(std::string_view bytes);

}  // namespace vornu::product_api
