// The calendar listing, the event update and delete, and the calendar commands
// against the stand-in Google over HTTP.
#include <gtest/gtest.h>

#include "support/google_failure_testing.h"
#include "google_client_testbed.h"
#include "google_tasks/calendar_commands.h"
#include "google_tasks/calendar_dates.h"
#include "google_tasks/calendar_reading.h"
#include "google_tasks/calendar_update.h"
#include "recording_analytics.h"
#include "support/scoped_time_zone.h"

namespace vornu::google_tasks {
namespace {

using nlohmann::ordered_json;

// Seeds calendars and events on a local HTTP server that plays Google, runs the calendar functions
// and commands against it, and checks both their answers and the requests the server recorded. The
// fixture inherits ctx, state, calendar and the request log from its testbed and adds an analytics
// recorder. A test fills calendar first, then calls a function with ctx and state, then reads
// requests_under() or the stored event. Recorded requests pile up within one test, so the expected
// counts are running totals, while each test starts with a new fixture.
class CalendarClient : public ::testing::Test, public GoogleClientTestbed {
 protected:
  // The base class has built ctx and the member initializer has made the recorder before this body
  // runs, so the pointer handed over here is not null.
  CalendarClient() { ctx.analytics = analytics; }

  // Five calendars that differ in what decides their selection: a primary one without a selected
  // flag, a hidden one, one with selected false, one with selected true and one with nothing but
  // an id.
  void add_standard_calendars() {
    calendar.add_calendar({{"id", "primary@x"}, {"summary", "Me"}, {"backgroundColor", "#111"}, {"primary", true}});
    calendar.add_calendar({{"id", "hidden"}, {"summary", "H"}, {"hidden", true}});
    calendar.add_calendar({{"id", "off"}, {"summary", "Off"}, {"selected", false}});
    calendar.add_calendar({{"id", "team#1"}, {"summaryOverride", "Team"}, {"summary", "T"}, {"selected", true}});
    calendar.add_calendar({{"id", "plain"}});
    // The events share one day and one title, so sorting leaves them tied and the result shows the
    // order in which the calendars were read.
    for (const char* id : {"primary@x", "hidden", "off", "team#1", "plain"}) {
      calendar.add_event(id, {{"id", std::string("e-") + id}, {"summary", "Same"}, {"start", {{"date", "2024-12-05"}}}});
    }
  }

  // Reads December 2024 and joins the calendar ids of the events with commas, in result order. No
  // events give an empty string, and a failure comes back as text starting with "error: ", so one
  // string comparison covers all three outcomes.
  std::string event_calendars(const std::optional<std::vector<std::string>>& ids) {
    auto events = google_calendar_events(ctx, state, "2024-12", ids);
    if (!events) return "error: " + events.error();
    std::string out;
    for (const auto& e : *events) out += (out.empty() ? "" : ",") + e.calendar_id;
    return out;
  }

  // Picks the PUT requests out of everything sent below the calendars path and returns copies in
  // the order of the log, so back() is the latest write. The list covers the whole test so far,
  // not only the last call.
  std::vector<testing::RecordedRequest> puts() const {
    std::vector<testing::RecordedRequest> out;
    for (auto& r : requests_under("/calendar/v3/calendars/")) {
      if (r.method == "PUT") out.push_back(r);
    }
    return out;
  }

