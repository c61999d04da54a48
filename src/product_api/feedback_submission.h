#pragma once
// Posts a feedback document to the maker's product server once and turns whatever the
// server answers into a FeedbackResult. Nothing here retries: `retryable` and
// `retryAfter` are advice for the caller.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/app_handle.h"
#include "common/json.h"
#include "common/result.h"

namespace vornu::product_api {

// The outcome of an answered post.
struct FeedbackResult {
  bool success = false;    // the server accepted the feedback
  bool duplicate = false;  // on success, the server's word that it had it already
  std::optional<std::string> id;          // on success, the server's id for it
  std::optional<std::string> code;        // on failure, the reason
  std::optional<std::string> request_id;  // the server's request id, whenever its error object names one
  std::optional<std::uint64_t> retry_after;  // seconds; exactly when the status is 429
  bool retryable = false;                    // status 429 or 500 and above

  bool operator==(const FeedbackResult&) const = default;
};

// Seconds from a "Retry-After" value: 60 when absent or not one optional "+" and ASCII
// digits (no sign, point, space, date), or above 2^64-1; 0 becomes 1.
std::uint64_t parse_retry_after(std::optional<std::string_view> value);

// The result of an answered post from its status, its Retry-After seconds and its body
// (JSON null when the body could not be read).
FeedbackResult feedback_result_from_reply(long status, std::uint64_t retry_after, const json::Json& reply);

// The seven keys in order (success, duplicate, id, code, requestId, retryAfter,
// retryable), an absent value as null.
json::OrderedJson feedback_result_json(const FeedbackResult& result);

// Validates `body` (nothing is built or sent for a refused document: its code), then
// POSTs it unchanged to the product origin + "/api/feedback" with a 20 s client. Fails
// with "NETWORK_ERROR" when the client cannot be built or no reply head arrives; every
// reply, whatever its status and body, is a FeedbackResult. Blocks for the exchange.
Result<FeedbackResult> submit_feedback(const AppHandle& app, std::string_view body, std::string_view running_version);

}  // namespace vornu::product_api
