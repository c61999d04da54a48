#pragma once
// Bodies of the account, client-credential and proxy commands. Each takes its
// decoded arguments and answers with one JSON value or one error text; the
// dispatcher decodes the arguments and refuses ones that do not decode.
#include "common/json.h"
#include "common/result.h"
#include "google_tasks/proxy_config.h"
#include "google_tasks/token_cache.h"

namespace vornu {
struct AppHandle;
}

namespace vornu::google_tasks {

Result<json::OrderedJson> google_auth_status_command(const AppHandle& ctx);
Result<json::OrderedJson> google_sign_out(const AppHandle& ctx, GoogleTasksState& state);
Result<json::OrderedJson> google_forget_invalid_auth(const AppHandle& ctx, GoogleTasksState& state);
Result<json::OrderedJson> google_save_client_id(const AppHandle& ctx, const std::string& client_id);
Result<json::OrderedJson> google_save_client_credentials(const AppHandle& ctx, const std::string& client_id,
                                                          const std::string& client_secret);
Result<json::OrderedJson> google_proxy_config(const AppHandle& ctx);
// `config` is the argument object; `mode` and `url` must be strings (the
// dispatcher's argument error otherwise, via decode_proxy_config's message).
Result<json::OrderedJson> google_save_proxy_config(const AppHandle& ctx, GoogleTasksState& state,
                                                   const GoogleProxyConfig& config);

}  // namespace vornu::google_tasks
