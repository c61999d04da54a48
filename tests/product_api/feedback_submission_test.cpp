// The feedback post against the HTTPS stand-in product server: what goes out (once,
// byte for byte, with its headers) and how every kind of reply becomes a result.
#include "product_api/feedback_submission.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fakes/fake_product_server.h"
#include "google_tasks/account_testbed.h"
#include "common/text.h"
#include "product_api/feedback_validation.h"
#include "product_api/product_client.h"

namespace vornu::product_api {
namespace {

using namespace std::chrono_literals;
using testing::FakeProductServer;
using testing::ScriptedReply;

// Has to equal app.version in kDocument, or validation refuses the document with INVALID_VERSION
// before anything is posted.
constexpr std::string_view kRunning = "0.1.48";
constexpr const char* kPath = "/api/feedback";

// Spacing, escapes and non-ASCII text that any re-encoding of the document would change.
const std::string kDocument =
    "{ \"schemaVersion\": 1,\n \"clientRequestId\": \"3F2C8A1E-9b7d-4c2a-8e1f-0a9b8c7d6e5f\",\n"
    " \"category\": \"bug\", \"title\": \"  同步\\u505c\\u6b62  \",\n"
    " \"message\": \"After waking \\\"from\\\" sleep\\tthe list stops.\\n\",\n"
    " \"app\": {\"version\": \"0.1.48\", \"platform\": \"windows\", \"arch\": \"x64\"} }\n";

// Folds success and failure into one string, so that a test row needs a single expected value:
// either the result's JSON or "error " and the code.
std::string result_text(const Result<FeedbackResult>& result) {
  if (!result) return "error " + result.error();
  return json::write(feedback_result_json(*result));
}

// Writes the expected JSON by hand, so the key order here must match that of feedback_result_json.
// A null pointer becomes JSON null. `retry_after` is pasted without quotes because it is a number,
// and passing it as text keeps values up to 18446744073709551615 exact. The other strings are not
// escaped, so they must not contain quotes or backslashes.
std::string answer(bool success, bool duplicate, const char* id, const char* code, const char* request_id,
                   const char* retry_after, bool retryable) {
  auto text = [](const char* v) { return v == nullptr ? std::string("null") : "\"" + std::string(v) + "\""; };
  return std::string("{\"success\":") + (success ? "true" : "false") + ",\"duplicate\":" +
         (duplicate ? "true" : "false") + ",\"id\":" + text(id) + ",\"code\":" + text(code) +
         ",\"requestId\":" + text(request_id) + ",\"retryAfter\":" + (retry_after ? retry_after : "null") +
         ",\"retryable\":" + (retryable ? "true" : "false") + "}";
}

class FeedbackSubmissionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app().endpoints = product_.endpoints();
    // Bounds the waits of the stall and no-head rows; every other reply is prompt.
    app().endpoints.product_timeout = 1s;
  }
  AppHandle& app() { return bed_.ctx; }
  // Scripts the reply for the feedback path first and then posts kDocument. Repeated calls within
  // one test add to the same request log.
  Result<FeedbackResult> submit(const ScriptedReply& reply) {
    product_.reply(kPath, reply);
    return submit_feedback(app(), kDocument, kRunning);
  }

  google_tasks::AccountTestbed bed_;  // no proxy environment
  FakeProductServer product_;
};

TEST_F(FeedbackSubmissionTest, PostsTheDocumentOnceAsReceived) {
  auto result = submit({.status = 201, .body = R"({"ok":true,"id":"f"})"});
  EXPECT_EQ(result_text(result), answer(true, false, "f", nullptr, nullptr, nullptr, false));
  const auto requests = product_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& sent = requests[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.path, kPath);
  EXPECT_EQ(sent.query, "");
  EXPECT_EQ(sent.body, kDocument);
  // Collects every header of that name whatever its case, so a second Content-Type added by a
  // lower layer would fail the comparison.
  std::vector<std::string> content_types;
  for (const auto& [name, value] : sent.headers) {
    if (text::ascii_lower(name) == "content-type") content_types.push_back(value);
  }
  EXPECT_EQ(content_types, std::vector<std::string>{"application/json; charset=utf-8"});
  EXPECT_EQ(sent.header("User-Agent"), "Vornu/0.1.48");
}

TEST_F(FeedbackSubmissionTest, ARefusedDocumentSendsNothing) {
  // An accepting reply is ready, so a document that slipped past validation would come back as a
  // success and also show up in the request log.
  product_.reply(kPath, {.status = 201, .body = R"({"ok":true,"id":"f"})"});
  // The rows also pin the order of checks. The oversized body is nothing but spaces and would be
  // invalid JSON, yet its size is reported first; {"Title":1} lacks the required fields too, yet
  // the unknown key wins.
  for (const auto& [body, code] : std::vector<std::pair<std::string, std::string>>{
           {std::string(kMaxFeedbackBytes + 1, ' '), "BODY_TOO_LARGE"},
           {"", "INVALID_JSON"},
           {R"({"Title":1})", "UNKNOWN_FIELDS"},
           {"{}", "INVALID_FIELDS"}}) {
    auto result = submit_feedback(app(), body, kRunning);
    EXPECT_EQ(result_text(result), "error " + code);
  }
  std::string other_version = kDocument;
  // The first "0.1.48" in kDocument is the one in app.version, and the replacement has the same
  // length of 6, so nothing but the version changes.
  other_version.replace(other_version.find("0.1.48"), 6, "0.1.47");
  EXPECT_EQ(result_text(submit_feedback(app(), other_version, kRunning)), "error INVALID_VERSION");
  EXPECT_TRUE(product_.requests().empty());
}

