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

// The OAuth client's project has not enabled the Tasks API: enabling it there fixes it.
bool names_the_api_off(const GoogleFailure& f) {
  return any_of(f.body.reasons, {"accessNotConfigured"}) || any_of(f.body.detail_reasons, {"SERVICE_DISABLED"});
}

// The OAuth client's project cannot call the API otherwise: suspended, unbilled, a bad key.
bool names_the_project(const GoogleFailure& f) {
  return any_of(f.body.reasons, {"keyInvalid"}) ||
         any_of(f.body.detail_reasons, {"CONSUMER_SUSPENDED", "CONSUMER_INVALID", "BILLING_DISABLED",
                                        "USER_PROJECT_DENIED", "API_KEY_INVALID"});
}

// Google's concurrency conflict: another write to the task won the race.
bool aborted(const GoogleFailure& f) { return f.status == 409 && f.body.status == "ABORTED"; }

bool value_refused(const GoogleFailure& f) {
  return f.status == 400 || f.status == 409 || f.status == 412 || f.status == 413 || f.status == 422;
}

struct Case {
  bool (*fits)(const GoogleFailure&);
  FailureReading reading;
};

// First fit wins. Columns: owner, end, retry, renew_token, proves_not_performed,
// category, refusal, cause.
const std::array kCases{
    // A stored payload that no longer decodes: the engine's own fault, never mended by trying.
    Case{[](const GoogleFailure& f) { return f.kind == Kind::kLocal && f.unreadable_payload; },
         {Owner::kLocal, End::kUnreadable, false, false, true, "error", "", kCauseLocal}},
    // The engine's own cache.
    Case{[](const GoogleFailure& f) { return f.kind == Kind::kLocal; },
         {Owner::kLocal, End::kLocal, true, false, true, "error", "", kCauseLocal}},
    // The stored grant is refused, or nobody is signed in.
    Case{[](const GoogleFailure& f) { return f.kind == Kind::kAuth || f.kind == Kind::kNotSignedIn; },
         {Owner::kAccount, End::kEndsTheFlush, false, true, true, "auth_required", "", kCauseSignedOut}},
    // The credential store or the network client: nothing left the machine.
    Case{[](const GoogleFailure& f) { return f.kind == Kind::kStorage || f.kind == Kind::kClient; },
         {Owner::kLocal, End::kEndsTheFlush, true, false, true, "error", "", kCauseLocal}},
    // No connection within the connect time-out (a black-holed network, a dead Wi-Fi):
    // nothing was sent, and every further attempt would wait as long again.
    Case{[](const GoogleFailure& f) { return f.kind == Kind::kTimeout && f.never_connected; },
         {Owner::kPath, End::kEndsTheFlush, false, false, true, "offline", "", kCauseOffline}},
    // Refused, unreachable, unresolved: nothing was sent, and it is known at once.
    Case{[](const GoogleFailure& f) { return f.kind == Kind::kDns || (f.kind == Kind::kConnect && f.never_connected); },
         {Owner::kPath, End::kEndsTheFlush, true, false, true, "offline", "", kCauseOffline}},
    // Connected, the request sent, and not even a reply head within the head time-out (a
    // middlebox that takes connections and stays silent): it may have been performed,
    // and every further attempt would wait as long again.
    Case{[](const GoogleFailure& f) { return f.kind == Kind::kTimeout && !f.after_head; },
         {Owner::kTransient, End::kEndsTheFlush, false, false, false, "offline", "", kCauseNoAnswer}},
    // The request went out and the connection broke before an answer: it may have been performed.
    Case{[](const GoogleFailure& f) { return f.kind == Kind::kConnect; },
         {Owner::kTransient, End::kEndsTheFlush, true, false, false, "offline", "", kCauseOffline}},
    // A 2xx that is not Google's answer at all (a captive portal's or a proxy's page, a
    // gateway's `{}`, a listing without Google's kind): the path answered, and it proves
    // nothing about Google.
    Case{[](const GoogleFailure& f) { return f.kind == Kind::kParse && f.foreign_answer; },
         {Owner::kPath, End::kEndsTheFlush, false, false, false, "error", "", kCauseNotGoogle}},
    // An answer that broke off or does not decode.
    Case{[](const GoogleFailure& f) { return !is_http(f); },
         {Owner::kTransient, End::kEndsTheFlush, true, false, false, "error", "", kCauseBadAnswer}},
    // Google answered with the task flagged deleted: it is gone, as for a 404.
    Case{[](const GoogleFailure& f) { return f.task_deleted; },
         {Owner::kChange, End::kGone, false, false, true, "not_found", "not_found", ""}},
    // The access token is refused: a fresh one is asked for once.
    Case{[](const GoogleFailure& f) { return f.status == 401; },
         {Owner::kAccount, End::kEndsTheFlush, false, true, true, "auth_required", "", kCauseSignedOut}},
    // A server error: the request may have been performed. Google's own JSON error
    // concerns this request (Google fails one task while it serves the others); a
    // gateway's page says nothing of it.
    Case{[](const GoogleFailure& f) { return in_range(f, 500, 599) && f.body.google_json; },
         {Owner::kTransient, End::kHeld, true, false, false, "error", "", kCauseServer}},
    Case{[](const GoogleFailure& f) { return in_range(f, 500, 599); },
         {Owner::kTransient, End::kEndsTheFlush, true, false, false, "error", "", kCauseServer}},
    // The sign-in or the client's project, named by Google (its reasons fill the body
    // only when the body is Google's JSON error for the request).
    Case{names_missing_scope, {Owner::kAccount, End::kEndsTheFlush, false, false, true, "auth_required", "", kCauseScopeMissing}},
    Case{names_the_api_off, {Owner::kProject, End::kEndsTheFlush, false, false, true, "error", "", kCauseApiDisabled}},
    Case{names_the_project, {Owner::kProject, End::kEndsTheFlush, false, false, true, "error", "", kCauseProject}},
    // A rate limit or quota, whatever shape says so; a gateway's own 429 page proves
    // nothing of what Google did.
    Case{[](const GoogleFailure& f) { return f.status == 429 && !google_json(f); },
         {Owner::kLimit, End::kEndsTheFlush, true, false, false, "error", "", kCauseLimit}},
    Case{[](const GoogleFailure& f) { return f.status == 429 || (google_json(f) && names_a_limit(f)); },
         {Owner::kLimit, End::kHoldsCreates, true, false, true, "error", "", kCauseLimit}},
    // Not Google's JSON error for the request: a proxy, a captive portal or a filtering
    // gateway answered. Even its 4xx proves nothing about Google: a filter that reads
    // answers, or a gateway that maps Google's to its own page, answers after Google
    // has performed the request.
    Case{[](const GoogleFailure& f) { return !f.body.google_json; },
         {Owner::kPath, End::kEndsTheFlush, false, false, false, "error", "", kCauseNotGoogle}},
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
