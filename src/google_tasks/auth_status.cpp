/*
 * Reports the account status from stored data and erases the stored sign-in. For the status, the
 * refresh-token load, the profile and the client credentials pass through auth_status_from, and
 * auth_status_json gives the result its JSON form. Erasing empties the shared token cache before
 * and after the deletions, which run together under the credential lock; the cache is not touched
 * while that lock is held.
 */
#include "google_tasks/auth_status.h"

#include "common/json_forms.h"
#include "common/app_handle.h"
#include "google_tasks/client_credentials.h"
#include "google_tasks/legacy_auth_file.h"

namespace vornu::google_tasks {

json::OrderedJson auth_status_json(const AuthStatus& status) {
  json::OrderedJson out = json::OrderedJson::object();
  out["configured"] = status.configured;
  out["signed_in"] = status.signed_in;
  out["user_hint"] = json::or_null(status.user_hint);
  out["user_name"] = json::or_null(status.user_name);
  out["user_email"] = json::or_null(status.user_email);
  out["user_picture"] = json::or_null(status.user_picture);
  return out;
}

AuthStatus auth_status_from(bool configured, bool signed_in, const std::optional<StoredUserProfile>& profile) {
  AuthStatus status;
  status.configured = configured;
  status.signed_in = signed_in;
  if (profile) {
    status.user_hint = profile->email;
    status.user_name = profile->name;
    status.user_email = profile->email;
    status.user_picture = profile->picture;
  }
  return status;
}

Result<AuthStatus> google_auth_status(const AppHandle& ctx) {
  auto path = legacy_auth_file_path(ctx);
  if (!path) return fail(std::move(path.error()));
  auto token = load_stored_credentials(ctx, *path);
  if (!token) return fail(std::move(token.error()));
  // A load that succeeds without finding a token means signed out; only a failed load is an error.
  const bool signed_in = token->has_value();
  const auto profile = load_stored_auth(ctx);
  // A failure to resolve either value counts as not configured and its error text is dropped; the
  // secret is not looked up when the id fails.
  const bool configured = resolve_client_id(ctx).has_value() && resolve_client_secret(ctx).has_value();
  return auth_status_from(configured, signed_in, profile);
}

Status forget_stored_credentials(const AppHandle& ctx, GoogleTasksState& state) {
  // A failure here returns before anything is deleted, so the stored sign-in is left whole.
  if (auto cleared = clear_access_token(state); !cleared) return cleared;
  auto path = legacy_auth_file_path(ctx);
  if (!path) return fail(std::move(path.error()));

  auto guard = ctx.locks->credential_store.lock();
  if (!guard) return fail(std::string(kCredentialStoreText));
  Status file_outcome;
  Status token_outcome;
  Status profile_outcome;
  try {
    auto token_entry = open_credential_entry(ctx, kRefreshTokenEntry);
    auto profile_entry = open_credential_entry(ctx, kUserProfileEntry);
    file_outcome = delete_legacy_auth_file(*path);
    // An entry that could not be opened becomes this step's outcome instead of an early return, so
    // the profile deletion below still runs.
    token_outcome = token_entry ? delete_credential_entry(*token_entry) : Status(fail(token_entry.error()));
    profile_outcome = profile_entry ? delete_credential_entry(*profile_entry) : Status(fail(profile_entry.error()));
  } catch (...) {
    guard->break_lock();
    return fail(std::string(kCredentialStoreText));
  }
  // Released before the cache is emptied again, the same order forget_if_still_stored uses.
  guard.reset();
  // Again once the refresh token is gone: a refresh that began after the first
  // emptying read the token before the deletes and must not leave its answer cached.
  if (auto cleared = clear_access_token(state); !cleared) return cleared;
  // With the file deleted and both entries failing, for example, the refresh-token error is
  // returned and the profile error is dropped.
  if (!file_outcome) return file_outcome;
  if (!token_outcome) return token_outcome;
  return profile_outcome;
}

}  // namespace vornu::google_tasks
