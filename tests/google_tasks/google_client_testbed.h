#pragma once
// The account testbed joined to the stand-in Google: Tasks, Calendar and the
// sign-in routes installed, a stored refresh token the stand-in accepts, no proxy.
#include <memory>

#include "fakes/fake_google_calendar_api.h"
#include "fakes/fake_google_oauth.h"
#include "fakes/fake_google_server.h"
#include "fakes/fake_google_tasks_api.h"
#include "google_tasks/token_cache.h"
#include "account_testbed.h"

namespace vornu::google_tasks {

inline constexpr const char* kStoredRefreshToken = "stored-refresh-token";

class GoogleClientTestbed : public AccountTestbed {
 public:
  GoogleClientTestbed() {
    ctx.endpoints.google = google.endpoints();
    put(kProxyConfigEntry, R"({"mode":"none","url":""})");
    put(kRefreshTokenEntry, kStoredRefreshToken);
    google.add_valid_refresh_token(kStoredRefreshToken);
  }
  // The port keeps its last pass's connections warm: they close before the stand-in
  // stops, which would otherwise wait for them.
  ~GoogleClientTestbed() { ctx.google.reset(); }

  // Requests to paths that begin with `prefix`, oldest first.
  std::vector<testing::RecordedRequest> requests_under(const std::string& prefix) const {
    std::vector<testing::RecordedRequest> out;
    for (auto& request : google.requests()) {
      if (request.path.rfind(prefix, 0) == 0) out.push_back(request);
    }
    return out;
  }

  testing::FakeGoogleServer google;
  testing::FakeTasksApi tasks{google};
  testing::FakeCalendarApi calendar{google};
  testing::FakeGoogleOAuth oauth{google};
  GoogleTasksState state;
};

}  // namespace vornu::google_tasks
