/*
 * Runs the sign-in with its default options and turns the resulting status into JSON, passing an
 * error text through unchanged.
 */
#include "google_tasks/login_command.h"

namespace vornu::google_tasks {

Result<json::OrderedJson> google_oauth_login_command(const AppHandle& ctx, GoogleTasksState& state,
                                                     const OAuthLoginArgs& args) {
  auto status = google_oauth_login(ctx, state, args);
  if (!status) return fail(std::move(status.error()));
  return auth_status_json(*status);
}

}  // namespace vornu::google_tasks
