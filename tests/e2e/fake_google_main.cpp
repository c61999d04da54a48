// vornu_fake_google: the stand-in Google server as a process of its own, for the
// browser end-to-end tests. It seeds two task lists, consents to every sign-in at
// once, prints {"port":N} on its first line and serves until SIGTERM or SIGINT.
#include <csignal>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "fakes/fake_google_calendar_api.h"
#include "fakes/fake_google_oauth.h"
#include "fakes/fake_google_server.h"
#include "fakes/fake_google_tasks_api.h"

int main() {
  using namespace vornu::testing;
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  // Blocked before the server's threads start, so that only sigwait sees them.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  FakeGoogleServer server;
  FakeTasksApi tasks(server);
  FakeGoogleOAuth oauth(server);
  FakeCalendarApi calendar(server);
  // The refresh token that the sign-in hands out stays good for later refreshes.
  server.add_valid_refresh_token("refresh-from-sign-in");

  tasks.add_list("e2e-inbox", "Inbox");
  tasks.add_list("e2e-home", "Home");
  tasks.add_task("e2e-home", nlohmann::ordered_json{{"kind", "tasks#task"},
                                                    {"id", "e2e-home-1"},
                                                    {"title", "Water the plants"},
                                                    {"status", "needsAction"},
                                                    {"position", "00000000000000000000"}});
  calendar.add_calendar(nlohmann::ordered_json{{"id", "primary"}, {"summary", "Test User"}, {"primary", true}});

  std::printf("{\"port\":%d}\n", server.port());
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stop, &signal);
  return 0;
}
