#pragma once
// The OAuth client id and secret: environment, then the saved entry, then the
// build-time default (from the AppHandle). Every value handed out is trimmed.
// The secret never appears in a log, an error text or an answer to the front end.
#include <string>
#include <string_view>

#include "common/result.h"

namespace vornu {
struct AppHandle;
}

namespace vornu::google_tasks {

inline constexpr std::string_view kClientIdEnv = "GOOGLE_TASKS_CLIENT_ID";
inline constexpr std::string_view kClientSecretEnv = "GOOGLE_TASKS_CLIENT_SECRET";
// Every Google OAuth client id ends with this (27 characters).
inline constexpr std::string_view kClientIdSuffix = ".apps.googleusercontent.com";

inline constexpr std::string_view kNoClientIdText = "请先配置 Google OAuth Client ID";
inline constexpr std::string_view kNoClientSecretText = "请先配置 Google OAuth Client Secret";
inline constexpr std::string_view kBlankClientIdText = "Client ID 不能为空";
inline constexpr std::string_view kBlankClientSecretText = "Client Secret 不能为空";
inline constexpr std::string_view kBadClientIdText =
    "Client ID 格式看起来不正确，请确认复制的是 Desktop App Client ID";

Result<std::string> resolve_client_id(const AppHandle& ctx);
Result<std::string> resolve_client_secret(const AppHandle& ctx);
Status save_client_id(const AppHandle& ctx, std::string_view text);
Status save_client_secret(const AppHandle& ctx, std::string_view text);

}  // namespace vornu::google_tasks
