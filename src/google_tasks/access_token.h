#pragma once
// Handing out an access token: the cached one while it has more than 60 s to live,
// otherwise a refresh at the token endpoint with the stored refresh token.
#include <string>
#include <string_view>

#include "common/google_failure.h"
#include "common/result.h"
#include "google_tasks/http_client.h"
#include "google_tasks/token_cache.h"

namespace vornu {
struct AppHandle;
}

namespace vornu::google_tasks {

inline constexpr std::string_view kRevokedGrantPrefix =
    "Google authorization expired or was revoked. Please sign in again. Details: ";

// An access token, or the failure of the step that failed: kNotSignedIn for missing
// client credentials or refresh token, kStorage for an unreadable credential store,
// kLocal for a broken token-cache lock, kClient, or the request's own. A revoked
// grant forgets the stored sign-in (only when the stored refresh token is still the
// one sent) and fails as kAuth with kRevokedGrantPrefix and the request's failure
// text. `limits` is for tests.
GoogleResult<std::string> get_access_token(const AppHandle& ctx, GoogleTasksState& state, HttpLimits limits = {});

// The serial of the token get_access_token last handed out on this thread (0 when
// its last call handed none): what a caller whose request Google refused discards.
std::uint64_t access_token_serial_on_this_thread();

// True when the text, lower-cased by the full Unicode mapping, contains
// "invalid_grant" or "token has been expired or revoked".
bool is_revoked_grant_error(std::string_view failure_text);

}  // namespace vornu::google_tasks
