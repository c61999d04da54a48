// The stand-in Google's routes read the objects that installed them: those objects
// stop the server before they go, so no worker thread runs a route over freed state.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "fakes/fake_google_calendar_api.h"
#include "fakes/fake_google_oauth.h"
#include "fakes/fake_google_server.h"
#include "fakes/fake_google_tasks_api.h"

namespace vornu::testing {
namespace {

using namespace std::chrono_literals;

struct LifetimeCase {
  const char* name;
  std::function<std::shared_ptr<void>(FakeGoogleServer&)> install;  // the routes' owner
  const char* path;
};

TEST(StandInLifetime, ARoutesOwnerWaitsForItsRequestUnderWay) {
  const LifetimeCase cases[] = {
      {"tasks",
       [](FakeGoogleServer& google) {
         auto api = std::make_shared<FakeTasksApi>(google);
         api->add_list("l1", "Inbox");
         return std::shared_ptr<void>(api);
       },
       "/tasks/v1/users/@me/lists"},
      {"calendar", [](FakeGoogleServer& google) { return std::shared_ptr<void>(std::make_shared<FakeCalendarApi>(google)); },
       "/calendar/v3/users/me/calendarList"},
      {"user info", [](FakeGoogleServer& google) { return std::shared_ptr<void>(std::make_shared<FakeGoogleOAuth>(google)); },
       "/v1/userinfo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGoogleServer google;
    auto owner = c.install(google);
    google.accept_access_token("token");
    std::atomic<bool> entered{false}, handled{false};
    // The request is held just before its route runs, while the owner is dropped.
    google.set_request_hook([&](const httplib::Request&, bool before) {
      if (!before) {
        handled = true;
        return;
      }
      entered = true;
      std::this_thread::sleep_for(300ms);
    });
    std::thread client([&] {
      httplib::Client http("127.0.0.1", google.port());
      http.set_read_timeout(10, 0);
      (void)http.Get(c.path, {{"Authorization", "Bearer token"}});
    });
    while (!entered) std::this_thread::sleep_for(1ms);
    owner.reset();
    EXPECT_TRUE(handled) << "the owner went while its route had still to run";
    client.join();
    google.set_request_hook(nullptr);
  }
}

}  // namespace
}  // namespace vornu::testing
