/*
 * Turns the account, client-credential and proxy commands into calls on the credential and status
 * helpers, answering with JSON or the first error text. Commands that change the sign-in or the
 * client data end by reading the status afresh, so the answer shows what is stored now. Sign-out
 * and forgetting an invalid sign-in share one path. Saving a proxy setting also empties the shared
 * token cache.
 */
#include "google_tasks/account_commands.h"

#include "common/text.h"
#include "google_tasks/auth_status.h"
#include "google_tasks/client_credentials.h"
#include "google_tasks/credential_entries.h"

namespace vornu::google_tasks {
namespace {

Result<json::OrderedJson> respond_auth_status(Result<AuthStatus> status) {
  if (!status) return fail(std::move(status.error()));
  return auth_status_json(*status);
}

// A failed deletion is returned as the error and no status is read, even though part of the
// sign-in may already be gone.
Result<json::OrderedJson> forget_then_status(const AppHandle& ctx, GoogleTasksState& state) {
  if (auto forgotten = forget_stored_credentials(ctx, state); !forgotten) return fail(std::move(forgotten.error()));
  return respond_auth_status(google_auth_status(ctx));
}

}  // namespace

Result<json::OrderedJson> google_auth_status_command(const AppHandle& ctx) {
  return respond_auth_status(google_auth_status(ctx));
}

Result<json::OrderedJson> google_sign_out(const AppHandle& ctx, GoogleTasksState& state) {
  return forget_then_status(ctx, state);
}

Result<json::OrderedJson> google_forget_invalid_auth(const AppHandle& ctx, GoogleTasksState& state) {
  return forget_then_status(ctx, state);
}

Result<json::OrderedJson> google_save_client_id(const AppHandle& ctx, const std::string& client_id) {
  if (auto saved = save_client_id(ctx, client_id); !saved) return fail(std::move(saved.error()));
  return respond_auth_status(google_auth_status(ctx));
}

Result<json::OrderedJson> google_save_client_credentials(const AppHandle& ctx, const std::string& client_id,
                                                          const std::string& client_secret) {
  // The id is stored before the secret, so when the secret is refused the new id stays stored and
  // the caller gets the secret's error.
  if (auto saved = save_client_id(ctx, client_id); !saved) return fail(std::move(saved.error()));
  if (auto saved = save_client_secret(ctx, client_secret); !saved) return fail(std::move(saved.error()));
  return respond_auth_status(google_auth_status(ctx));
}

Result<json::OrderedJson> google_proxy_config(const AppHandle& ctx) { return proxy_config_json(load_proxy_config(ctx)); }

Result<json::OrderedJson> google_save_proxy_config(const AppHandle& ctx, GoogleTasksState& state,
                                                   const GoogleProxyConfig& config) {
  const std::string mode(text::trim(config.mode));
  const std::string url(text::trim(config.url));
  GoogleProxyConfig next;
  // The given url is neither checked nor kept for these two modes: " system " with any url is
  // stored as "system" with the default url.
  if (mode == "none" || mode == "system") {
    next.mode = mode;
  } else if (mode == "custom") {
    auto normalised = validate_proxy_url(url);
    if (!normalised) return fail(std::move(normalised.error()));
    next.mode = "custom";
    next.url = std::move(*normalised);
  } else {
    return fail(std::string(kProxyModeText));
  }
  auto entry = open_credential_entry(ctx, kProxyConfigEntry);
  if (!entry) return fail(std::move(entry.error()));
  // One plain write: no read-back and no credential lock for this entry.
  if (auto written = entry->raw_write(write_mode_url_json(next)); !written) return fail(std::move(written.error()));
  // Runs only after the write succeeded; an error here is reported although the new setting is
  // already stored.
  if (auto cleared = clear_access_token(state); !cleared) return fail(std::move(cleared.error()));
  return proxy_config_json(next);
}

}  // namespace vornu::google_tasks
