#pragma once
// The synchronisation error category of a failure, and what the engine does with
// it: whether an attempt is worth repeating, and the one retry after a refused
// access token.
#include <string>

#include "common/google_failure.h"
#include "sync_engine/google_port.h"

namespace vornu::sync_engine {

// One of "auth_required", "forbidden", "not_found", "offline", "error", decided by
// the failure's kind and status alone (never by its text, which may quote anything
// Google sent): a 401 or a refused grant or no sign-in asks for a new sign-in; a 403
// is forbidden unless Google's reason is a rate limit; a 404 is not found; no reply
// head (refused, unresolved, timed out) is offline; everything else is "error".
std::string classify_sync_error(const GoogleFailure& failure);

// Whether a later attempt can change the answer: "offline" and "error" failures,
// except the client errors Google gives the same answer to however often it is
// asked (400, 409, 412, 413, 422).
bool is_retryable(const GoogleFailure& failure);

// Runs `call`; when its failure asks for a new sign-in, drops the access token it
// was handed (unless another call has already replaced it) and runs it once more. The
// second result is final whatever it is; a failure to drop the token is the call's
// failure then.
template <class Call>
auto with_auth_retry(GooglePort& google, Call call) -> decltype(call()) {
  auto first = call();
  if (first || classify_sync_error(first.error()) != "auth_required") return first;
  if (auto dropped = google.discard_refused_access_token(); !dropped) return fail(std::move(dropped.error()));
  return call();
}

}  // namespace vornu::sync_engine
