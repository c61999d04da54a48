#pragma once
// The Google client's build-time settings, for the start-up code that fills the
// AppHandle (tests pass their own values instead).
#include "common/app_handle.h"

namespace vornu::google_tasks {

// The built-in OAuth client id and secret (empty unless the build sets them).
OAuthClientDefaults built_in_oauth_client_defaults();

}  // namespace vornu::google_tasks
