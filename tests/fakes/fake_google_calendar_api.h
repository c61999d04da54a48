#pragma once
// Google Calendar on the stand-in server: the calendar list (with hidden, selected,
// primary), each calendar's events with paging, and one event's GET, PUT and DELETE.
// The server's request log keeps method, raw target and body bytes.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_google_routes_support.h"
#include "fakes/fake_google_server.h"

namespace vornu::testing {

class FakeCalendarApi {
 public:
  explicit FakeCalendarApi(FakeGoogleServer& server);
  // Stops the server: its routes read this object.
  ~FakeCalendarApi();
  FakeCalendarApi(const FakeCalendarApi&) = delete;
  FakeCalendarApi& operator=(const FakeCalendarApi&) = delete;

  // A calendar-list entry (an object with at least "id"), appended in list order.
  void add_calendar(nlohmann::ordered_json entry);
  // An event (an object with at least "id") of a calendar, appended in Google's order.
  void add_event(const std::string& calendar_id, nlohmann::ordered_json event);
  // The stored event, or null.
  nlohmann::ordered_json event(const std::string& calendar_id, const std::string& event_id) const;
  // Replaces the body a successful PUT answers with (default: the stored event).
  void set_put_reply(std::optional<std::string> body);
  void set_page_size(std::size_t size);

  FailureScript& failures() { return failures_; }

 private:
  void install();
  FakeGoogleServer& server_;
  std::vector<nlohmann::ordered_json> calendars_;
  std::map<std::string, std::vector<nlohmann::ordered_json>> events_;
  std::optional<std::string> put_reply_;
  std::size_t page_size_ = 1000;
  FailureScript failures_;
};

}  // namespace vornu::testing
