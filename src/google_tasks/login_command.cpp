#include "google_tasks/login_command.h"

#include "google_tasks/google_record_fields.h"
#include "sync_engine/mutation_inputs.h"

namespace vornu::google_tasks {
namespace {

Result<std::optional<std::string>> optional_text_argument(std::string_view command, std::string_view key,
                                                          const json::Json& args) {
  if (!args.is_object()) return std::optional<std::string>();
  const auto it = args.find(std::string(key));
  if (it == args.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return fail(sync_engine::argument_error(command, key, decoding::invalid_type(*it, "a string")));
  return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

Result<OAuthLoginArgs> decode_oauth_login_args(std::string_view command, const json::Json& args) {
  OAuthLoginArgs decoded;
  VORNU_TRY_ASSIGN(decoded.client_id_override, optional_text_argument(command, "clientIdOverride", args));
  VORNU_TRY_ASSIGN(decoded.client_secret_override, optional_text_argument(command, "clientSecretOverride", args));
  VORNU_TRY_ASSIGN(decoded.entry_point, optional_text_argument(command, "entryPoint", args));
  return decoded;
}

Result<json::OrderedJson> google_oauth_login_command(const AppHandle& ctx, GoogleTasksState& state,
                                                     const OAuthLoginArgs& args) {
  auto status = google_oauth_login(ctx, state, args);
  if (!status) return fail(std::move(status.error()));
  return auth_status_json(*status);
}

}  // namespace vornu::google_tasks