  // Shared with ctx, so a test can set the epoch that the commands read and look at the events
  // they record through the same object.
  std::shared_ptr<RecordingAnalytics> analytics = std::make_shared<RecordingAnalytics>();
};

// Shows three things at once: the listing follows page tokens to the end, the hidden calendar is
// left out, and absent flags become selected true and primary false. The summaryOverride "Team"
// wins over the summary "T", and a calendar with only an id gets the default name.
TEST_F(CalendarClient, ListsCalendarsWithoutHiddenOnes) {
  add_standard_calendars();
  calendar.set_page_size(2);
  auto entries = google_calendar_lists_command(ctx, state);
  ASSERT_TRUE(entries.has_value()) << entries.error();
  EXPECT_EQ(json::write(*entries),
            R"([{"id":"primary@x","name":"Me","color":"#111","selected":true,"primary":true},)"
            R"({"id":"off","name":"Off","color":null,"selected":false,"primary":false},)"
            R"({"id":"team#1","name":"Team","color":null,"selected":true,"primary":false},)"
            R"({"id":"plain","name":"Google Calendar","color":null,"selected":true,"primary":false}])");
  const auto reads = requests_under("/calendar/v3/users/me/calendarList");
  // Five calendars at two a page make three reads, the last one starting after four entries with
  // the token p4. The hidden calendar thus still takes up a place in the pages.
  ASSERT_EQ(reads.size(), 3u);
  // The client goes on asking for 100 entries although the server hands out two at a time, so
  // paging must follow the token and not the number of entries received.
  EXPECT_EQ(reads[0].query, "showHidden=false&minAccessRole=reader&maxResults=100");
  EXPECT_EQ(reads[2].query, "showHidden=false&minAccessRole=reader&maxResults=100&pageToken=p4");
}

// Without a list of ids, the calendars that are neither hidden nor unselected are read. A list of
// ids replaces that choice, so hidden and unselected calendars can be asked for by name.
TEST_F(CalendarClient, SelectionTable) {
  add_standard_calendars();
  // In the third case "off" is asked for twice but read once, "unknown" is ignored, and the answer
  // follows the calendar list (hidden, off, plain) instead of the order of the request.
  const std::pair<std::optional<std::vector<std::string>>, std::string> cases[] = {
      {std::nullopt, "primary@x,team#1,plain"},
      {std::vector<std::string>{}, ""},
      {std::vector<std::string>{"plain", "off", "hidden", "off", "unknown"}, "hidden,off,plain"},
      {std::vector<std::string>{"unknown"}, ""},
  };
  for (const auto& [ids, expected] : cases) EXPECT_EQ(event_calendars(ids), expected);
  // An empty list still reads the calendar list and fails with it.
  calendar.failures().add([](const httplib::Request& r) { return r.path.find("calendarList") != std::string::npos; },
                          500, "boom");
  auto failed = google_calendar_events(ctx, state, "2024-12", std::vector<std::string>{});
  ASSERT_FALSE(failed.has_value());
  // The message is put together from the operation, the HTTP status and the body as the server
  // sent it.
  EXPECT_EQ(failed.error(), "获取 Google Calendar 列表失败：HTTP 500，boom");
}

// Follows two calendars through paging, filtering and the final sort across both. Five events at
// two a page cost three reads for the first calendar, and two events cost one read for the second.
TEST_F(CalendarClient, WindowQueryPagingFilteringAndOrder) {
  // The window is the user's month (its zone cases: CalendarMonth), here at +08:00.
  const vornu::testing::ScopedTimeZone user("Asia/Shanghai");
  // The "@" and "#" in this id must be percent-encoded in the path. A bare "#" would begin a URL
  // fragment and cut off the rest of the address.
  calendar.add_calendar({{"id", "a@b#c"}, {"summary", "A"}, {"backgroundColor", "#a"}});
  calendar.add_calendar({{"id", "second"}});
  calendar.set_page_size(2);
  calendar.add_event("a@b#c", {{"id", "1"}, {"summary", "alpha"}, {"start", {{"dateTime", "2024-12-03T09:00:00+08:00"}}}});
  // Dropped for its status. The next event is spelled "Cancelled" and stays, because the
  // comparison with "cancelled" is case-sensitive.
  calendar.add_event("a@b#c", {{"id", "2"}, {"status", "cancelled"}, {"start", {{"date", "2024-12-01"}}}});
  calendar.add_event("a@b#c", {{"id", "3"}, {"status", "Cancelled"}, {"summary", "Alpha"}, {"start", {{"dateTime", "2024-12-03T09:00:00+08:00"}}}});
  // An event with no start, like the next one with an empty start object, has no place in the
  // month and is left out without failing the read.
  calendar.add_event("a@b#c", {{"id", "4"}, {"summary", "no start"}});
  calendar.add_event("a@b#c", {{"id", "5"}, {"start", ordered_json::object()}});
  // Same start and title as event 1, so only the order of the calendars can decide between the
  // two.
  calendar.add_event("second", {{"id", "6"}, {"summary", "alpha"}, {"start", {{"dateTime", "2024-12-03T09:00:00+08:00"}}}});
  calendar.add_event("second", {{"id", "7"}, {"summary", "day"}, {"start", {{"date", "2024-12-03"}}}, {"end", {{"date", "2024-12-04"}}}});
  auto events = google_calendar_events(ctx, state, "2024-12", std::nullopt);
  ASSERT_TRUE(events.has_value()) << events.error();
  std::string order;
  for (const auto& e : *events) order += e.id;
  // Event 7 comes first because its bare date is a prefix of the timed starts. "Alpha" (3)
  // precedes "alpha" by byte value, and the tie between 1 and 6 keeps the order of the calendars.
  EXPECT_EQ(order, "7316");
  // Index 1 is event 3 from the first calendar and index 3 is event 6 from the second. Colour and
  // name come from the calendar entry, so the second calendar, with only an id, gives no colour
  // and the default name.
  EXPECT_EQ((*events)[1].color, "#a");
  EXPECT_EQ((*events)[1].calendar_name, "A");
  EXPECT_EQ((*events)[3].calendar_name, "Google Calendar");
  EXPECT_EQ((*events)[3].color, std::nullopt);

  const auto reads = requests_under("/calendar/v3/calendars/");
  ASSERT_EQ(reads.size(), 4u);
  EXPECT_EQ(reads[0].path, "/calendar/v3/calendars/a%40b%23c/events");
  // December at +08:00 starts at 16:00 UTC on 30 November and ends at 16:00 UTC on 31 December.
  // The colons of both times are encoded as %3A.
  EXPECT_EQ(reads[0].query,
            "singleEvents=true&orderBy=startTime&showDeleted=false&maxResults=250&"
            "timeMin=2024-11-30T16%3A00%3A00Z&timeMax=2024-12-31T16%3A00%3A00Z");
  // A later page repeats the same window and adds the token after it, so the pages all belong to
  // one query.
  EXPECT_NE(reads[1].query.find("timeMax=2024-12-31T16%3A00%3A00Z&pageToken=p2"), std::string::npos) << reads[1].query;
  EXPECT_EQ(reads[3].path, "/calendar/v3/calendars/second/events");
}

// The result is all or nothing. The first calendar delivers a valid event, yet the undecodable one
// in the second makes the whole call fail instead of returning a partial month.
TEST_F(CalendarClient, AFailureOnTheSecondCalendarDropsEverything) {
  calendar.add_calendar({{"id", "one"}});
  calendar.add_calendar({{"id", "two"}});
  calendar.add_event("one", {{"id", "1"}, {"start", {{"date", "2024-12-01"}}}});
  calendar.add_event("two", {{"summary", "no id"}, {"start", {{"date", "2024-12-01"}}}});
  auto events = google_calendar_events(ctx, state, "2024-12", std::nullopt);
  ASSERT_FALSE(events.has_value());
  // Searching with rfind from position 0 tests for a prefix, which leaves the position that
  // follows the decoding error open.
  EXPECT_EQ(events.error().text.rfind("获取 Google Calendar 日程失败：响应解析失败：missing field `id`", 0), 0u) << events.error();
}

// Fixes the order of the checks: the token comes first, then the month, then the first calendar
// request. The same bad month therefore gives two different errors, depending on whether the user
// is signed in.
TEST_F(CalendarClient, TokenAndClientFailuresComeBeforeMonthErrors) {
  auto bad_month = google_calendar_events(ctx, state, "2024-13", std::nullopt);
  ASSERT_FALSE(bad_month.has_value());
  EXPECT_EQ(bad_month.error(), "月份必须在 01 到 12 之间");
  EXPECT_TRUE(requests_under("/calendar/").empty()) << "the month is checked before the calendar list is read";

  (void)store->remove(std::string(kCredentialService), std::string(kRefreshTokenEntry));
  // The cached access token has to go along with the refresh token, since a token still held in
  // state could let the call get past the sign-in check.
  ASSERT_TRUE(clear_access_token(state).has_value());
  auto signed_out = google_calendar_events(ctx, state, "2024-13", std::nullopt);
  ASSERT_FALSE(signed_out.has_value());
  EXPECT_EQ(signed_out.error(), kMissingRefreshTokenText);
}

// One row of the update table. Either put or error is set and the other is nullptr, and the test
// branches on put.
struct UpdateCase {
  const char* name;
  // Filled in the order calendar id, event id, title, description, date, time. An unset optional
  // leaves that part of the event alone, while an empty string is a value and is written.
  UpdateCalendarEventInput input;
  const char* stored;  // the event as Google holds it
  const char* put;     // the exact PUT body, or nullptr for a refusal
  const char* error;   // the refusal
};

// An update sends the whole event back, so these rows compare complete bodies. Members the client
// does not know, such as zExtra, must survive, and keys come out sorted at every depth, whatever
// their order in the stored event.
TEST_F(CalendarClient, UpdateTableSendsTheExactBodyOrNothing) {
  const vornu::testing::ScopedTimeZone user("Asia/Shanghai");
  const char* timed =
      R"({"id":"ev","summary":"Old","start":{"dateTime":"2024-05-03T08:00:00+08:00","timeZone":"Asia/Tokyo"},"end":{"dateTime":"2024-05-03T09:00:00+08:00","timeZone":"Asia/Tokyo"},"organizer":{"displayName":"Boss"},"zExtra":{"b":[1,{"y":1,"x":2}],"a":null}})";
  // Changing only the title leaves start and end as they were. Going all-day on 3 May writes 4 May
  // as the end and drops the time zone, and a new time of 10:00 gives an end of 10:30 even where
  // the stored event had none. The "bad time" row also carries a valid title, which must not be
  // sent on its own.
  const UpdateCase cases[] = {
      {"title only", {"cal", "ev", std::string(""), std::nullopt, std::nullopt, std::nullopt}, timed,
       R"({"end":{"dateTime":"2024-05-03T09:00:00+08:00","timeZone":"Asia/Tokyo"},"id":"ev","organizer":{"displayName":"Boss"},"start":{"dateTime":"2024-05-03T08:00:00+08:00","timeZone":"Asia/Tokyo"},"summary":"","zExtra":{"a":null,"b":[1,{"x":2,"y":1}]}})",
       nullptr},
      {"to all-day", {"cal", "ev", std::nullopt, std::string("d"), std::string("2024-05-03"), std::nullopt}, timed,
       R"({"description":"d","end":{"date":"2024-05-04"},"id":"ev","organizer":{"displayName":"Boss"},"start":{"date":"2024-05-03"},"summary":"Old","zExtra":{"a":null,"b":[1,{"x":2,"y":1}]}})",
       nullptr},
      {"new time at the user's offset", {"cal", "ev", std::nullopt, std::nullopt, std::nullopt, std::string("10:00")},
       R"({"id":"ev","start":{"dateTime":"2024-05-03T08:00:00+08:00"}})",
       R"({"end":{"dateTime":"2024-05-03T10:30:00+08:00"},"id":"ev","start":{"dateTime":"2024-05-03T10:00:00+08:00"}})",
       nullptr},
      {"bad time", {"cal", "ev", std::string("x"), std::nullopt, std::nullopt, std::string("24:00")}, timed, nullptr,
       "日程时间格式不正确，应为 HH:MM"},
      {"bad date", {"cal", "ev", std::nullopt, std::nullopt, std::string("2024-5-03"), std::string("10:00")}, timed,
       nullptr, "日程日期格式不正确，应为 YYYY-MM-DD"},
      {"month 13 all day", {"cal", "ev", std::nullopt, std::nullopt, std::string("2024-13-01"), std::nullopt}, timed,
       nullptr, "日程日期月份不正确"},
  };
  // Counts the successful rows so far, to be compared with the running total of PUT requests.
  int expected_puts = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    calendar.add_event("cal", ordered_json::parse(c.stored));
    auto updated = google_update_calendar_event(ctx, state, c.input);
    if (c.put == nullptr) {
      ASSERT_FALSE(updated.has_value());
      EXPECT_EQ(updated.error(), c.error);
    } else {
      ASSERT_TRUE(updated.has_value()) << updated.error();
      ++expected_puts;
      // Has to be an ASSERT: the checks below call back(), which is undefined on an empty list.
      ASSERT_EQ(puts().size(), static_cast<std::size_t>(expected_puts));
      EXPECT_EQ(puts().back().body, c.put);
      EXPECT_EQ(puts().back().header("Content-Type"), "application/json");
      EXPECT_EQ(puts().back().path, "/calendar/v3/calendars/cal/events/ev");
      EXPECT_EQ(puts().back().query, "");
    }
    // For a refused row the total has not moved, which shows that nothing was written.
    EXPECT_EQ(puts().size(), static_cast<std::size_t>(expected_puts));
    // Every row reuses the id "ev", so the event is removed here and the next row starts from its
    // own stored text.
    ASSERT_TRUE(google_delete_calendar_event(ctx, state, "cal", "ev").has_value());
  }
}

// A user at UTC-07:00 gives new times to events kept in three time zones and to one
// that carries only an offset. The time is the user's wall-clock time on the day the
// window shows the event (Tokyo's and Berlin's mornings are the user's 2 May): each
// write carries the user's offset, keeps the event's own zone beside it, has two-digit
// fields, and Google (the stand-in checks as Google does) takes every write.
TEST_F(CalendarClient, NewTimesAreTheUsersTimesAndKeepEachEventsZone) {
  // At -07:00 in May, 08:00 in Tokyo is 16:00 on 2 May and 08:00 in Berlin is 23:00 on 2 May,
  // while 08:00 in New York is 05:00 on 3 May. That is why the first two rows expect 2 May and the
  // third keeps 3 May.
  const vornu::testing::ScopedTimeZone user("America/Los_Angeles");
  struct ZoneCase {
    const char* id;
    const char* start;  // the stored start
    const char* time;
    const char* new_start;
    const char* new_end;
  };
  // The Berlin row also crosses midnight: 23:45 plus 30 minutes ends at 00:15 on 3 May. The time
  // "9:05" must come out as 09:05 in the written value.
  const ZoneCase cases[] = {
      {"tokyo", R"({"dateTime":"2024-05-03T08:00:00+09:00","timeZone":"Asia/Tokyo"})", "9:05",
       R"({"dateTime":"2024-05-02T09:05:00-07:00","timeZone":"Asia/Tokyo"})",
       R"({"dateTime":"2024-05-02T09:35:00-07:00","timeZone":"Asia/Tokyo"})"},
      {"berlin", R"({"dateTime":"2024-05-03T08:00:00+02:00","timeZone":"Europe/Berlin"})", "23:45",
       R"({"dateTime":"2024-05-02T23:45:00-07:00","timeZone":"Europe/Berlin"})",
       R"({"dateTime":"2024-05-03T00:15:00-07:00","timeZone":"Europe/Berlin"})"},
      {"new-york", R"({"dateTime":"2024-05-03T08:00:00-04:00","timeZone":"America/New_York"})", "07:30",
       R"({"dateTime":"2024-05-03T07:30:00-07:00","timeZone":"America/New_York"})",
       R"({"dateTime":"2024-05-03T08:00:00-07:00","timeZone":"America/New_York"})"},
      // No zone, only an offset: never a zone that neither the event nor the user has.
      {"offset-only", R"({"dateTime":"2024-05-03T08:00:00-07:00"})", "9:05",
       R"({"dateTime":"2024-05-03T09:05:00-07:00"})", R"({"dateTime":"2024-05-03T09:35:00-07:00"})"},
      {"all-day", R"({"date":"2024-05-03"})", "18:00", R"({"dateTime":"2024-05-03T18:00:00-07:00"})",
       R"({"dateTime":"2024-05-03T18:30:00-07:00"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // No end is stored, so the expected end can only come from the new start.
    ordered_json event = {{"id", c.id}, {"summary", "S"}, {"start", ordered_json::parse(c.start)}};
    calendar.add_event("cal", event);
    // The date is left unset, so the day has to be worked out from the stored start as the user
    // sees it.
    auto updated = google_update_calendar_event(ctx, state, {"cal", c.id, std::nullopt, std::nullopt, std::nullopt, std::string(c.time)});
    ASSERT_TRUE(updated.has_value()) << updated.error();
    // Read back from the server, to check what was stored and not only what the client says it
    // wrote.
    const ordered_json stored = calendar.event("cal", c.id);
    EXPECT_EQ(stored["start"].dump(), c.new_start);
    EXPECT_EQ(stored["end"].dump(), c.new_end);
    EXPECT_EQ(updated->start, stored["start"]["dateTime"].get<std::string>());
  }
}

// Dates the calendar does not have are refused before Google is asked anything.
TEST_F(CalendarClient, ImpossibleDatesAreRefusedBeforeAnyCall) {
  calendar.add_event("cal", ordered_json::parse(R"({"id":"ev","start":{"date":"2024-05-03"}})"));
  // The rows mix dates with and without a time, so both the all-day and the timed path must refuse
  // them. 2023 has no 29 February, and April ends on the 30th.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"2023-02-29", std::nullopt}, {"2024-04-31", std::string("10:00")}, {"2024-02-30", std::nullopt}};
  for (const auto& [date, time] : cases) {
    SCOPED_TRACE(date);
    auto updated = google_update_calendar_event(ctx, state, {"cal", "ev", std::nullopt, std::nullopt, std::string(date), time});
    ASSERT_FALSE(updated.has_value());
    EXPECT_EQ(updated.error(), kImpossibleDateText);
  }
  // A malformed time is refused just as early, although the event exists and no date was given.
  auto bad_time = google_update_calendar_event(ctx, state, {"cal", "ev", std::nullopt, std::nullopt, std::nullopt, std::string("25:00")});
  ASSERT_FALSE(bad_time.has_value());
  EXPECT_EQ(bad_time.error(), "日程时间格式不正确，应为 HH:MM");
  EXPECT_TRUE(requests_under("/calendar/").empty()) << "nothing read, nothing written";
  EXPECT_EQ(calendar.event("cal", "ev").dump(), R"({"id":"ev","start":{"date":"2024-05-03"}})");

  // The counterpart to the refusals: 2024 is a leap year, so 29 February is accepted and the
  // all-day end moves on to 1 March.
  ASSERT_TRUE(google_update_calendar_event(ctx, state, {"cal", "ev", std::nullopt, std::nullopt, std::string("2024-02-29"), std::nullopt})
                  .has_value());
  EXPECT_EQ(calendar.event("cal", "ev")["end"].dump(), R"({"date":"2024-03-01"})");
}

// The month the user looks at is their local month: for a user at +08:00, events in
// the first and last hours of May by their clock belong to May, whichever zone the
// event was made in, and an event early on 1 June by their clock does not.
TEST_F(CalendarClient, TheMonthIsTheUsersLocalMonth) {
  const vornu::testing::ScopedTimeZone user("Asia/Shanghai");
  calendar.add_calendar({{"id", "cal"}, {"summary", "C"}});
  const std::pair<const char*, ordered_json> events[] = {
      // 1 May 07:30 at +08:00, 30 April in UTC.
      {"first-morning", {{"dateTime", "2024-05-01T07:30:00+08:00"}, {"timeZone", "Asia/Shanghai"}}},
      // 30 April 19:00 in New York is 1 May 07:00 for the user.
      {"from-new-york", {{"dateTime", "2024-04-30T19:00:00-04:00"}, {"timeZone", "America/New_York"}}},
      // 31 May 15:00 in Berlin is 21:00 for the user.
      {"from-berlin", {{"dateTime", "2024-05-31T15:00:00+02:00"}, {"timeZone", "Europe/Berlin"}}},
      // An offset alone: 31 May 17:00 UTC is 1 June 01:00 for the user.
      {"offset-only-june", {{"dateTime", "2024-05-31T17:00:00Z"}}},
      // 30 April 15:00 UTC is 23:00 on 30 April for the user.
      {"april-evening", {{"dateTime", "2024-04-30T15:00:00Z"}}},
  };
  for (const auto& [id, start] : events) {
    // The start doubles as the end, so each event is a single instant and only its start can place
    // it inside or outside the month.
    calendar.add_event("cal", {{"id", id}, {"summary", id}, {"start", start}, {"end", start}});
  }
  auto may = google_calendar_events(ctx, state, "2024-05", std::nullopt);
  ASSERT_TRUE(may.has_value()) << may.error();
  std::vector<std::string> ids;
  for (const auto& e : *may) ids.push_back(e.id);
  // Events are sorted by the text of their start, so the New York one, written as 30 April, comes
  // before the one written as 1 May.
  EXPECT_EQ(ids, (std::vector<std::string>{"from-new-york", "first-morning", "from-berlin"}));
  const auto reads = requests_under("/calendar/v3/calendars/");
  ASSERT_FALSE(reads.empty());
  // May at +08:00 runs from 16:00 UTC on 30 April to 16:00 UTC on 31 May. The April event at 15:00
  // UTC is an hour too early, and the June one at 17:00 UTC an hour too late.
  EXPECT_NE(reads.back().query.find("timeMin=2024-04-30T16%3A00%3A00Z&timeMax=2024-05-31T16%3A00%3A00Z"), std::string::npos)
      << reads.back().query;
}

// The answer to an update is built from the server's reply to the PUT. There is no calendar entry
// at hand, so the name comes from the organizer's displayName and the colour stays null.
TEST_F(CalendarClient, UpdateAnswerNamesTheOrganizerAndNeedsAStart) {
  calendar.add_event("c@x", ordered_json::parse(
                                R"({"id":"ev","summary":"S","start":{"date":"2024-05-03"},"organizer":{"displayName":"Team"}})"));
  auto updated = google_update_calendar_event(ctx, state, {"c@x", "ev", std::string("T"), std::nullopt, std::nullopt, std::nullopt});
  ASSERT_TRUE(updated.has_value()) << updated.error();
  EXPECT_EQ(json::write(to_json(*updated)),
            R"({"id":"ev","calendar_id":"c@x","calendar_name":"Team","title":"T","description":null,"location":null,"start":"2024-05-03","end":null,"all_day":true,"color":null})");

  calendar.add_event("c3", ordered_json::parse(R"({"id":"e3","start":{"date":"2024-05-03"},"organizer":{"email":"x"}})"));
  auto unnamed = google_update_calendar_event(ctx, state, {"c3", "e3", std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  ASSERT_TRUE(unnamed.has_value()) << unnamed.error();
  // An organizer with only an email address does not supply a name, so the default is used.
  EXPECT_EQ(unnamed->calendar_name, "Google Calendar");

  calendar.add_event("c2", ordered_json::parse(R"({"id":"e2","start":{"date":"2024-05-03"},"organizer":{"email":"x"}})"));
  // Replaces only the reply to the PUT. The server still stores the change, which makes it
  // possible to fail after a write that took effect.
  calendar.set_put_reply(R"({"id":"e2","summary":"T"})");
  auto startless = google_update_calendar_event(ctx, state, {"c2", "e2", std::string("T"), std::nullopt, std::nullopt, std::nullopt});
  ASSERT_FALSE(startless.has_value());
  // The caller gets an error although the event has changed, so this error must not be taken to
  // mean that nothing was written.
  EXPECT_EQ(startless.error(), kUpdatedWithoutStartText);
  EXPECT_EQ(calendar.event("c2", "e2")["summary"], "T") << "the change is stored at Google";

  calendar.set_put_reply(std::nullopt);
  // An update reads the event before writing it, so an unknown id is reported with the read
  // message and its 404, not with a write error.
  auto missing = google_update_calendar_event(ctx, state, {"c2", "nope", std::string("T"), std::nullopt, std::nullopt, std::nullopt});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text.rfind("读取 Google Calendar 日程失败：HTTP 404，", 0), 0u);
}

// Each command call records one analytics event, whether it succeeds, is refused locally or fails
// at Google. The calls below are made in the order of the expected list.
TEST_F(CalendarClient, DeleteAnswersNullAndReportsFailures) {
  calendar.add_event("c", {{"id", "e"}, {"start", {{"date", "2024-05-03"}}}});
  // Must come before the first command, since a command that finds no epoch at its start records
  // nothing.
  analytics->set_epoch("E1");
  auto deleted = google_delete_calendar_event_command(ctx, state, "c", "e");
  ASSERT_TRUE(deleted.has_value()) << deleted.error();
  // A delete has nothing to return, so success is a JSON null, distinct from the error case.
  EXPECT_TRUE(deleted->is_null());
  auto again = google_delete_calendar_event_command(ctx, state, "c", "e");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().rfind("删除 Google Calendar 日程失败：HTTP 404，{", 0), 0u) << again.error();
  calendar.add_event("c", {{"id", "ev"}, {"start", {{"date", "2024-05-03"}}}});
  // The time "9" has no minutes and is refused by the client itself. It still counts as a failed
  // update, with the code "unknown".
  auto refused = google_update_calendar_event_command(ctx, state, {"c", "ev", std::nullopt, std::nullopt, std::nullopt, std::string("9")});
  ASSERT_FALSE(refused.has_value());
  // One update uses this failure up, which is why the identical call after it succeeds.
  calendar.failures().add([](const httplib::Request& r) { return r.method == "PUT"; }, 401, R"({"error":"x"})");
  auto unauthorized = google_update_calendar_event_command(ctx, state, {"c", "ev", std::string("t"), std::nullopt, std::nullopt, std::nullopt});
  ASSERT_FALSE(unauthorized.has_value());
  auto ok = google_update_calendar_event_command(ctx, state, {"c", "ev", std::string("t"), std::nullopt, std::nullopt, std::nullopt});
  ASSERT_TRUE(ok.has_value()) << ok.error();

  // Operation, result and error code of each call in turn. A 404 and a local refusal both become
  // "unknown", a 401 becomes "unauthorized", and success carries "none".
  const std::vector<std::tuple<std::string, std::string, std::string>> expected{
      {"delete", "success", "none"},       {"delete", "failure", "unknown"},       {"update", "failure", "unknown"},
      {"update", "failure", "unauthorized"}, {"update", "success", "none"}};
  const auto events = analytics->events();
  // An ASSERT, because the loop indexes expected by the number of recorded events.
  ASSERT_EQ(events.size(), expected.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].name, "vrn_calendar_result");
    EXPECT_EQ(events[i].epoch, "E1");
    EXPECT_EQ(events[i].surface, "main");
    EXPECT_EQ(json::write(events[i].params),
              R"({"error_code":")" + std::get<2>(expected[i]) + R"(","operation":")" + std::get<0>(expected[i]) +
                  R"(","result":")" + std::get<1>(expected[i]) + R"("})");
  }
}

