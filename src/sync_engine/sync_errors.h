#pragma once
// How the engine reads a failure, in one table (sync_errors.cpp): whose verdict it is,
// what the queue flush does with it, how a pass reports it, and whether it proves that
// the request was not performed. Nothing else in the engine looks at a failure's kind,
// status or Google's reasons.
//
// A failure is Google's verdict on one change only when the body is Google's JSON
// error for that request, its reason is not one of the account, the client project or
// a quota, and the pass's read of the account (AccountRead) succeeds. Google's own
// answer that it could not do this one request (its 5xx, a conflict, a look-up it
// refused) holds that row alone; a limit holds the creates. Everything else ends the
// flush with the rows kept queued.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/app_handle.h"
#include "common/google_failure.h"
#include "sync_engine/google_port.h"
#include "sync_engine/records.h"

namespace vornu::sync_engine {

// Whose verdict a failure is.
enum class FailureOwner {
  kChange,     // Google's, on this one change (once the account read succeeds)
  kAccount,    // the account or its sign-in: a new sign-in is needed
  kProject,    // the OAuth client's project: the Google Tasks API is not enabled there
  kLimit,      // a rate limit or quota, of the user or the project: waiting lifts it
  kPath,       // the way to Google: no connection, or a proxy, portal or gateway answered
  kTransient,  // an answer lost or broken, a server error
  kLocal,      // the cache or a stored payload
};

// What the flush does with a row's failure once its attempts are spent.
enum class FailureEnd {
  kEndsTheFlush,  // no change can get through now: the flush ends, the rows stay queued
  kRefused,       // Google refused the change, if the account read succeeds
  kGone,          // Google no longer has the task (or its list), if the account read succeeds
  kLocal,         // this row's own data or cache write failed; the other rows go on
  // Google's own answer concerns this one request: the row waits (longer each time)
  // with the rows that depend on it, and the others go on.
  kHeld,
  // A limit: met by a create, it holds every create and the edits and deletes go on;
  // met by any other change it ends the flush.
  kHoldsCreates,
  // The row's stored payload does not decode: no attempt can ever succeed, so it ends
  // at once, reported, and its task's later rows go on.
  kUnreadable,
};

struct FailureReading {
  FailureOwner owner = FailureOwner::kTransient;
  FailureEnd end = FailureEnd::kEndsTheFlush;
  bool retry = false;                 // another attempt in this flush may be answered otherwise
  bool renew_token = false;           // empty the access-token cache and ask once more
  bool proves_not_performed = false;  // nothing was made: the request never left, or a 4xx refused it
  std::string_view category;          // the pass's status when this failure ends it
  std::string_view refusal;           // kRefused, kGone: "read_only", "invalid", "not_found"; else ""
  // What the page names as the cause and its remedy, in the user's language: one of the
  // kCause… codes below; "" when the category says all there is.
  std::string_view cause;
};

// The causes a pass reports beside its status.
inline constexpr std::string_view kCauseOffline = "offline";          // no connection to Google
inline constexpr std::string_view kCauseNoAnswer = "no_answer";       // connected, and no answer came
inline constexpr std::string_view kCauseBadAnswer = "bad_answer";     // an answer that broke off or does not decode
inline constexpr std::string_view kCauseNotGoogle = "not_google";     // a proxy's, portal's or gateway's page
inline constexpr std::string_view kCauseSignedOut = "signed_out";     // the sign-in is refused or missing
inline constexpr std::string_view kCauseScopeMissing = "scope_missing";  // signed in without the Tasks permission
inline constexpr std::string_view kCauseApiDisabled = "api_disabled";    // the client's project lacks the Tasks API
inline constexpr std::string_view kCauseProject = "project_unavailable";  // the project is suspended, unbilled…
inline constexpr std::string_view kCauseLimit = "limit";              // a rate limit or quota: waiting lifts it
inline constexpr std::string_view kCauseServer = "server";            // a server error
inline constexpr std::string_view kCauseLocal = "local";              // this machine: the cache, the keyring

// The first case of the table that fits the failure.
FailureReading read_failure(const GoogleFailure& failure);

// read_failure's category: "auth_required", "forbidden", "not_found", "offline" or "error".
std::string classify_sync_error(const GoogleFailure& failure);

// read_failure's retry.
bool is_retryable(const GoogleFailure& failure);

// The refusals a row can carry to the page, besides the three of FailureReading.
inline constexpr std::string_view kRefusalListDeleted = "list_deleted";
inline constexpr std::string_view kRefusalOther = "other";

// The pass's read of the account: the task-list listing, asked once, when the first
// failure that could be Google's verdict on one change arrives. A verdict counts only
// when this read succeeded; its failure is then what ends the flush.
class AccountRead {
 public:
  const GoogleResult<std::vector<TaskListRecord>>& lists(const AppHandle& app, GooglePort& google);
  // Whether the listing (read already) holds the list.
  bool has_list(const std::string& task_list_id) const;

 private:
  std::optional<GoogleResult<std::vector<TaskListRecord>>> lists_;
};

// Runs `call`; when its failure asks for a new sign-in, drops the access token it
// was handed (unless another call has already replaced it) and runs it once more. The
// second result is final whatever it is; a failure to drop the token is the call's
// failure then.
template <class Call>
auto with_auth_retry(GooglePort& google, Call call) -> decltype(call()) {
  auto first = call();
  if (first || !read_failure(first.error()).renew_token) return first;
  if (auto dropped = google.discard_refused_access_token(); !dropped) return fail(std::move(dropped.error()));
  return call();
}

}  // namespace vornu::sync_engine
