#include "sync_engine/sync_errors.h"

#include <algorithm>
#include <array>
#include <initializer_list>

namespace vornu::sync_engine {
namespace {

using Kind = GoogleFailureKind;
using Owner = FailureOwner;
using End = FailureEnd;

bool any_of(const std::vector<std::string>& values, std::initializer_list<std::string_view> wanted) {
  return std::any_of(values.begin(), values.end(), [&](const std::string& value) {
    return std::find(wanted.begin(), wanted.end(), value) != wanted.end();
  });
}

bool is_http(const GoogleFailure& f) { return f.kind == Kind::kHttp; }
bool in_range(const GoogleFailure& f, long low, long high) { return f.status >= low && f.status <= high; }
bool google_json(const GoogleFailure& f) { return is_http(f) && f.body.google_json; }

// Limits that waiting lifts, per user or per project, in any of the places Google
// names them: a later errors[] entry counts as much as the first.
bool names_a_limit(const GoogleFailure& f) {
  return f.status == 429 || f.body.status == "RESOURCE_EXHAUSTED" ||
         any_of(f.body.reasons, {"rateLimitExceeded", "userRateLimitExceeded", "dailyLimitExceeded",
                                 "quotaExceeded", "limitExceeded", "dailyLimitExceededUnreg"}) ||
         any_of(f.body.domains, {"usageLimits"}) ||
         any_of(f.body.detail_reasons, {"RATE_LIMIT_EXCEEDED", "RESOURCE_EXHAUSTED", "QUOTA_EXCEEDED"});
}

// The sign-in lacks the Tasks scope (the box left unticked on the consent screen).
bool names_missing_scope(const GoogleFailure& f) {
  return any_of(f.body.reasons, {"insufficientPermissions"}) ||
         any_of(f.body.detail_reasons, {"ACCESS_TOKEN_SCOPE_INSUFFICIENT"});
}

// The OAuth client's project cannot call the API: not enabled, suspended, unbilled.
bool names_the_project(const GoogleFailure& f) {
  return any_of(f.body.reasons, {"accessNotConfigured", "keyInvalid"}) ||
         any_of(f.body.detail_reasons, {"SERVICE_DISABLED", "CONSUMER_SUSPENDED", "CONSUMER_INVALID",
                                        "BILLING_DISABLED", "USER_PROJECT_DENIED", "API_KEY_INVALID"});
}

// Google's concurrency conflict: another write to the task won the race.
bool aborted(const GoogleFailure& f) { return f.status == 409 && f.body.status == "ABORTED"; }

bool value_refused(const GoogleFailure& f) {
  return f.status == 400 || f.status == 409 || f.status == 412 || f.status == 413 || f.status == 422;
}

constexpr std::string_view kScopeMessage = "登录时没有授予访问 Google Tasks 的权限，请重新登录并允许 Vornu 管理你的任务。详情：";
constexpr std::string_view kProjectMessage =
    "此应用的 OAuth 客户端所属的 Google Cloud 项目没有启用 Google Tasks API（或该项目不可用）：请在 Google Cloud "
    "控制台为该项目启用 Google Tasks API 后再同步，本地更改已保留。详情：";
constexpr std::string_view kPathMessage =
    "发往 Google 的请求被网络中的代理、网关或登录页面拦截（回复不是 Google 的），本地更改已保留。详情：";

struct Case {
  bool (*fits)(const GoogleFailure&);
  FailureReading reading;
};

// First fit wins. Columns: owner, end, retry, renew_token, proves_not_performed,
// category, refusal, message.
const std::array kCases{
    // A stored payload that no longer decodes: the engine's own fault, never mended by trying.
    Case{[](const GoogleFailure& f) { return f.kind == Kind::kLocal && f.unreadable_payload; },
         {Owner::kLocal, End::kUnreadable, false, false, true, "error", "", ""}},
    // The engine's own cache.
    Case{[](const GoogleFailure& f) { return f.kind == Kind::kLocal; },
         {Owner::kLocal, End::kLocal, true, false, true, "error", "", ""}},
    // The stored grant is refused, or nobody is signed in.
    Case{[](const GoogleFailure& f) { return f.kind == Kind::kAuth || f.kind == Kind::kNotSignedIn; },
         {Owner::kAccount, End::kEndsTheFlush, false, true, true, "auth_required", "", ""}},
    // The credential store or the network client: nothing left the machine.
    Case{[](const GoogleFailure& f) { return f.kind == Kind::kStorage || f.kind == Kind::kClient; },
         {Owner::kLocal, End::kEndsTheFlush, true, false, true, "error", "", ""}},
    // No connection within the connect time-out (a black-holed network, a dead Wi-Fi):
    // nothing was sent, and every further attempt would wait as long again.
    Case{[](const GoogleFailure& f) { return f.kind == Kind::kTimeout && f.never_connected; },
         {Owner::kPath, End::kEndsTheFlush, false, false, true, "offline", "", ""}},
    // Refused, unreachable, unresolved: nothing was sent, and it is known at once.
    Case{[](const GoogleFailure& f) { return f.kind == Kind::kDns || (f.kind == Kind::kConnect && f.never_connected); },
         {Owner::kPath, End::kEndsTheFlush, true, false, true, "offline", "", ""}},
    // The request went out and no answer came back: it may have been performed.
    Case{[](const GoogleFailure& f) { return f.kind == Kind::kConnect || (f.kind == Kind::kTimeout && !f.after_head); },
         {Owner::kTransient, End::kEndsTheFlush, true, false, false, "offline", "", ""}},
    // An answer that broke off or does not decode.
    Case{[](const GoogleFailure& f) { return !is_http(f); },
         {Owner::kTransient, End::kEndsTheFlush, true, false, false, "error", "", ""}},
    // The access token is refused: a fresh one is asked for once.
    Case{[](const GoogleFailure& f) { return f.status == 401; },
         {Owner::kAccount, End::kEndsTheFlush, false, true, true, "auth_required", "", ""}},
    // A server error: the request may have been performed. Google's own JSON error
    // concerns this request (Google fails one task while it serves the others); a
    // gateway's page says nothing of it.
    Case{[](const GoogleFailure& f) { return in_range(f, 500, 599) && f.body.google_json; },
         {Owner::kTransient, End::kHeld, true, false, false, "error", "", ""}},
    Case{[](const GoogleFailure& f) { return in_range(f, 500, 599); },
         {Owner::kTransient, End::kEndsTheFlush, true, false, false, "error", "", ""}},
    // The sign-in or the client's project, named by Google (its reasons fill the body
    // only when the body is Google's JSON error for the request).
    Case{names_missing_scope, {Owner::kAccount, End::kEndsTheFlush, false, false, true, "auth_required", "", kScopeMessage}},
    Case{names_the_project, {Owner::kProject, End::kEndsTheFlush, false, false, true, "error", "", kProjectMessage}},
    // A rate limit or quota, whatever shape says so.
    Case{[](const GoogleFailure& f) { return f.status == 429 || (google_json(f) && names_a_limit(f)); },
         {Owner::kLimit, End::kHoldsCreates, true, false, true, "error", "", ""}},
    // Not Google's JSON error for the request: a proxy, a captive portal or a filtering
    // gateway answered. Its 4xx refused the request before Google.
    Case{[](const GoogleFailure& f) { return !f.body.google_json && in_range(f, 400, 499); },
         {Owner::kPath, End::kEndsTheFlush, false, false, true, "error", "", kPathMessage}},
    Case{[](const GoogleFailure& f) { return !f.body.google_json; },
         {Owner::kPath, End::kEndsTheFlush, false, false, false, "error", "", kPathMessage}},
    // A look-up the engine made on the change's way: never the change's verdict.
    Case{[](const GoogleFailure& f) { return f.side_read && in_range(f, 400, 499); },
         {Owner::kTransient, End::kHeld, false, false, true, "error", "", ""}},
    // Google's concurrency conflict: nothing was written, the next attempt may pass.
    Case{aborted, {Owner::kTransient, End::kHeld, true, false, true, "error", "", ""}},
    // Google's verdict on this change, once the account read succeeds.
    Case{[](const GoogleFailure& f) { return f.status == 403; },
         {Owner::kChange, End::kRefused, false, false, true, "forbidden", "read_only", ""}},
    // 410 is Google's "resource has been deleted": gone, as a 404.
    Case{[](const GoogleFailure& f) { return f.status == 404 || f.status == 410; },
         {Owner::kChange, End::kGone, false, false, true, "not_found", "not_found", ""}},
    Case{value_refused, {Owner::kChange, End::kRefused, false, false, true, "error", "invalid", ""}},
    // Any other 4xx of Google's (408, 411…): not a verdict the engine knows.
    Case{[](const GoogleFailure& f) { return in_range(f, 400, 499); },
         {Owner::kTransient, End::kEndsTheFlush, true, false, true, "error", "", ""}},
    Case{[](const GoogleFailure&) { return true; },
         {Owner::kTransient, End::kEndsTheFlush, true, false, false, "error", "", ""}},
};

}  // namespace

FailureReading read_failure(const GoogleFailure& failure) {
  for (const Case& c : kCases) {
    if (c.fits(failure)) return c.reading;
  }
  return kCases.back().reading;
}

std::string classify_sync_error(const GoogleFailure& failure) { return std::string(read_failure(failure).category); }

bool is_retryable(const GoogleFailure& failure) { return read_failure(failure).retry; }

const GoogleResult<std::vector<TaskListRecord>>& AccountRead::lists(const AppHandle& app, GooglePort& google) {
  if (!lists_) lists_ = with_auth_retry(google, [&] { return google.google_task_lists(app); });
  return *lists_;
}

bool AccountRead::has_list(const std::string& task_list_id) const {
  if (!lists_ || !*lists_) return false;
  return std::any_of((*lists_)->begin(), (*lists_)->end(),
                     [&](const TaskListRecord& list) { return list.id == task_list_id; });
}

}  // namespace vornu::sync_engine
