/*
 * Checks how one failure, from Google, from the network or from the local cache, is turned into a
 * category, an owner, an end, a retry decision and a cause. Small helpers build a GoogleFailure by
 * setting its kind and flags, and FakeGooglePort supplies those that carry an HTTP status or an
 * error body. Each test walks a table that pairs such a failure with the answer expected from
 * classify_sync_error, is_retryable or read_failure. The two tables for read_failure complement
 * each other: one checks every part but the cause, the other the cause along with the retry. The
 * rows share no state, so their order does not matter.
 */
#include "sync_engine/sync_errors.h"

#include <gtest/gtest.h>

#include "fake_google_port.h"

namespace vornu::engine_tests {
namespace {

using Kind = GoogleFailureKind;
using testing::FakeGooglePort;

// after_head says that the answer's head had already arrived when the transfer failed. It changes
// the verdict for one and the same kind: a kTimeout without it is "offline", with it "error",
// since the server was evidently reached.
GoogleFailure transport(Kind kind, std::string text, bool after_head = false) {
  GoogleFailure failure(kind, std::move(text));
  failure.after_head = after_head;
  return failure;
}

// The category comes from the kind and the status alone: a text that quotes another
// status (a proxy's 502 page, say) never changes it.
TEST(SyncErrors, CategoriesByKindAndStatus) {
  // The rows that append words with + leave kind and status alone, so a 502 that quotes "HTTP 404"
  // must still be "error" and a 404 that mentions a timeout "not_found". For a 403 the reason
  // counts too: without one, or with "forbidden", it is "forbidden", but with
  // userRateLimitExceeded or rateLimitExceeded it is "error". A failure made from text alone is
  // "error" even if that text names a 401.
  const std::pair<GoogleFailure, const char*> cases[] = {
      {FakeGooglePort::http_failure(testing::kCreateLabel, 401), "auth_required"},
      {transport(Kind::kAuth, "Google authorization expired… invalid_grant"), "auth_required"},
      {transport(Kind::kNotSignedIn, "未找到已保存的 Google refresh token，请重新登录。"), "auth_required"},
      {FakeGooglePort::http_failure(testing::kUpdateLabel, 401) + " Connection reset", "auth_required"},
      {FakeGooglePort::http_failure(testing::kUpdateLabel, 403), "forbidden"},
      {FakeGooglePort::http_failure(testing::kUpdateLabel, 403, "forbidden"), "forbidden"},
      {FakeGooglePort::http_failure(testing::kUpdateLabel, 403, "userRateLimitExceeded"), "error"},
      {FakeGooglePort::http_failure(testing::kUpdateLabel, 403, "rateLimitExceeded"), "error"},
      {FakeGooglePort::http_failure(testing::kUpdateLabel, 404) + " and a timeout", "not_found"},
      {FakeGooglePort::http_failure(testing::kUpdateLabel, 502) + " <h1>HTTP 404</h1>", "error"},
      {FakeGooglePort::http_failure(testing::kUpdateLabel, 500) + " HTTP 401 HTTP 403", "error"},
      {FakeGooglePort::offline_failure(testing::kListsLabel), "offline"},
      {transport(Kind::kDns, "x：无法连接 Google 服务：dns error: Could not resolve host"), "offline"},
      {transport(Kind::kTimeout, "x：无法连接 Google 服务：operation timed out"), "offline"},
      {transport(Kind::kTimeout, "x：无法读取 Google 响应：operation timed out", true), "error"},
      {transport(Kind::kRead, "x：无法读取 Google 响应：transfer closed", true), "error"},
      {transport(Kind::kParse, "x：响应解析失败：expected value at line 1 column 1"), "error"},
      {GoogleFailure("database is locked: HTTP 401 connection"), "error"},
      {GoogleFailure(""), "error"},
  };
  for (const auto& [failure, category] : cases) {
    // These rows have no name, so the failure's text is printed to tell which one went wrong.
    EXPECT_EQ(sync_engine::classify_sync_error(failure), category) << failure.text;
  }
}

// Whether another attempt is made: transient failures yes; refusals that a retry
// cannot change are final at once.
TEST(SyncErrors, OnlyTransientFailuresAreRetried) {
  // Two statuses appear with both answers. A bare 403 is final, while a 403 for
  // userRateLimitExceeded is retried. A bare 409 is final, while a 409 whose body has the status
  // ABORTED is retried, although that body lists no reasons at all. A change that decides by the
  // status number alone would break one row of each pair.
  const std::pair<GoogleFailure, bool> cases[] = {
      {FakeGooglePort::offline_failure(testing::kCreateLabel), true},
      {FakeGooglePort::http_failure(testing::kCreateLabel, 500), true},
      {FakeGooglePort::http_failure(testing::kCreateLabel, 503), true},
      {FakeGooglePort::http_failure(testing::kCreateLabel, 429, "rateLimitExceeded"), true},
      {FakeGooglePort::http_failure(testing::kCreateLabel, 403, "userRateLimitExceeded"), true},
      {transport(Kind::kParse, "2xx that is not JSON"), true},
      {GoogleFailure("database is locked"), true},
      {FakeGooglePort::http_failure(testing::kCreateLabel, 400), false},
      {FakeGooglePort::http_failure(testing::kCreateLabel, 403), false},
      {FakeGooglePort::http_failure(testing::kCreateLabel, 404), false},
      {FakeGooglePort::http_failure(testing::kCreateLabel, 409), false},
      {FakeGooglePort::google_error(testing::kCreateLabel, 409, GoogleErrorBody{true, {}, {}, {}, "ABORTED"}), true},
      {FakeGooglePort::http_failure(testing::kCreateLabel, 412), false},
      {FakeGooglePort::http_failure(testing::kCreateLabel, 413), false},
      {FakeGooglePort::http_failure(testing::kCreateLabel, 422), false},
      {FakeGooglePort::http_failure(testing::kCreateLabel, 401), false},
  };
  for (const auto& [failure, retried] : cases) {
    // A failure here names the row by its text, as the table has no other label.
    EXPECT_EQ(sync_engine::is_retryable(failure), retried) << failure.text;
  }
}

// Builds an error body that counts as Google's own, which google_json marks; a 403 or 404 page
// without such a body is read as the path's failure instead. Reasons and domains stand for the
// errors[] entries and details for details[], so a row can put a limit in just one of these
// places. The default status suits the 403 rows; a row about another status passes its own, as the
// one for RESOURCE_EXHAUSTED does.
GoogleErrorBody google_body(std::vector<std::string> reasons, std::vector<std::string> domains,
                            std::vector<std::string> details = {}, std::string status = "PERMISSION_DENIED") {
  GoogleErrorBody body;
  body.google_json = true;
  body.reasons = std::move(reasons);
  body.domains = std::move(domains);
  body.detail_reasons = std::move(details);
  body.status = std::move(status);
  return body;
}

// Has the same kind as a server that connected and then stayed silent. Only never_connected
// separates them: with it the cause is "offline" and nothing can have been performed, without it
// the cause is "no_answer".
GoogleFailure timed_out_connecting() {
  GoogleFailure failure(Kind::kTimeout, "x：无法连接 Google 服务：Connection timed out after 6000 milliseconds");
  failure.never_connected = true;
  return failure;
}

// Made from text alone, like a failure of the cache, and told apart by its flag. A locked database
// is worth another attempt, but a stored payload that does not decode will not decode next time
// either, so it ends as kUnreadable without a retry.
GoogleFailure unreadable(std::string text) {
  GoogleFailure failure(std::move(text));
  failure.unreadable_payload = true;
  return failure;
}

// Marks a failure as met by a look-up made beside the change, not by the change itself. A 404
// notFound for the change means its task is gone (kChange, kGone); the same 404 from a look-up
// says nothing about the change, which is therefore held (kTransient, kHeld). A proxy's page stays
// the path's failure either way. The parameter is taken by value, so the flag is set on a copy.
GoogleFailure looked_up(GoogleFailure failure) {
  failure.side_read = true;
  return failure;
}

// What the client answers a listing whose 200 is not Google's (a gateway's `{}`).
GoogleFailure foreign_listing() {
  // The kind alone would make this a broken answer worth a retry. foreign_answer turns it into a
  // failure of the path, which ends the flush at once and proves nothing about the request.
  GoogleFailure failure(GoogleFailureKind::kParse, std::string(testing::kTasksLabel) + "：响应解析失败：not a listing");
  failure.foreign_answer = true;
  return failure;
}

// The one table: whose verdict each failure is, what the flush does once its attempts
// are spent, and whether it proves that nothing was made. Without the mend every
// 403 but two reasons was a refusal of the change, every 404 its task gone, and every
// answered create proof that no task was made (a 5xx too).
TEST(SyncErrors, EachFailureIsReadOnceByOneTable) {
  using sync_engine::FailureEnd;
  using sync_engine::FailureOwner;
  using Port = FakeGooglePort;
  // Rows are filled by position, so a new field needs a place in every row unless it comes last
  // and has a default. refusal has one because it is set only where the owner is kChange;
  // elsewhere it must be empty.
  struct Row {
    const char* name;
    GoogleFailure failure;
    FailureOwner owner;
    FailureEnd end;
    bool retry;
    bool proves_not_performed;
    const char* category;
    const char* refusal = "";
  };
  const auto label = testing::kCreateLabel;
  // Neighbouring rows often differ in one detail that flips the verdict. A quota that Google
  // reports in a 403 holds the creates and proves that nothing was made, but a gateway's 429 page
  // ends the flush and proves nothing. A 503 from Google holds just this change, while a gateway's
  // 504 page ends the flush. Retry and proof are separate questions: a 503 is retried although the
  // create may have gone through, and a 400 is proof without a retry. A limit must be found
  // wherever it is named: in a later reason, a domain, the details or the status.
  const Row rows[] = {
      {"Google refuses the change", Port::http_failure(label, 403, "forbidden"), FailureOwner::kChange,
       FailureEnd::kRefused, false, true, "forbidden", "read_only"},
      {"Google rejects a value", Port::http_failure(label, 400, "invalid"), FailureOwner::kChange, FailureEnd::kRefused,
       false, true, "error", "invalid"},
      {"a precondition", Port::http_failure(label, 412), FailureOwner::kChange, FailureEnd::kRefused, false, true, "error",
       "invalid"},
      {"Google has no such task", Port::http_failure(label, 404, "notFound"), FailureOwner::kChange, FailureEnd::kGone,
       false, true, "not_found", "not_found"},
      {"a daily quota", Port::google_error(label, 403, google_body({"dailyLimitExceeded"}, {"usageLimits"})),
       FailureOwner::kLimit, FailureEnd::kHoldsCreates, true, true, "error"},
      {"a quota in a later errors[] entry",
       Port::google_error(label, 403, google_body({"forbidden", "quotaExceeded"}, {"global", "usageLimits"})),
       FailureOwner::kLimit, FailureEnd::kHoldsCreates, true, true, "error"},
      {"a rate limit in details[] only",
       Port::google_error(label, 403, google_body({"forbidden"}, {"global"}, {"RATE_LIMIT_EXCEEDED"})),
       FailureOwner::kLimit, FailureEnd::kHoldsCreates, true, true, "error"},
      {"RESOURCE_EXHAUSTED only", Port::google_error(label, 403, google_body({}, {}, {}, "RESOURCE_EXHAUSTED")),
       FailureOwner::kLimit, FailureEnd::kHoldsCreates, true, true, "error"},
      {"a limit named by its domain alone", Port::google_error(label, 403, google_body({"forbidden"}, {"usageLimits"})),
       FailureOwner::kLimit, FailureEnd::kHoldsCreates, true, true, "error"},
      {"a 429 page of a gateway", Port::page_failure(label, 429), FailureOwner::kLimit, FailureEnd::kEndsTheFlush, true,
       false, "error"},
      {"the sign-in lacks the scope",
       Port::google_error(label, 403, google_body({"insufficientPermissions"}, {"global"}, {"ACCESS_TOKEN_SCOPE_INSUFFICIENT"})),
       FailureOwner::kAccount, FailureEnd::kEndsTheFlush, false, true, "auth_required"},
      {"the scope named in details[] only",
       Port::google_error(label, 403, google_body({}, {}, {"ACCESS_TOKEN_SCOPE_INSUFFICIENT"})), FailureOwner::kAccount,
       FailureEnd::kEndsTheFlush, false, true, "auth_required"},
      {"the API is not enabled",
       Port::google_error(label, 403, google_body({"accessNotConfigured"}, {"usageLimits"}, {"SERVICE_DISABLED"})),
       FailureOwner::kProject, FailureEnd::kEndsTheFlush, false, true, "error"},
      {"a refused access token", Port::http_failure(label, 401, "authError"), FailureOwner::kAccount,
       FailureEnd::kEndsTheFlush, false, true, "auth_required"},
      // A page not Google's may come after Google performed the request (a filter that
      // reads answers, a gateway mapping Google's answer to its own): it proves nothing.
      {"a proxy's 403 page", Port::page_failure(label, 403), FailureOwner::kPath, FailureEnd::kEndsTheFlush, false, false,
       "error"},
      {"a portal's 404 page", Port::page_failure(label, 404), FailureOwner::kPath, FailureEnd::kEndsTheFlush, false,
       false, "error"},
      {"a 200 that is not Google's listing", foreign_listing(), FailureOwner::kPath, FailureEnd::kEndsTheFlush, false,
       false, "error"},
      {"the task answered flagged deleted", Port::deleted_task_failure(testing::kReadLabel), FailureOwner::kChange,
       FailureEnd::kGone, false, true, "not_found", "not_found"},
      {"a redirect to a portal", Port::page_failure(label, 302), FailureOwner::kPath, FailureEnd::kEndsTheFlush, false,
       false, "error"},
      {"Google's 503", Port::http_failure(label, 503, "backendError"), FailureOwner::kTransient,
       FailureEnd::kHeld, true, false, "error"},
      {"Google's 500 for one task", Port::http_failure(label, 500, "backendError"), FailureOwner::kTransient,
       FailureEnd::kHeld, true, false, "error"},
      {"a gateway's 504 page", Port::page_failure(label, 504), FailureOwner::kTransient, FailureEnd::kEndsTheFlush, true,
       false, "error"},
      {"a look-up Google refused", looked_up(Port::http_failure(testing::kTasksLabel, 404, "notFound")),
       FailureOwner::kTransient, FailureEnd::kHeld, false, true, "error"},
      {"a look-up Google forbade", looked_up(Port::http_failure(testing::kTasksLabel, 403, "forbidden")),
       FailureOwner::kTransient, FailureEnd::kHeld, false, true, "error"},
      {"a look-up met a proxy's page", looked_up(Port::page_failure(testing::kTasksLabel, 403)), FailureOwner::kPath,
       FailureEnd::kEndsTheFlush, false, false, "error"},
      {"Google's 410: deleted", Port::http_failure(label, 410, "deleted"), FailureOwner::kChange, FailureEnd::kGone,
       false, true, "not_found", "not_found"},
      {"Google's concurrency conflict", Port::google_error(label, 409, google_body({"aborted"}, {"global"}, {}, "ABORTED")),
       FailureOwner::kTransient, FailureEnd::kHeld, true, true, "error"},
      {"a 409 that is no race", Port::http_failure(label, 409, "duplicate"), FailureOwner::kChange,
       FailureEnd::kRefused, false, true, "error", "invalid"},
      {"a connection refused", Port::offline_failure(label), FailureOwner::kPath, FailureEnd::kEndsTheFlush, true, true,
       "offline"},
      {"no connection within the connect time-out", timed_out_connecting(), FailureOwner::kPath,
       FailureEnd::kEndsTheFlush, false, true, "offline"},
      {"the connection lost after the request", Port::connection_lost_failure(label), FailureOwner::kTransient,
       FailureEnd::kEndsTheFlush, true, false, "offline"},
      {"the body broke off", transport(Kind::kRead, "x：无法读取 Google 响应：transfer closed", true),
       FailureOwner::kTransient, FailureEnd::kEndsTheFlush, true, false, "error"},
      {"the cache", GoogleFailure("database is locked"), FailureOwner::kLocal, FailureEnd::kLocal, true, true, "error"},
      {"a stored payload that does not decode", unreadable("payload_json is not an object"), FailureOwner::kLocal,
       FailureEnd::kUnreadable, false, true, "error"},
  };
  for (const Row& row : rows) {
    // The row's name is attached to each failed expectation until the end of this iteration.
    SCOPED_TRACE(row.name);
    // A single reading supplies all the columns, so they are checked as one consistent verdict.
    // EXPECT lets the remaining columns and rows be checked after a mismatch.
    const sync_engine::FailureReading reading = sync_engine::read_failure(row.failure);
    EXPECT_EQ(reading.owner, row.owner);
    EXPECT_EQ(reading.end, row.end);
    EXPECT_EQ(reading.retry, row.retry);
    // False wherever the request may have reached Google without a clear answer: 5xx, pages that
    // are not Google's, a connection lost after sending, a body that broke off. Reporting true for
    // one of these would let a create that did go through be taken for one that never happened.
    EXPECT_EQ(reading.proves_not_performed, row.proves_not_performed);
    EXPECT_EQ(reading.category, row.category);
    // Tells apart the changes that Google turned down: "read_only" for a forbidden one, "invalid"
    // for a rejected value, precondition or duplicate, "not_found" for a task that is gone.
    EXPECT_EQ(reading.refusal, row.refusal);
  }
}

// Leaves both never_connected and after_head unset: the connection was made, but no head of an
// answer came. The text still speaks of being unable to connect, so the cause cannot be taken from
// the wording.
GoogleFailure silent_after_connecting() {
  return transport(Kind::kTimeout, "x：无法连接 Google 服务：Operation timed out after 30000 milliseconds with 0 bytes received");
}

// A page of HTML that came where Google's JSON was expected. As with the foreign listing, the flag
// and not the text tells it from a damaged answer of Google's.
GoogleFailure foreign_page() {
  GoogleFailure failure(Kind::kParse, "x：收到的回复不是 Google 的：<!DOCTYPE html><html>");
  failure.foreign_answer = true;
  return failure;
}

// Each failure names its cause as a code that the page words with its remedy; the
// pass's message stays the category's fixed text. Without the mend the cause was a
// Chinese sentence for three cases and nothing for the rest, a captive portal's 200
// page read as a broken answer of Google's, and a server that took the connection and
// never answered was waited for four times.
TEST(SyncErrors, EachFailureNamesItsCause) {
  using Port = FakeGooglePort;
  const auto label = testing::kCreateLabel;
  struct Row {
    const char* name;
    GoogleFailure failure;
    const char* cause;
    bool retry;
  };
  // Three rows share the status 403 and differ in the details: a missing scope, a disabled API and
  // a project without billing each get a cause of their own. The billing row's only reason is
  // "forbidden", which by itself, as in the last row, yields no cause, so the detail must be
  // looked at before the reason. The empty cause in that last row is expected: when Google refuses
  // the change itself, the verdict is carried by the refusal, "read_only" in the table above.
  const Row rows[] = {
      {"no connection", Port::offline_failure(label), "offline", true},
      {"no connection within the connect time-out", timed_out_connecting(), "offline", false},
      {"connected and no answer within the head time-out", silent_after_connecting(), "no_answer", false},
      {"the connection lost after the request", Port::connection_lost_failure(label), "offline", true},
      {"a portal's 200 page", foreign_page(), "not_google", false},
      {"a 2xx that does not decode", transport(Kind::kParse, "x：响应解析失败：expected value"), "bad_answer", true},
      {"a proxy's 403 page", Port::page_failure(label, 403), "not_google", false},
      {"a refused access token", Port::http_failure(label, 401, "authError"), "signed_out", false},
      {"no stored sign-in", transport(Kind::kNotSignedIn, "未找到已保存的 Google refresh token，请重新登录。"), "signed_out",
       false},
      {"the sign-in lacks the scope",
       Port::google_error(label, 403, google_body({"insufficientPermissions"}, {"global"}, {"ACCESS_TOKEN_SCOPE_INSUFFICIENT"})),
       "scope_missing", false},
      {"the API is not enabled",
       Port::google_error(label, 403, google_body({"accessNotConfigured"}, {"usageLimits"}, {"SERVICE_DISABLED"})),
       "api_disabled", false},
      {"the project is unbilled", Port::google_error(label, 403, google_body({"forbidden"}, {"global"}, {"BILLING_DISABLED"})),
       "project_unavailable", false},
      {"a rate limit", Port::http_failure(label, 429, "rateLimitExceeded"), "limit", true},
      {"Google's 503", Port::http_failure(label, 503, "backendError"), "server", true},
      {"the cache", GoogleFailure("database is locked"), "local", true},
      {"Google refuses the change", Port::http_failure(label, 403, "forbidden"), "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The cause comes from the same read_failure as the columns of the earlier table, so a new
    // rule there has to satisfy both tables.
    const sync_engine::FailureReading reading = sync_engine::read_failure(row.failure);
    EXPECT_EQ(reading.cause, row.cause);
    // The retry cannot be derived from the cause: "offline" is retried after a refused or lost
    // connection, but not after the connect time-out has already been waited out.
    EXPECT_EQ(reading.retry, row.retry);
  }
}

}  // namespace
}  // namespace vornu::engine_tests
