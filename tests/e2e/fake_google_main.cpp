// vornu_fake_google: the stand-in Google server as a process of its own, for the
// browser end-to-end tests. It seeds a realistic account (seed_account.cpp),
// consents to every sign-in at once, answers GET /__log with the requests it has
// received, refuses one list's writes after POST /__refuse?list=ID, deletes a list
// after POST /__delete-list?list=ID (as another device would), prints {"port":N} on
// its first line and serves until SIGTERM or SIGINT. `--long-list N` adds a list of
// N tasks (seed_long_list).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "fakes/fake_google_calendar_api.h"
#include "fakes/fake_google_oauth.h"
#include "fakes/fake_google_server.h"
#include "fakes/fake_google_routes_support.h"
#include "fakes/fake_google_tasks_api.h"
#include "seed_account.h"
#include "stop_signals.h"

int main(int argc, char** argv) {
  using namespace vornu::testing;
  const StopSignals stop;

  FakeGoogleServer server;
  FakeTasksApi tasks(server);
  FakeGoogleOAuth oauth(server);
  FakeCalendarApi calendar(server);
  // The refresh token that the sign-in hands out stays good for later refreshes.
  server.add_valid_refresh_token("refresh-from-sign-in");
  // The tests read and seed Google's side with tokens of their own.
  for (const char* token : {"e2e-reader", "e2e-seed"}) server.accept_access_token(token, std::chrono::hours(24));

  seed_account(tasks, calendar, local_today());
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--long-list") == 0) seed_long_list(tasks, std::atoi(argv[i + 1]), local_today());
  }
  // What the stand-in received, for tests that check which calls reached Google.
  server.route("GET", "/__log", [&server](const FakeGoogleServer::Call& call) {
    nlohmann::ordered_json log = nlohmann::ordered_json::array();
    for (const auto& r : server.requests()) {
      if (r.path == "/__log") continue;
      log.push_back({{"method", r.method}, {"path", r.path}, {"query", r.query}, {"body", r.body}});
    }
    call.res.set_content(log.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace), "application/json");
  });

  // Google refuses every change to one list from now on, as for a list shared read-only:
  // POST /__refuse?list=ID answers its writes with 403 PERMISSION_DENIED.
  server.route("POST", "/__refuse", [&tasks](const FakeGoogleServer::Call& call) {
    const std::string prefix = "/tasks/v1/lists/" + call.req.get_param_value("list") + "/";
    tasks.failures().add([prefix](const httplib::Request& r) { return r.method != "GET" && r.path.rfind(prefix, 0) == 0; },
                         403, google_error_body(403, "The caller does not have permission"), 100000);
    call.res.set_content("{}", "application/json");
  });

  // Another device deletes a list: POST /__delete-list?list=ID.
  server.route("POST", "/__delete-list", [&tasks](const FakeGoogleServer::Call& call) {
    tasks.delete_list(call.req.get_param_value("list"));
    call.res.set_content("{}", "application/json");
  });

  std::printf("{\"port\":%d}\n", server.port());
  std::fflush(stdout);
  stop.wait();
  return 0;
}
