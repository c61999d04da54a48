#pragma once
// The signed-in account's profile, from the user-information endpoint and the
// claims of the ID token, merged field by field.
#include <optional>
#include <string>
#include <string_view>

#include "common/google_failure.h"
#include "common/result.h"
#include "google_tasks/credential_entries.h"
#include "google_tasks/http_client.h"

namespace vornu {
struct AppHandle;
}

namespace vornu::google_tasks {

struct GoogleUserInfo {
  std::optional<std::string> name;
  std::optional<std::string> email;
  std::optional<std::string> picture;
};

using GoogleIdTokenClaims = GoogleUserInfo;

// An object with optional text members name, email, picture (null = absent, others
// ignored); the reader's message otherwise.
Result<GoogleUserInfo> decode_user_info(std::string_view text);

// GET the user-information endpoint with the bearer token. Label "读取 Google 账户信息失败".
GoogleResult<GoogleUserInfo> fetch_google_user_info(const AppHandle& ctx, HttpClient& client,
                                              const std::string& access_token);

// The claims in the token's payload (its second "."-separated part, strict
// base64url without "="); nothing when it does not decode or holds none of the three.
std::optional<GoogleIdTokenClaims> decode_profile_claims(std::string_view id_token);

// The user info's fields, each falling back to the claim; without user info (the
// request failed, its text dropped) the claims alone; nothing without either.
std::optional<StoredUserProfile> build_user_profile(const AppHandle& ctx, HttpClient& client,
                                                    const std::string& access_token,
                                                    const std::optional<std::string>& id_token);

}  // namespace vornu::google_tasks
