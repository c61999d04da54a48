#pragma once
// The account status record and the sign-out.
#include <optional>
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "google_tasks/credential_entries.h"
#include "google_tasks/token_cache.h"

namespace vornu {
struct AppHandle;
}

namespace vornu::google_tasks {

struct AuthStatus {
  bool configured = false;
  bool signed_in = false;
  std::optional<std::string> user_hint;
  std::optional<std::string> user_name;
  std::optional<std::string> user_email;
  std::optional<std::string> user_picture;
};

// {"configured","signed_in","user_hint","user_name","user_email","user_picture"}, nulls written.
json::OrderedJson auth_status_json(const AuthStatus& status);
// The status fields filled from a profile (both hint and email from its email).
AuthStatus auth_status_from(bool configured, bool signed_in, const std::optional<StoredUserProfile>& profile);

// Built from stored data only; fails only on the legacy path or the refresh-token load.
Result<AuthStatus> google_auth_status(const AppHandle& ctx);

// Empties the token cache, then under the credential lock deletes the legacy file
// (unread), the refresh-token and the profile entries; the first failure in that
// order is the result, after all three were attempted.
Status forget_stored_credentials(const AppHandle& ctx, GoogleTasksState& state);

}  // namespace vornu::google_tasks
