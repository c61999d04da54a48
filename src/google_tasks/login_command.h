#pragma once
// Body of google_oauth_login: decoded arguments in, the account status out. It
// blocks for as long as the user spends in the browser (at most the callback
// time-out), so the dispatcher runs it off the main thread.
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "google_tasks/oauth_login.h"

namespace vornu::google_tasks {

// The AuthStatus object, or the sign-in's error text.
Result<json::OrderedJson> google_oauth_login_command(const AppHandle& ctx, GoogleTasksState& state,
                                                     const OAuthLoginArgs& args);

}  // namespace vornu::google_tasks
