/*
 * Signs a user in to Google with the authorization code flow and PKCE. The public entry wraps the
 * actual sign-in with two analytics events and returns its outcome untouched. The sign-in resolves
 * the client values, opens the browser on an authorization URL, waits on a loopback listener for
 * the code and exchanges it for tokens. It then keeps the refresh token, the profile and finally
 * the access token, so a failure late in the sequence can leave the earlier items stored.
 */
#include "google_tasks/oauth_login.h"

#include <sodium.h>

#include "common/app_handle.h"
#include "common/random_id.h"
#include "common/secret_text.h"
#include "common/text.h"
#include "google_tasks/client_credentials.h"
#include "google_tasks/credential_entries.h"
#include "google_tasks/error_kind.h"
#include "google_tasks/form_encoding.h"
#include "google_tasks/google_request.h"
#include "google_tasks/handle_parts.h"
#include "google_tasks/labels.h"
#include "google_tasks/user_profile.h"
#include "platform/opener.h"
#include "sync_engine/app_settings.h"
#include "sync_engine/ports.h"

namespace vornu::google_tasks {
namespace {

std::string base64url(const unsigned char* bytes, std::size_t length) {
  // The length macro counts the terminating NUL: a 32-byte digest needs 43 characters plus one.
  // The resize below drops that NUL, which must not reach the URL.
  std::string out(sodium_base64_ENCODED_LEN(length, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, length, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// Yields a trimmed copy, so " abc " becomes "abc", while absent or all-blank text yields nothing.
std::optional<std::string> non_blank(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = text::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// An override is saved first; the value used is then the one every refresh resolves,
// so that the environment's value, when set, signs in and refreshes alike.
Result<std::string> client_value(const AppHandle& ctx, const std::optional<std::string>& override_text,
                                 Status (*save)(const AppHandle&, std::string_view),
                                 Result<std::string> (*resolve)(const AppHandle&)) {
  // A blank override is treated as absent: nothing is saved and the stored or environment value is
  // resolved as it stands.
  if (auto text = non_blank(override_text)) {
    if (auto saved = save(ctx, *text); !saved) return fail(std::move(saved.error()));
  }
  return resolve(ctx);
}

std::chrono::steady_clock::time_point monotonic_now(const AppHandle& ctx) {
  return ctx.clock ? ctx.clock->monotonic() : std::chrono::steady_clock::now();
}

Result<AuthStatus> sign_in(const AppHandle& ctx, GoogleTasksState& state, const OAuthLoginArgs& args,
                           const OAuthLoginOptions& options) {
  auto client_id = client_value(ctx, args.client_id_override, &save_client_id, &resolve_client_id);
  if (!client_id) return fail(std::move(client_id.error()));
  auto client_secret = client_value(ctx, args.client_secret_override, &save_client_secret, &resolve_client_secret);
  if (!client_secret) return fail(std::move(client_secret.error()));

  const PkcePair pkce = make_pkce_pair();
  // Random for each attempt; the redirect must bring it back unchanged, which ties the callback to
  // this sign-in.
  const std::string oauth_state = random_alphanumeric(32);
  // Bound before the URL is built, since the redirect address contains the chosen port, and before
  // the browser opens, so that the redirect finds a listener.
  auto listener = CallbackListener::bind();
  if (!listener) return fail(std::move(listener.error()));
  const std::string redirect_uri = loopback_redirect_uri(listener->port());
  const std::string url = authorization_url(ctx, *client_id, redirect_uri, pkce.challenge, oauth_state);

  if (!ctx.opener) return fail(std::string("无法打开系统浏览器"));
  if (auto opened = ctx.opener->open_url(url); !opened) return fail(std::move(opened.error()));

  CallbackWait wait;
  wait.expected_state = oauth_state;
  wait.language = sync_engine::load_ui_language(ctx).value_or("en");
  wait.timeout = options.callback_timeout;
  wait.exit_waits = ctx.sign_in_waits;
  // Blocks until the redirect, the deadline or an application exit. The listener is handed over
  // and is closed when this returns.
  auto code = await_oauth_callback(std::move(*listener), wait);
  if (!code) return fail(std::move(code.error()));
  // A refused exchange's answer may quote either back.
  remember_secret(pkce.verifier);
  remember_secret(*code);

  // Built only after the wait, so without pass connections it follows the proxy setting as it
  // stands now, not as it was when the browser opened.
  auto client = build_http_client(ctx);
  if (!client) return fail(std::move(client.error()));
  auto tokens =
      exchange_authorization_code(ctx, **client, *client_id, *client_secret, redirect_uri, *code, pkce.verifier);
  if (!tokens) return fail(std::move(tokens.error()));

  // An answer without a refresh token leaves the previously stored one in place, and the check
  // below then decides whether that one is usable.
  if (tokens->refresh_token) {
    if (auto stored = store_refresh_token(ctx, *tokens->refresh_token); !stored) return fail(std::move(stored.error()));
  }
  // Without a usable refresh token every later call would fail an hour from now;
  // say so now, before the profile or the token is kept.
  if (auto kept = load_refresh_token(ctx); !kept) return fail(std::move(kept.error()));

  std::optional<StoredUserProfile> profile = build_user_profile(ctx, **client, tokens->access_token, tokens->id_token);
  // The profile is only for display here, so failing to store it does not fail the sign-in; the
  // status below still carries it.
  if (profile) (void)store_user_profile(ctx, *profile);

  if (auto cached = cache_access_token(state, clock_of(ctx), tokens->access_token, tokens->expires_in); !cached) {
    return fail(std::move(cached.error()));
  }
  // When no profile could be built, the one kept from an earlier sign-in is shown, if there is
  // one.
  if (!profile) profile = load_stored_auth(ctx);
  return auth_status_from(true, true, profile);
}

}  // namespace

std::string pkce_challenge(std::string_view verifier) {
  // sodium_init returns 1 when the library is already initialised, so only a negative result is a
  // failure.
  if (sodium_init() < 0) return {};
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  // The S256 form: the raw SHA-256 digest, not its hex text, in unpadded URL-safe base64.
  return base64url(digest, sizeof digest);
}

PkcePair make_pkce_pair() {
  PkcePair pair;
  // PKCE allows 43 to 128 characters, and letters and digits are within its permitted set.
  pair.verifier = random_alphanumeric(64);
  pair.challenge = pkce_challenge(pair.verifier);
  return pair;
}

std::string loopback_redirect_uri(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

std::string authorization_url(const AppHandle& ctx, const std::string& client_id, const std::string& redirect_uri,
                              const std::string& code_challenge, const std::string& state) {
  // Offline access asks Google for a refresh token, and the consent prompt makes it issue one
  // again for an account that has already granted access. The state and challenge are public
  // halves; the verifier stays here until the exchange.
  const FormPairs pairs{{"client_id", client_id},
                        {"redirect_uri", redirect_uri},
                        {"response_type", "code"},
                        {"scope", std::string(kOAuthScope)},
                        {"code_challenge", code_challenge},
                        {"code_challenge_method", "S256"},
                        {"access_type", "offline"},
                        {"prompt", "consent"},
                        {"state", state}};
  return ctx.endpoints.google.authorize_url + "?" + form_encode_pairs(pairs);
}

Result<TokenResponse> exchange_authorization_code(const AppHandle& ctx, HttpClient& client,
                                                  const std::string& client_id, const std::string& client_secret,
                                                  const std::string& redirect_uri, const std::string& code,
                                                  const std::string& code_verifier) {
  // The redirect address must equal the one in the authorization URL, and the verifier must hash
  // to the challenge sent there, or Google refuses the code.
  const FormPairs pairs{{"client_id", client_id},         {"client_secret", client_secret},
                        {"code", code},                   {"code_verifier", code_verifier},
                        {"grant_type", "authorization_code"}, {"redirect_uri", redirect_uri}};
  return text_only(
      google_token_request(client, form_post_request(ctx.endpoints.google.token_url, pairs), label::kExchangeCode));
}

// Each upper bound is exclusive: 999 falls in lt_1s, 1000 in s1_3, and exactly 30000 already in
// gt_30s.
std::string_view auth_duration_bucket(std::int64_t elapsed_ms) {
  if (elapsed_ms < 1000) return "lt_1s";
  if (elapsed_ms < 3000) return "s1_3";
  if (elapsed_ms < 10000) return "s3_10";
  if (elapsed_ms < 30000) return "s10_30";
  return "gt_30s";
}

Result<AuthStatus> google_oauth_login(const AppHandle& ctx, GoogleTasksState& state, const OAuthLoginArgs& args,
                                      const OAuthLoginOptions& options) {
  // Read once, so that both events carry the same epoch even if it changes while the browser is
  // open. A value also implies that ctx.analytics is set, which the calls below rely on.
  const std::optional<std::string> epoch = analytics_epoch(ctx);
  const auto started = monotonic_now(ctx);
  const bool from_settings = args.entry_point && *args.entry_point == "settings";
  if (epoch) {
    json::Json params = json::Json::object();
    params["entry_point"] = from_settings ? "settings" : "main_button";
    // Must be read before the sign-in, which may itself store a token.
    params["account_state"] = load_refresh_token(ctx) ? "some" : "none";
    ctx.analytics->enqueue_native_event(ctx, epoch, "vrn_auth_started", std::move(params),
                                        from_settings ? "settings" : "main");
  }

  Result<AuthStatus> outcome = sign_in(ctx, state, args, options);

  if (epoch) {
    std::string result = "success";
    std::string error_code = "none";
    if (!outcome) {
      // The kind is derived from the error text alone, so rewording a failure message can change
      // what is reported.
      error_code = std::string(classify_error_kind(outcome.error()));
      result = error_code == "cancelled" ? "cancelled" : "failure";
    } else if (!load_refresh_token(ctx)) {
      result = "failure";
      error_code = "storage";
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(monotonic_now(ctx) - started).count();
    json::Json params = json::Json::object();
    params["result"] = result;
    params["error_code"] = error_code;
    // The time includes what the user spent in the browser. A negative difference counts as 0 and
    // lands in lt_1s.
    params["duration_bucket"] = std::string(auth_duration_bucket(elapsed < 0 ? 0 : elapsed));
    ctx.analytics->enqueue_native_event(ctx, epoch, "vrn_auth_result", std::move(params), "main");
  }
  return outcome;
}

}  // namespace vornu::google_tasks
