#include "google_tasks/access_token.h"

#include "common/app_handle.h"
#include "common/clock.h"
#include "common/text.h"
#include "google_tasks/auth_status.h"
#include "google_tasks/client_credentials.h"
#include "google_tasks/credential_entries.h"
#include "google_tasks/google_request.h"
#include "google_tasks/handle_parts.h"
#include "google_tasks/legacy_auth_file.h"

namespace vornu::google_tasks {
namespace {

// Forgets the stored sign-in after a revoked grant, but only when the stored refresh
// token is still the one that was refused: a sign-in that stored a new token while the
// refresh was on the wire must survive. Compare and delete happen in one hold of the
// credential lock; the token cache is emptied after it is released.
void forget_if_still_stored(const AppHandle& ctx, GoogleTasksState& state, const std::string& sent_token) {
  auto path = legacy_auth_file_path(ctx);
  if (!path) return;
  bool forgotten = false;
  {
    auto guard = ctx.locks->credential_store.lock();
    if (!guard) return;
    try {
      auto token_entry = open_credential_entry(ctx, kRefreshTokenEntry);
      auto profile_entry = open_credential_entry(ctx, kUserProfileEntry);
      if (!token_entry || !profile_entry) return;
      auto stored = read_credential_entry(*token_entry);
      if (!stored || !*stored || **stored != sent_token) return;
      // Each deletion is attempted whatever the others gave, as the sign-out does.
      (void)delete_legacy_auth_file(*path);
      (void)delete_credential_entry(*token_entry);
      (void)delete_credential_entry(*profile_entry);
      forgotten = true;
    } catch (...) {
      guard->break_lock();
      return;
    }
  }
  if (forgotten) (void)clear_access_token(state);
}

// A step before the request: the credential store's own text is a storage failure,
// every other (no client id, no secret, no refresh token) says nobody is signed in.
GoogleFailure credential_failure(std::string text) {
  const bool storage = text == kCredentialStoreText || text == kVerificationText;
  return {storage ? GoogleFailureKind::kStorage : GoogleFailureKind::kNotSignedIn, std::move(text)};
}

}  // namespace

bool is_revoked_grant_error(std::string_view failure_text) {
  // Full lower-casing only matters here where a non-ASCII letter lowers to an ASCII
  // one: U+212A KELVIN SIGN becomes "k". Every other non-ASCII letter lowers to
  // non-ASCII text, which cannot complete either (ASCII) piece.
  std::string lowered;
  lowered.reserve(failure_text.size());
  for (size_t pos = 0; pos < failure_text.size();) {
    const size_t start = pos;
    const char32_t cp = text::decode_at(failure_text, pos);
    if (cp == 0x212A) {
      lowered.push_back('k');
    } else if (cp < 0x80) {
      lowered.push_back(static_cast<char>((cp >= 'A' && cp <= 'Z') ? cp + 32 : cp));
    } else {
      lowered.append(failure_text.substr(start, pos - start));
    }
  }
  return lowered.find("invalid_grant") != std::string::npos ||
         lowered.find("token has been expired or revoked") != std::string::npos;
}

namespace {

// The refresh at the token endpoint with the stored refresh token. The generation is
// the flight's, read with the cache before the refresh token is loaded.
GoogleResult<TokenResponse> refresh_at_token_endpoint(const AppHandle& ctx, GoogleTasksState& state,
                                                      HttpLimits limits) {
  auto client_id = resolve_client_id(ctx);
  if (!client_id) return fail(credential_failure(std::move(client_id.error())));
  auto client_secret = resolve_client_secret(ctx);
  if (!client_secret) return fail(credential_failure(std::move(client_secret.error())));
  auto refresh_token = load_refresh_token(ctx);
  if (!refresh_token) return fail(credential_failure(std::move(refresh_token.error())));

  auto client = open_google_client(ctx, limits);
  if (!client) return fail(std::move(client.error()));
  const auto request = form_post_request(ctx.endpoints.google.token_url, {
                                                                             {"client_id", *client_id},
                                                                             {"client_secret", *client_secret},
                                                                             {"refresh_token", *refresh_token},
                                                                             {"grant_type", "refresh_token"},
                                                                         });
  auto reply = google_token_request(**client, request, label::kRefreshToken);
  if (!reply && is_revoked_grant_error(reply.error().text)) {
    forget_if_still_stored(ctx, state, *refresh_token);
    GoogleFailure revoked = std::move(reply.error());
    revoked.kind = GoogleFailureKind::kAuth;
    revoked.text = std::string(kRevokedGrantPrefix) + revoked.text;
    return fail(std::move(revoked));
  }
  return reply;
}

thread_local std::uint64_t handed_serial = 0;

// Ends the flight whatever way its leader leaves, so that no waiter waits for ever.
class FlightEnd {
 public:
  FlightEnd(GoogleTasksState& state, const Clock& clock, std::shared_ptr<RefreshFlight> flight)
      : state_(state), clock_(clock), flight_(std::move(flight)) {}
  FlightEnd(const FlightEnd&) = delete;
  FlightEnd& operator=(const FlightEnd&) = delete;
  ~FlightEnd() {
    if (flight_) finish_refresh(state_, clock_, flight_, fail(GoogleFailure(std::string(kPoisonedLockText))), {});
  }
  void finish(GoogleResult<std::string> answer, std::optional<std::uint64_t> expires_in) {
    finish_refresh(state_, clock_, flight_, std::move(answer), expires_in);
    flight_.reset();
  }

 private:
  GoogleTasksState& state_;
  const Clock& clock_;
  std::shared_ptr<RefreshFlight> flight_;
};

}  // namespace

std::uint64_t access_token_serial_on_this_thread() { return handed_serial; }

GoogleResult<std::string> get_access_token(const AppHandle& ctx, GoogleTasksState& state, HttpLimits limits) {
  const Clock& clock = clock_of(ctx);
  handed_serial = 0;
  auto claim = claim_access_token(state, clock);
  if (!claim) return fail(std::move(claim.error()));
  if (claim->token) {
    handed_serial = claim->serial;
    return std::move(*claim->token);
  }
  // Another caller's refresh of this generation is on its way: its answer is ours.
  if (claim->join) {
    auto answer = claim->join->answer.get();
    handed_serial = claim->join->serial;
    return answer;
  }

  FlightEnd end(state, clock, claim->lead);
  auto reply = refresh_at_token_endpoint(ctx, state, limits);
  if (!reply) {
    end.finish(fail(reply.error()), std::nullopt);
    return fail(std::move(reply.error()));
  }
  // The expiry is read from the clock only now that the reply is decoded. A sign-out
  // or a new sign-in since the claim leaves the cache alone: the callers still get
  // the token they asked for.
  const auto flight = claim->lead;
  end.finish(reply->access_token, reply->expires_in);
  handed_serial = flight->serial;
  return std::move(reply->access_token);
}

}  // namespace vornu::google_tasks
