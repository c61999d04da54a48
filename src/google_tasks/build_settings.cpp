/*
 * Packs the client id and secret macros set at build time into one OAuthClientDefaults.
 */
#include "google_tasks/build_settings.h"

#include "google_tasks/google_build_settings.h"

namespace vornu::google_tasks {

OAuthClientDefaults built_in_oauth_client_defaults() {
  return OAuthClientDefaults{VORNU_DEFAULT_GOOGLE_CLIENT_ID, VORNU_DEFAULT_GOOGLE_CLIENT_SECRET};
}

}  // namespace vornu::google_tasks
