#pragma once
// The credential-store entries of service "Pelmarinth": the entry handle, the
// verified write, and the locked loads and stores of the refresh token and the user
// profile (each runs the legacy-file migration first; the lock is the handle's).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace vornu {
struct AppHandle;
class CredentialStore;
}  // namespace vornu

namespace vornu::google_tasks {

inline constexpr std::string_view kCredentialService = "Pelmarinth";
inline constexpr std::string_view kRefreshTokenEntry = "google_tasks_refresh_token";
inline constexpr std::string_view kUserProfileEntry = "google_tasks_user_profile";
inline constexpr std::string_view kClientIdEntry = "google_tasks_client_id";
inline constexpr std::string_view kClientSecretEntry = "google_tasks_client_secret";
inline constexpr std::string_view kProxyConfigEntry = "google_tasks_proxy_config";

inline constexpr std::string_view kCredentialStoreText =
    "无法访问系统安全凭据存储；未使用明文文件保存凭据，请稍后重试。";
inline constexpr std::string_view kVerificationText = "Windows 凭据保存校验失败；未使用明文文件保存凭据。";
inline constexpr std::string_view kMissingRefreshTokenText = "未找到已保存的 Google refresh token，请重新登录。";

// The signed-in account's profile; stored as {"name":…,"email":…,"picture":…}.
struct StoredUserProfile {
  std::optional<std::string> name;
  std::optional<std::string> email;
  std::optional<std::string> picture;
  bool operator==(const StoredUserProfile&) const = default;
};

// Compact JSON, keys name, email, picture, absent fields as null.
std::string encode_stored_user_profile(const StoredUserProfile& profile);
// An object (keys in any order, others ignored, null = absent) or an array of three.
Result<StoredUserProfile> decode_stored_user_profile(std::string_view text);

// The handle of one entry; owned by the operation that opened it.
class CredentialEntry {
 public:
  CredentialEntry(CredentialStore& store, std::string user) : store_(&store), user_(std::move(user)) {}
  CredentialStore& store() const { return *store_; }
  const std::string& user() const { return user_; }
  // Straight through to the store: the store's own texts on failure.
  Result<std::optional<std::string>> raw_read() const;
  Status raw_write(const std::string& text) const;
  Status raw_remove() const;

 private:
  CredentialStore* store_;
  std::string user_;
};

// Entry level; callers hold the credential lock where their rules say so.
Result<CredentialEntry> open_credential_entry(const AppHandle& ctx, std::string_view user);
Result<std::optional<std::string>> read_credential_entry(const CredentialEntry& entry);  // store failure → kCredentialStoreText
Status write_credential_entry(const CredentialEntry& entry, const std::string& text);
Status delete_credential_entry(const CredentialEntry& entry);  // missing counts as deleted
// Write, read back, compare bytes; kVerificationText when absent or different.
Status save_credentials_verified(const CredentialEntry& entry, const std::string& text);

// Locked loads and stores (each takes the handle's credential_store lock).
// The stored refresh token (untrimmed), std::nullopt when absent or blank.
Result<std::optional<std::string>> load_stored_credentials(const AppHandle& ctx, const std::filesystem::path& legacy_path);
// The refresh token, or kMissingRefreshTokenText, or a store/migration text.
Result<std::string> load_refresh_token(const AppHandle& ctx);
// The stored profile; every failure gives std::nullopt.
std::optional<StoredUserProfile> load_stored_auth(const AppHandle& ctx);
Status store_refresh_token(const AppHandle& ctx, const std::string& token);
Status store_user_profile(const AppHandle& ctx, const StoredUserProfile& profile);

}  // namespace vornu::google_tasks
