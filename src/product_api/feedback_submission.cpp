/*
 * Sends a feedback document once and reduces the answer to a FeedbackResult. submit_feedback
 * validates the document, builds a client and posts the text, then passes the status, the parsed
 * Retry-After and the JSON reply to feedback_result_from_reply, which decides between accepted and
 * refused. feedback_result_json turns that outcome into the object handed to the caller.
 */
#include "product_api/feedback_submission.h"

#include <limits>

#include "common/endpoints.h"
#include "common/json_forms.h"
#include "product_api/feedback_validation.h"
#include "product_api/product_client.h"

namespace vornu::product_api {
namespace {

constexpr std::uint64_t kDefaultRetryAfterSeconds = 60;
constexpr std::uint64_t kFeedbackTimeoutSeconds = 20;
constexpr std::string_view kFeedbackPath = "/api/feedback";
// Given here: for a POST body libcurl would otherwise send application/x-www-form-urlencoded.
constexpr std::string_view kContentType = "application/json; charset=utf-8";

// A member of the reply when it is an object and the member has that kind; else nullptr.
const json::Json* member_of(const json::Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A member of another kind counts as absent: an id of 7 instead of "7" gives nothing, so that
// reply is not taken as accepted.
std::optional<std::string> text_member(const json::Json& object, std::string_view key) {
  const json::Json* value = member_of(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

bool is_true(const json::Json* value) { return value != nullptr && value->is_boolean() && value->get<bool>(); }

}  // namespace

std::uint64_t parse_retry_after(std::optional<std::string_view> value) {
  if (!value) return kDefaultRetryAfterSeconds;
  std::string_view digits = *value;
  // Only one sign is dropped: "+5" gives 5, "+" alone leaves nothing and gives 60, and "++5" fails
  // in the loop at its second sign.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return kDefaultRetryAfterSeconds;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t seconds = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return kDefaultRetryAfterSeconds;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned arithmetic would wrap silently. With seconds at
    // 1844674407370955161, a next digit of 5 passes and gives exactly 2^64-1, while 6 lowers the
    // bound to 1844674407370955160 and returns the default.
    if (seconds > (kMax - digit) / 10) return kDefaultRetryAfterSeconds;
    seconds = seconds * 10 + digit;
  }
  return seconds == 0 ? 1 : seconds;
}

FeedbackResult feedback_result_from_reply(long status, std::uint64_t retry_after, const json::Json& reply) {
  FeedbackResult result;
  // Null, so that text_member finds nothing in it when the reply has no error object, and the
  // lookups below need no separate case.
  const json::Json none;
  const json::Json* error_member = member_of(reply, "error");
  const json::Json& error = error_member != nullptr && error_member->is_object() ? *error_member : none;

  const auto id = text_member(reply, "id");
  // A success status alone is not enough: a 200 whose ok is missing or whose id is empty falls
  // through to the failure branches, and without an error code it becomes HTTP_ERROR with
  // retryable false.
  const bool accepted = (status == 200 || status == 201) && is_true(member_of(reply, "ok")) && id && !id->empty();
  if (accepted) {
    result.success = true;
    result.id = id;
    result.duplicate = is_true(member_of(reply, "duplicate"));
  } else if (auto code = text_member(error, "code")) {
    result.code = std::move(code);  // even an empty text: the server's word stands
  } else {
    result.code = status == 429 ? "RATE_LIMITED" : "HTTP_ERROR";
  }
  result.request_id = text_member(error, "requestId");
  if (status == 429) result.retry_after = retry_after;
  result.retryable = status == 429 || status >= 500;
  return result;
}

json::OrderedJson feedback_result_json(const FeedbackResult& result) {
  json::OrderedJson out = json::OrderedJson::object();
  out["success"] = result.success;
  out["duplicate"] = result.duplicate;
  out["id"] = json::or_null(result.id);
  out["code"] = json::or_null(result.code);
  out["requestId"] = json::or_null(result.request_id);
  out["retryAfter"] = json::or_null(result.retry_after);
  out["retryable"] = result.retryable;
  return out;
}

Result<FeedbackResult> submit_feedback(const AppHandle& app, std::string_view body,
                                       std::string_view running_version) {
  if (auto refusal = validate_feedback(body, running_version)) return fail(std::string(*refusal));
  auto client = build_product_client(app, kFeedbackTimeoutSeconds);
  if (!client) return fail(client.error());

  http::PreparedRequest request;
  request.method = "POST";
  request.url = app.endpoints.product_origin + std::string(kFeedbackPath);
  request.headers.emplace_back("Content-Type", std::string(kContentType));
  request.body = std::string(body);  // as received: never rebuilt from the parsed value

  // The body is wanted for every status, because a refusal carries its code and requestId there.
  auto response = send_product_request(**client, request, [](const http::ReplyHead&) { return true; });
  if (!response) return fail(response.error());
  const http::ReplyHead& head = response->head;
  // Whatever the reader fails with (a broken read, an over-long body, not JSON), the
  // reply counts as null: an unreadable body is no acceptance, and no failure of the call.
  const json::Json reply = response->body && *response->body ? **response->body : json::Json(nullptr);
  return feedback_result_from_reply(head.status, parse_retry_after(head.header("Retry-After")), reply);
}

}  // namespace vornu::product_api