TEST_F(CalendarClient, NoEventWithoutAnEpochAtTheStart) {
  calendar.add_event("c", {{"id", "e"}, {"start", {{"date", "2024-05-03"}}}});
  // The epoch appears only after the command read it: nothing is recorded.
  calendar.failures().add(
      [this](const httplib::Request&) {
        // The predicate serves as a hook: it runs while a request is being handled, sets the epoch
        // and returns false, so no failure is injected and the delete goes through.
        analytics->set_epoch("LATE");
        return false;
      },
      0, "", 100);
  auto deleted = google_delete_calendar_event_command(ctx, state, "c", "e");
  ASSERT_TRUE(deleted.has_value()) << deleted.error();
  EXPECT_TRUE(analytics->events().empty());
}

// The decoder gives the reason alone; the calendarIds list and the argument errors
// as the page receives them are in tests/lib/command_table_test.cpp.
TEST(CalendarArguments, DecodeTheCommandForms) {
  // The parse result is dereferenced unchecked, so the texts passed in must be valid JSON.
  auto input = [](const char* value) { return update_calendar_event_input_from_json(*json::parse(value)); };
  // In the array form the position decides: calendar id, event id, title, description, date, time.
  // A null leaves its optional unset.
  auto array = input(R"(["c","e",null,null,null,null])");
  ASSERT_TRUE(array.has_value()) << array.error();
  EXPECT_EQ(array->calendar_id, "c");
  EXPECT_FALSE(array->title || array->description || array->date || array->time);
  // In the object form the order of keys is free, description and date may be left out, a null
  // title counts as unset, and the unknown key "other" is ignored.
  auto object = input(R"({"event_id":"e","calendar_id":"c","time":"10:00","title":null,"other":5})");
  ASSERT_TRUE(object.has_value()) << object.error();
  EXPECT_EQ(object->time, "10:00");
  EXPECT_FALSE(object->title);
}

}  // namespace
}  // namespace vornu::google_tasks
