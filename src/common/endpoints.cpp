/*
 * Builds a fresh endpoint set on each call, so changing one copy affects no other.
 */
#include "common/endpoints.h"

#ifndef VORNU_PRODUCT_SERVER_ORIGIN
// A build that defines its own origin must include the quotes, since the value initialises a
// string.
#define VORNU_PRODUCT_SERVER_ORIGIN "https://vornu.app"
#endif

namespace vornu {

Endpoints default_endpoints() {
  Endpoints e;
  e.google.authorize_url = "https://accounts.google.com/o/oauth2/v2/auth";
  e.google.token_url = "https://oauth2.googleapis.com/token";
  e.google.userinfo_url = "https://openidconnect.googleapis.com/v1/userinfo";
  e.google.tasks_base = "https://tasks.googleapis.com/tasks/v1";
  e.google.calendar_base = "https://www.googleapis.com/calendar/v3";
  e.product_origin = VORNU_PRODUCT_SERVER_ORIGIN;
  // The unset ca_file, connect_to and product_timeout stay empty.
  return e;
}

}  // namespace vornu
