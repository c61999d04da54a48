#pragma once
// Sign-in with Google: the authorization-code flow for installed applications,
// PKCE S256, a loopback redirect and the system browser.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "google_tasks/auth_status.h"
#include "google_tasks/http_client.h"
#include "google_tasks/oauth_callback.h"
#include "google_tasks/token_cache.h"

namespace vornu {
struct AppHandle;
}

namespace vornu::google_tasks {

// Tasks, the calendar list (read), calendar events, then openid, email, profile.
inline constexpr std::string_view kOAuthScope =
    "https://www.googleapis.com/auth/tasks https://www.googleapis.com/auth/calendar.calendarlist.readonly "
    "https://www.googleapis.com/auth/calendar.events openid email profile";

struct PkcePair {
  std::string verifier;   // 64 letters and digits
  std::string challenge;  // base64url(SHA-256(verifier)), 43 characters
};
PkcePair make_pkce_pair();
std::string pkce_challenge(std::string_view verifier);

// "http://127.0.0.1:PORT/".
std::string loopback_redirect_uri(int port);

// The authorization endpoint with client_id, redirect_uri, response_type, scope,
// code_challenge, code_challenge_method, access_type, prompt and state, in that order.
std::string authorization_url(const AppHandle& ctx, const std::string& client_id, const std::string& redirect_uri,
                              const std::string& code_challenge, const std::string& state);

// POST the code to the token endpoint (client_id, client_secret, code,
// code_verifier, grant_type, redirect_uri). Label "换取 Google token 失败".
Result<TokenResponse> exchange_authorization_code(const AppHandle& ctx, HttpClient& client,
                                                  const std::string& client_id, const std::string& client_secret,
                                                  const std::string& redirect_uri, const std::string& code,
                                                  const std::string& code_verifier);

// "lt_1s", "s1_3", "s3_10", "s10_30" or "gt_30s" for an elapsed time in milliseconds.
std::string_view auth_duration_bucket(std::int64_t elapsed_ms);

struct OAuthLoginArgs {
  std::optional<std::string> client_id_override;
  std::optional<std::string> client_secret_override;
  std::optional<std::string> entry_point;
};

struct OAuthLoginOptions {
  std::chrono::milliseconds callback_timeout = kCallbackTimeout;
};

// The whole sign-in: overrides saved first (then the client credentials resolved as
// every refresh resolves them), the browser opened through the opener, the redirect
// awaited, the code exchanged, the refresh token stored and checked by reading it
// back, the profile stored, the access token cached; vrn_auth_started and
// vrn_auth_result sent when analytics had an epoch at the start. Blocks until the
// browser answers or the wait ends: run it off the main thread.
Result<AuthStatus> google_oauth_login(const AppHandle& ctx, GoogleTasksState& state, const OAuthLoginArgs& args,
                                      const OAuthLoginOptions& options = {});

}  // namespace vornu::google_tasks
