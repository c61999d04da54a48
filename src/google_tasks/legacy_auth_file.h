#pragma once
// The legacy sign-in file google_auth_state.json: moved into the credential store
// by every load and store of the refresh token or profile, under the credential lock.
#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace vornu {
struct AppHandle;
}

namespace vornu::google_tasks {

class CredentialEntry;

inline constexpr std::string_view kLegacyAuthFileName = "google_auth_state.json";
inline constexpr std::string_view kLegacyUnreadableText = "无法读取旧版登录文件，请检查文件权限后重试。";
inline constexpr std::string_view kLegacyCorruptText = "旧版登录文件损坏，请退出账号并重新登录。";
inline constexpr std::string_view kLegacyProfileText = "无法迁移旧版账号资料。";
inline constexpr std::string_view kLegacyDeleteText = "无法删除旧版登录文件，请检查文件权限后重试。";

// The file in the application data folder, or the path resolver's own text.
Result<std::filesystem::path> legacy_auth_file_path(const AppHandle& ctx);

// Moves the file's values where the store holds none, then deletes the file.
// No file: success, nothing touched. Caller holds the handle's credential_store lock.
Status migrate_legacy_auth_file(const std::filesystem::path& path, const CredentialEntry& refresh_token_entry,
                                const CredentialEntry& profile_entry);

// A missing file counts as deleted.
Status delete_legacy_auth_file(const std::filesystem::path& path);

}  // namespace vornu::google_tasks