struct ReplyCase {
  const char* what;
  ScriptedReply reply;
  std::string expected;  // the result's JSON text, or "error CODE"
};

TEST_F(FeedbackSubmissionTest, EveryReplyBecomesAResult) {
  const std::string accepted = R"({"ok":true,"id":"f"})";
  // The padding alone fills the limit, so the whole text is longer than that. It is valid JSON and
  // would be an acceptance if the limit were not applied.
  const std::string long_acceptance =
      R"({"ok":true,"id":"f","padding":")" + std::string(kResponseBodyLimit, 'a') + "\"}";
  // Expected wherever a reply arrived but is neither a usable acceptance nor a refusal with a code
  // of its own, and the status does not invite a retry.
  const std::string http_error = answer(false, false, nullptr, "HTTP_ERROR", nullptr, nullptr, false);
  // Expected for a 429 without a server code whose Retry-After is absent or unusable: 60 seconds,
  // and retryable.
  const std::string rate_limited_60 = answer(false, false, nullptr, "RATE_LIMITED", nullptr, "60", true);
  auto retry_after = [](std::string value) {
    return ScriptedReply{.status = 429, .headers = {{"Retry-After", std::move(value)}}};
  };
  // Acceptance needs status 200 or 201, `ok` as a real boolean true and a non-empty id; 202 fails
  // even with an accepting body. A server code replaces the default one when it is a string, even
  // an empty one, while the number 7 is ignored. Only the 429 rows carry a retryAfter: the 503
  // with 120 is retryable but reports null. Zero seconds is raised to 1. A body that stalls after
  // the head is HTTP_ERROR because the status is known, whereas a head delayed 3 s against the 1 s
  // time-out is NETWORK_ERROR.
  const std::vector<ReplyCase> cases = {
      {"200 duplicate", {.status = 200, .body = R"({"ok":true,"id":"g","duplicate":true})"},
       answer(true, true, "g", nullptr, nullptr, nullptr, false)},
      {"200 accepted with a request id", {.status = 200, .body = R"({"ok":true,"id":"h","error":{"requestId":"q"}})"},
       answer(true, false, "h", nullptr, "q", nullptr, false)},
      {"200 empty id", {.status = 200, .body = R"({"ok":true,"id":""})"}, http_error},
      {"200 ok as text", {.status = 200, .body = R"({"ok":"true","id":"f"})"}, http_error},
      {"200 not JSON", {.status = 200, .body = "accepted"}, http_error},
      {"200 over the body limit, starting as an acceptance", {.status = 200, .body = long_acceptance}, http_error},
      {"200 stalling after the head", {.status = 200, .body = accepted, .stall_after = 5}, http_error},
      {"202", {.status = 202, .body = accepted}, http_error},
      {"204", {.status = 204}, http_error},
      {"429 without body or header", {.status = 429}, rate_limited_60},
      {"429 Retry-After 0", retry_after("0"), answer(false, false, nullptr, "RATE_LIMITED", nullptr, "1", true)},
      {"429 retry-after +30 (name in lower case)", {.status = 429, .headers = {{"retry-after", "+30"}}},
       answer(false, false, nullptr, "RATE_LIMITED", nullptr, "30", true)},
      {"429 Retry-After at the 64-bit limit", retry_after("18446744073709551615"),
       answer(false, false, nullptr, "RATE_LIMITED", nullptr, "18446744073709551615", true)},
      {"429 Retry-After 1.5", retry_after("1.5"), rate_limited_60},
      {"429 Retry-After -5", retry_after("-5"), rate_limited_60},
      {"429 Retry-After with a space inside", retry_after("1 0"), rate_limited_60},
      {"429 Retry-After empty", retry_after(""), rate_limited_60},
      {"429 Retry-After an HTTP date", retry_after("Wed, 16 Dec 2026 03:00:00 GMT"), rate_limited_60},
      {"429 Retry-After twenty nines", retry_after("99999999999999999999"), rate_limited_60},
      {"429 with the server's code", {.status = 429, .body = R"({"error":{"code":"SLOW"}})"},
       answer(false, false, nullptr, "SLOW", nullptr, "60", true)},
      {"503 Retry-After 120", {.status = 503, .headers = {{"Retry-After", "120"}}},
       answer(false, false, nullptr, "HTTP_ERROR", nullptr, nullptr, true)},
      {"500 empty code and a request id", {.status = 500, .body = R"({"error":{"code":"","requestId":"r"}})"},
       answer(false, false, nullptr, "", "r", nullptr, true)},
      {"400 numeric code", {.status = 400, .body = R"({"error":{"code":7}})"}, http_error},
      {"no head within the time-out", {.status = 201, .body = accepted, .head_delay = 3s}, "error NETWORK_ERROR"},
  };
  // Grows by exactly one per row, so a silent second post would fail the count, also for the
  // replies marked retryable and for the time-out.
  std::size_t posts = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(result_text(submit(c.reply)), c.expected) << c.what;
    EXPECT_EQ(product_.requests_to(kPath).size(), ++posts) << c.what;
  }
}

// A lone "+" has no digits, and 18446744073709551616 is one more than 64 bits can hold, so both
// give 60. Leading zeros are accepted and read as decimal, so "007" is 7.
TEST(FeedbackRetryAfter, ParsesSecondsOrFallsBackTo60) {
  EXPECT_EQ(parse_retry_after(std::nullopt), 60u);
  EXPECT_EQ(parse_retry_after("+"), 60u);
  EXPECT_EQ(parse_retry_after("18446744073709551616"), 60u);
  EXPECT_EQ(parse_retry_after("007"), 7u);
}

}  // namespace
}  // namespace vornu::product_api
