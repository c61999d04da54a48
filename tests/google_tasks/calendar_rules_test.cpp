// The calendar's pure rules: the month argument and its window, the following day,
// the date and time rewrite of an event, conversion, naming and order of events.
#include <gtest/gtest.h>

#include "common/json.h"
#include "google_tasks/calendar_dates.h"
#include "google_tasks/calendar_month.h"
#include "google_tasks/calendar_records.h"
#include "google_tasks/calendar_update.h"
#include "support/scoped_time_zone.h"

namespace vornu::google_tasks {
namespace {

using json::Json;

// Checks the calendar rules without a network, mainly as tables of inputs and exact results. A
// month argument is parsed and then turned into a UTC window, and an event's start and end are
// rewritten in place from a date and a time. Responses are decoded, converted to records and
// sorted. The window and the rewritten times depend on the local time zone, so those tests set one
// before calling the rules. Expected errors are compared as text, so the wording and the order of
// the checks are part of what is fixed here.
struct MonthCase {
  std::string text;
  std::string time_min;  // empty: a failure
  // Taken as the end of the window when time_min is filled, and as the error text when time_min is
  // empty.
  std::string time_max_or_error;
};

// The text is split at "-": the first part is the year, the second the month, and anything after a
// second "-" is ignored, so "2024-05-xx-yy" is May. An empty part and a part with a wrong
// character give different errors.
TEST(CalendarMonth, ParsesMonthsAndBuildsTheUtcWindow) {
  // At UTC the bounds are plain midnights on the first of the month, which keeps offsets out of
  // this table.
  const testing::ScopedTimeZone utc("UTC");
  // A leading plus sign and extra zeros are accepted, spaces are not, and short years are padded
  // to four digits. The year must fit a signed 32-bit number, so 2147483647 passes and 2147483648
  // is too large. A month of 4294967295 still parses and fails the range check, while 4294967296
  // already fails as a number.
  const MonthCase cases[] = {
      {"2024-12", "2024-12-01T00:00:00Z", "2025-01-01T00:00:00Z"},
      {"2024-5", "2024-05-01T00:00:00Z", "2024-06-01T00:00:00Z"},
      {"+2024-05", "2024-05-01T00:00:00Z", "2024-06-01T00:00:00Z"},
      {"99-1", "0099-01-01T00:00:00Z", "0099-02-01T00:00:00Z"},
      {"0-01", "0000-01-01T00:00:00Z", "0000-02-01T00:00:00Z"},
      {"12345-03", "12345-03-01T00:00:00Z", "12345-04-01T00:00:00Z"},
      {"2024-05-31", "2024-05-01T00:00:00Z", "2024-06-01T00:00:00Z"},
      {"2024-05-xx-yy", "2024-05-01T00:00:00Z", "2024-06-01T00:00:00Z"},
      {"0002024-007", "2024-07-01T00:00:00Z", "2024-08-01T00:00:00Z"},
      // The following year is computed in 64 bits.
      {"2147483647-12", "2147483647-12-01T00:00:00Z", "2147483648-01-01T00:00:00Z"},
      {"202405", "", "月份格式不正确，应为 YYYY-MM"},
      {"2024/05", "", "invalid digit found in string"},
      {"", "", "cannot parse integer from empty string"},
      {"2024-", "", "cannot parse integer from empty string"},
      {"-05", "", "cannot parse integer from empty string"},
      {"+-05", "", "invalid digit found in string"},
      {"2024-+", "", "invalid digit found in string"},
      {"2024- 5", "", "invalid digit found in string"},
      {"2147483648-01", "", "number too large to fit in target type"},
      {"2024-4294967296", "", "number too large to fit in target type"},
      {"2024-13", "", "月份必须在 01 到 12 之间"},
      {"2024-0", "", "月份必须在 01 到 12 之间"},
      {"2024-4294967295", "", "月份必须在 01 到 12 之间"},
      // The year is read first, so its failure wins over the month's.
      {"x-13", "", "invalid digit found in string"},
      {"99999999999-x", "", "number too large to fit in target type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto month = parse_calendar_month(c.text);
    // For a refused text there is no window to build, so the row ends after the error is compared.
    if (c.time_min.empty()) {
      ASSERT_FALSE(month.has_value());
      EXPECT_EQ(month.error(), c.time_max_or_error);
      continue;
    }
    ASSERT_TRUE(month.has_value()) << month.error();
    const MonthWindow window = month_window(*month);
    EXPECT_EQ(window.time_min, c.time_min);
    EXPECT_EQ(window.time_max, c.time_max_or_error);
  }
}

// Works on the first ten bytes by position: year in four, month in two, day in two. The separators
// are not compared, so "2024/05/03" passes, and a time after the date is ignored.
TEST(NextCalendarDay, StepsOverMonthAndYearEndsAndLeapDays) {
  // The month is checked but the day is not held against its length: 30 February steps to 1 March
  // and day 00 to day 01. 2000 is a leap year and 2100 is not. A sign may take one of the four
  // year places, as in "+024" or "-012". In the row ending in "é" the tenth byte falls inside a
  // two-byte character and must give the format error.
  const std::pair<std::string, std::string> cases[] = {
      {"2024-02-28", "2024-02-29"}, {"2023-02-28", "2023-03-01"}, {"2000-02-28", "2000-02-29"},
      {"2100-02-28", "2100-03-01"}, {"2024-12-31", "2025-01-01"}, {"2024-03-31", "2024-04-01"},
      {"2024-02-30", "2024-03-01"}, {"2024-05-00", "2024-05-01"}, {"2024-04-30", "2024-05-01"},
      {"2024-05-03T10:00", "2024-05-04"}, {"2024/05/03", "2024-05-04"}, {"0099-12-31", "0100-01-01"},
      {"9999-12-31", "10000-01-01"}, {"+024-01-01", "0024-01-02"}, {"-012-01-01", "-012-01-02"},
      {"2024-13-01", "日程日期月份不正确"}, {"2024-00-10", "日程日期月份不正确"},
      {"2024-5-03", "日程日期格式不正确"}, {"2024-05-3", "日程日期格式不正确"}, {"abcd-05-03", "日程日期格式不正确"},
      {"2024-05-0é", "日程日期格式不正确"}, {"+-24-05-03", "日程日期格式不正确"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    auto next = next_calendar_day(input);
    // Dates and error texts share one column, so whichever the call returns is compared with it.
    EXPECT_EQ(next ? *next : next.error(), expected);
  }
}

// The month the user looks at is a month of their own clock: east of UTC it begins
// the evening before in UTC, west of it the morning after, and a daylight-saving
// change inside the month gives its two ends different offsets.
TEST(CalendarMonth, TheWindowIsTheUsersLocalMonth) {
  // The two bounds are written out separately because one month can begin and end at different
  // offsets.
  struct ZoneCase {
    const char* zone;
    const char* month;
    const char* time_min;
    const char* time_max;
  };
  // Los Angeles enters March at -08:00 and leaves it at -07:00, so the bounds are 08:00 and 07:00
  // UTC. London goes the other way in October, from 23:00 UTC on 30 September to 00:00 UTC on 1
  // November. Kolkata, at +05:30, covers an offset that is not a whole hour.
  const ZoneCase cases[] = {
      {"Asia/Shanghai", "2024-05", "2024-04-30T16:00:00Z", "2024-05-31T16:00:00Z"},
      {"Asia/Shanghai", "2024-12", "2024-11-30T16:00:00Z", "2024-12-31T16:00:00Z"},
      {"America/Los_Angeles", "2024-03", "2024-03-01T08:00:00Z", "2024-04-01T07:00:00Z"},
      {"Asia/Kolkata", "2024-01", "2023-12-31T18:30:00Z", "2024-01-31T18:30:00Z"},
      {"Europe/London", "2024-10", "2024-09-30T23:00:00Z", "2024-11-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.month);
    // Declared inside the loop, so each row runs in its own zone and the setting ends with the
    // row.
    const testing::ScopedTimeZone zone(c.zone);
    auto month = parse_calendar_month(c.month);
    ASSERT_TRUE(month.has_value()) << month.error();
    const MonthWindow window = month_window(*month);
    EXPECT_EQ(window.time_min, c.time_min);
    EXPECT_EQ(window.time_max, c.time_max);
  }
}

struct DateTimeCase {
  const char* name;
  const char* event;  // the event as read
  // Unset or blank stands for the day on which the user sees the event. Any other text must be an
  // exact date, since it is not trimmed: " 2024-05-03" is refused.
  std::optional<std::string> date;
  // A blank time makes the event all-day, and so does an unset time next to a date. A real time is
  // not trimmed either, so " 12:30" is refused.
  std::optional<std::string> time;
  const char* start;  // expected start and end, or the refusal in `start` with end empty
  const char* end;
};

// The user is at UTC-07:00 in May (Los Angeles, daylight-saving time), -08:00 in
// December. The time given is the user's wall-clock time, as the window shows events:
// written with the user's offset, the event's own timeZone kept beside it; never in a
// zone that neither has.
TEST(EventDateTime, RewritesStartAndEndOrRefuses) {
  const testing::ScopedTimeZone user("America/Los_Angeles");
  // 08:00 at +08:00 is midnight UTC, which is 17:00 on 2 May in Los Angeles. Rows that give no
  // date for this event therefore expect 2 May, not the date in its text.
  const char* timed = R"({"start":{"dateTime":"2024-05-03T08:00:00+08:00","timeZone":"Europe/Berlin"},"end":{"dateTime":"2024-05-03T09:00:00+08:00"}})";
  const char* timed_no_zone = R"({"start":{"dateTime":"2024-05-03T08:00:00+08:00"}})";
  const char* offset_only = R"({"start":{"dateTime":"2024-05-03T08:00:00-07:00"},"end":{"dateTime":"2024-05-03T09:00:00-07:00"}})";
  // A bare date has no instant to convert, so 3 May stays 3 May whatever the user's offset.
  const char* all_day = R"({"start":{"date":"2024-05-03"},"end":{"date":"2024-05-04"}})";
  // The new end is made from the new start: 30 minutes later for a timed event, the following day
  // for an all-day one. The stored end is not reused, as the row that keeps the zone shows: its
  // old end had no timeZone and its new one does. From 23:30 on 31 December the end is midnight on
  // 1 January 2025. For refusals the order is date format first, then the time, so a row with both
  // wrong reports the date.
  const DateTimeCase cases[] = {
      {"timed to all-day", timed, "2024-05-03", std::nullopt, R"({"date":"2024-05-03"})", R"({"date":"2024-05-04"})"},
      {"blank time is all-day, on the day the user sees", timed, std::nullopt, "   ", R"({"date":"2024-05-02"})",
       R"({"date":"2024-05-03"})"},
      {"the zone is kept beside the user's offset, on the day the user sees", timed, std::nullopt, "10:00",
       R"({"dateTime":"2024-05-02T10:00:00-07:00","timeZone":"Europe/Berlin"})",
       R"({"dateTime":"2024-05-02T10:30:00-07:00","timeZone":"Europe/Berlin"})"},
      {"an offset without a zone: the user's offset", timed_no_zone, std::nullopt, "10:00",
       R"({"dateTime":"2024-05-02T10:00:00-07:00"})", R"({"dateTime":"2024-05-02T10:30:00-07:00"})"},
      {"an offset the user has", offset_only, std::nullopt, "17:45", R"({"dateTime":"2024-05-03T17:45:00-07:00"})",
       R"({"dateTime":"2024-05-03T18:15:00-07:00"})"},
      {"a Z offset", R"({"start":{"dateTime":"2024-05-03T08:00:00.250Z"}})", std::nullopt, "09:00",
       R"({"dateTime":"2024-05-03T09:00:00-07:00"})", R"({"dateTime":"2024-05-03T09:30:00-07:00"})"},
      {"an all-day event takes the user's offset", all_day, std::nullopt, "10:00", R"({"dateTime":"2024-05-03T10:00:00-07:00"})",
       R"({"dateTime":"2024-05-03T10:30:00-07:00"})"},
      {"end past midnight", all_day, "2024-12-31", "23:30", R"({"dateTime":"2024-12-31T23:30:00-08:00"})",
       R"({"dateTime":"2025-01-01T00:00:00-08:00"})"},
      {"end before midnight", all_day, "2024-12-31", "23:29", R"({"dateTime":"2024-12-31T23:29:00-08:00"})",
       R"({"dateTime":"2024-12-31T23:59:00-08:00"})"},
      {"a one-digit hour is padded", offset_only, "2024-05-03", "9:05", R"({"dateTime":"2024-05-03T09:05:00-07:00"})",
       R"({"dateTime":"2024-05-03T09:35:00-07:00"})"},
      {"no start gives 1970 at the user's offset", "{}", std::nullopt, "10:00", R"({"dateTime":"1970-01-01T10:00:00-08:00"})",
       R"({"dateTime":"1970-01-01T10:30:00-08:00"})"},
      {"blank date takes the current one", offset_only, " ", "+7:+5", R"({"dateTime":"2024-05-03T07:05:00-07:00"})",
       R"({"dateTime":"2024-05-03T07:35:00-07:00"})"},
      {"empty zone kept", R"({"start":{"date":"2024-05-03","timeZone":""}})", std::nullopt, "08:00",
       R"({"dateTime":"2024-05-03T08:00:00-07:00","timeZone":""})", R"({"dateTime":"2024-05-03T08:30:00-07:00","timeZone":""})"},
      {"24:00", all_day, std::nullopt, "24:00", "日程时间格式不正确，应为 HH:MM", ""},
      {"12:60", all_day, std::nullopt, "12:60", "日程时间格式不正确，应为 HH:MM", ""},
      {"12", all_day, std::nullopt, "12", "日程时间格式不正确，应为 HH:MM", ""},
      {"12:30:00", all_day, std::nullopt, "12:30:00", "日程时间格式不正确，应为 HH:MM", ""},
      {"12:30:", all_day, std::nullopt, "12:30:", "日程时间格式不正确，应为 HH:MM", ""},
      {"leading space", all_day, std::nullopt, " 12:30", "日程时间格式不正确，应为 HH:MM", ""},
      {"date with space", all_day, " 2024-05-03", "10:00", "日程日期格式不正确，应为 YYYY-MM-DD", ""},
      {"short date", all_day, "2024-5-03", std::nullopt, "日程日期格式不正确，应为 YYYY-MM-DD", ""},
      {"bad date before bad time", all_day, "2024-5-03", "99:99", "日程日期格式不正确，应为 YYYY-MM-DD", ""},
      {"all-day on month 13", all_day, "2024-13-01", std::nullopt, "日程日期月份不正确", ""},
      {"timed on month 13", all_day, "2024-13-01", "10:00", "日程日期月份不正确", ""},
      {"month 00", all_day, "2024-00-10", "10:00", "日程日期月份不正确", ""},
      {"29 February of a common year", all_day, "2023-02-29", std::nullopt, kImpossibleDateText.data(), ""},
      {"31 April", all_day, "2024-04-31", "10:00", kImpossibleDateText.data(), ""},
      {"day 00", all_day, "2024-05-00", std::nullopt, kImpossibleDateText.data(), ""},
      {"an impossible date the event already has", R"({"start":{"date":"2023-02-29"}})", std::nullopt, "10:00",
       kImpossibleDateText.data(), ""},
      {"29 February of a leap year", all_day, "2024-02-29", std::nullopt, R"({"date":"2024-02-29"})", R"({"date":"2024-03-01"})"},
      {"29 February of 2000", all_day, "2000-02-29", "12:00", R"({"dateTime":"2000-02-29T12:00:00-08:00"})",
       R"({"dateTime":"2000-02-29T12:30:00-08:00"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json event = *json::parse(c.event);
    // A copy taken before the call, because the function changes the event it is given.
    const Json before = event;
    Status applied = apply_event_date_time(event, c.date, c.time);
    if (std::string(c.end).empty()) {
      ASSERT_FALSE(applied.has_value());
      EXPECT_EQ(applied.error(), c.start);
      // A refusal must leave the event as it was, with no half-written start, so the caller still
      // holds what was read.
      EXPECT_EQ(event, before);
      continue;
    }
    ASSERT_TRUE(applied.has_value()) << applied.error();
    // Comparing the written text, not only the values, also catches a leftover member such as an
    // old date beside the new dateTime.
    EXPECT_EQ(json::write(event["start"]), c.start);
    EXPECT_EQ(json::write(event["end"]), c.end);
  }
}

// Like the table before, but with the user's zone in each row. A time is given in every row and
// none is refused, so start and end hold only the expected dateTime values.
struct ZonedDateTimeCase {
  const char* name;
  const char* zone;  // the user's
  const char* event;
  // Unset or blank keeps the day on which the user saw the event in the row's zone.
  std::optional<std::string> date;
  const char* time;
  const char* start;
  const char* end;
};

// A daylight-saving change and a date line between the event's zone and the user's:
// the end lies 30 minutes after the start's instant (never before it, across a
// spring-forward gap), and a time given alone keeps the day the user saw the event on.
TEST(EventDateTime, EndFollowsTheStartsInstantAndATimeAloneKeepsTheUsersDay) {
  // Each row that uses this event gives its own date, so the stored 10 March does not decide the
  // day.
  const char* all_day = R"({"start":{"date":"2024-03-10"}})";
  // At 01:45 in Los Angeles the clock is 15 minutes short of the jump from 02:00 to 03:00, so 30
  // minutes later it reads 03:15 at -07:00. Adding 30 minutes to the clock reading would give
  // 02:15, a time that does not exist that day. A start of 02:15 is itself read with the offset
  // before the jump and becomes 03:15. For a time alone, 20:00 at -07:00 on 3 May is 11:00 on 4
  // May in Shanghai, so 12:00 lands on 4 May.
  const ZonedDateTimeCase cases[] = {
      {"Los Angeles, 30 minutes before the gap", "America/Los_Angeles", all_day, "2024-03-10", "01:45",
       "2024-03-10T01:45:00-08:00", "2024-03-10T03:15:00-07:00"},
      {"Lisbon, 15 minutes before the gap", "Europe/Lisbon", all_day, "2024-03-31", "00:45",
       "2024-03-31T00:45:00+00:00", "2024-03-31T02:15:00+01:00"},
      {"Los Angeles, a start inside the gap is its instant", "America/Los_Angeles", all_day, "2024-03-10", "02:15",
       "2024-03-10T03:15:00-07:00", "2024-03-10T03:45:00-07:00"},
      {"Los Angeles, 30 minutes before the clocks go back", "America/Los_Angeles", all_day, "2024-11-03", "00:45",
       "2024-11-03T00:45:00-07:00", "2024-11-03T01:15:00-07:00"},
      {"Shanghai, a time alone keeps the day shown", "Asia/Shanghai",
       R"({"start":{"dateTime":"2024-05-03T20:00:00-07:00","timeZone":"America/Los_Angeles"}})", std::nullopt,
       "12:00", "2024-05-04T12:00:00+08:00", "2024-05-04T12:30:00+08:00"},
      {"Shanghai, a blank date is a time alone", "Asia/Shanghai", R"({"start":{"dateTime":"2024-05-03T20:00:00Z"}})",
       " ", "09:00", "2024-05-04T09:00:00+08:00", "2024-05-04T09:30:00+08:00"},
      {"Los Angeles, the day before the event's own date", "America/Los_Angeles",
       R"({"start":{"dateTime":"2024-05-04T03:00:00+08:00"}})", std::nullopt, "18:00", "2024-05-03T18:00:00-07:00",
       "2024-05-03T18:30:00-07:00"},
      {"Shanghai, a date given wins", "Asia/Shanghai", R"({"start":{"dateTime":"2024-05-03T20:00:00-07:00"}})",
       "2024-05-03", "12:00", "2024-05-03T12:00:00+08:00", "2024-05-03T12:30:00+08:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Has to be in place before the call below, which takes both the day and the offset from the
    // local zone.
    const testing::ScopedTimeZone user(c.zone);
    Json event = *json::parse(c.event);
    Status applied = apply_event_date_time(event, c.date, std::string(c.time));
    ASSERT_TRUE(applied.has_value()) << applied.error();
    // Only dateTime is compared, since the handling of timeZone is covered by the table before.
    EXPECT_EQ(event["start"]["dateTime"], Json(c.start));
    EXPECT_EQ(event["end"]["dateTime"], Json(c.end));
  }
}

// The document to send is built from the event as read plus the input. With no date and no time
// given, even an end of an unknown shape passes through untouched.
TEST(EventDocument, KeepsUnknownMembersAndTreatsNonObjectsAsEmpty) {
  // The title is set but empty, which clears the summary. An unset title would have left "old" in
  // place.
  UpdateCalendarEventInput input{"cal", "ev", std::string(), std::nullopt, std::nullopt, std::nullopt};
  auto kept = updated_event_document(*json::parse(R"({"zeta":{"b":1,"a":[2]},"summary":"old","end":{"x":1}})"), input);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(json::write(*kept), R"({"end":{"x":1},"summary":"","zeta":{"a":[2],"b":1}})");

  input.title = "t";
  // Valid JSON that is not an object is replaced by an empty object instead of being refused, so
  // only the new title remains.
  for (const char* read : {"null", "[1,2]", "\"text\"", "5"}) {
    auto document = updated_event_document(*json::parse(read), input);
    ASSERT_TRUE(document.has_value());
    EXPECT_EQ(json::write(*document), R"({"summary":"t"})") << read;
  }
}

// Start and end prefer different members when both are present: the start takes date, the end
// takes dateTime. The event is all-day when its start came from date.
TEST(CalendarRecords, ConvertsEventsByTheStartAndEndPreferences) {
  auto page = decode_calendar_events_response(R"({"items":[
    {"id":"a","start":{"date":"2024-05-03","dateTime":"2024-05-03T01:00:00Z"},"end":{"date":"2024-05-04","dateTime":"2024-05-04T01:00:00Z"}},
    {"id":"b","summary":"","start":{"dateTime":"2024-05-03T09:00:00+08:00"},"end":{"date":"2024-05-04"}},
    {"id":"c","start":{}},
    {"id":"d"},
    {"id":"e","start":{"date":"2024-05-05"},"end":{}}]})");
  ASSERT_TRUE(page.has_value()) << page.error();
  std::vector<std::optional<CalendarEventRecord>> records;
  // Items that cannot be converted stay in the list as empty optionals, so the index of a record
  // matches the index of its item.
  for (auto& item : page->items) records.push_back(convert_calendar_event(item, "cal@x", "Work", std::string("#fff")));
  ASSERT_TRUE(records[0]);
  // Event "a" has both members on both sides and so shows the two preferences together. Having no
  // summary, it gets the placeholder title.
  EXPECT_EQ(json::write(to_json(*records[0])),
            R"({"id":"a","calendar_id":"cal@x","calendar_name":"Work","title":"Untitled event","description":null,)"
            R"("location":null,"start":"2024-05-03","end":"2024-05-04T01:00:00Z","all_day":true,"color":"#fff"})");
  ASSERT_TRUE(records[1]);
  // An empty summary is a title of its own. The placeholder is used only when the summary is
  // absent.
  EXPECT_EQ(records[1]->title, "");
  EXPECT_EQ(records[1]->start, "2024-05-03T09:00:00+08:00");
  EXPECT_FALSE(records[1]->all_day);
  EXPECT_EQ(records[1]->end, "2024-05-04");
  // An empty start object and an absent start are treated alike: the event yields no record, and
  // that is not an error.
  EXPECT_FALSE(records[2]);
  EXPECT_FALSE(records[3]);
  ASSERT_TRUE(records[4]);
  // An empty end object, in contrast, does not drop the event. It only leaves the end unset.
  EXPECT_EQ(records[4]->end, std::nullopt);
}

// One bad item fails the whole page. Wrong types, repeated keys and text after the document are
// refused, and each message carries a position.
TEST(CalendarRecords, DecodingIsStrict) {
  // Where the column is spelled out it is the length of the body (27 and 20), so the position
  // marks the end of the text and not the offending member.
  const std::pair<const char*, const char*> failures[] = {
      {R"({"items":[{"summary":"x"}]})", "missing field `id` at line 1 column 27"},
      {R"({"items":[{"id":5}]})", "invalid type: integer, expected a string at line 1 column 20"},
      {R"({"items":[{"id":"a","start":"2024"}]})", "invalid type: string, expected struct GoogleCalendarDateTime"},
      {R"({"items":[["a",null]]})", "invalid length 2, expected struct GoogleCalendarEventItem with 7 elements"},
      {R"({"items":{}})", "invalid type: map, expected a sequence"},
      {R"({"items":[{"id":"a","id":"b"}]})", "duplicate key"},
      {R"({"items":[]} x)", "trailing"},
  };
  for (const auto& [body, fault] : failures) {
    auto page = decode_calendar_events_response(body);
    ASSERT_FALSE(page.has_value()) << body;
    EXPECT_NE(page.error().find(fault), std::string::npos) << page.error();
    EXPECT_NE(page.error().find(" at line "), std::string::npos) << page.error();
  }
  // A structure may also arrive as an array with its members in a fixed order. An event then needs
  // exactly seven elements, with the status fifth and the start sixth, and the start itself is a
  // pair of date and dateTime.
  auto positional = decode_calendar_events_response(R"([[["a","t",null,null,"confirmed",["2024-05-03",null],null]],null])");
  ASSERT_TRUE(positional.has_value()) << positional.error();
  EXPECT_EQ(positional->items.at(0).start->date, "2024-05-03");
}

// The name is the first of summaryOverride and summary that is present, even if it is empty, so
// entry 1 is called "" and not "S". Only an entry with neither gets the default name.
TEST(CalendarRecords, NamesEntriesAndDefaultsTheirFlags) {
  auto page = decode_calendar_list_response(R"({"items":[
    {"id":"1","summary":"S","summaryOverride":""},
    {"id":"2","summary":""},
    {"id":"3"},
    {"id":"4","summary":"S","backgroundColor":"#123","selected":false,"primary":true}]})");
  ASSERT_TRUE(page.has_value()) << page.error();
  EXPECT_EQ(calendar_display_name(page->items[0]), "");
  EXPECT_EQ(calendar_display_name(page->items[1]), "");
  EXPECT_EQ(calendar_display_name(page->items[2]), "Google Calendar");
  // With both flags absent the calendar counts as selected and not primary, so a sparse entry
  // still takes part in the default selection.
  EXPECT_EQ(json::write(to_json(to_calendar_list_entry(page->items[2]))),
            R"({"id":"3","name":"Google Calendar","color":null,"selected":true,"primary":false})");
  EXPECT_EQ(json::write(to_json(to_calendar_list_entry(page->items[3]))),
            R"({"id":"4","name":"S","color":"#123","selected":false,"primary":true})");
}

// Starts are compared as text and ties are broken by the bytes of the title. Equal pairs must keep
// their order, or events of different calendars could change places between reads.
TEST(CalendarRecords, SortsByStartThenTitleStably) {
  // Sets only the fields the sort looks at and the id used to read the result. The rest keep their
  // defaults.
  auto event = [](std::string id, std::string start, std::string title) {
    CalendarEventRecord r;
    r.id = std::move(id);
    r.start = std::move(start);
    r.title = std::move(title);
    return r;
  };
  std::vector<CalendarEventRecord> events{
      event("1", "2024-05-03T09:00:00+08:00", "b"), event("2", "2024-05-03", "z"),
      event("3", "2024-05-03T09:00:00+08:00", "alpha"), event("4", "2024-05-03T09:00:00+08:00", "Alpha"),
      event("5", "2024-05-03T09:00:00+08:00", "alpha"), event("6", "2024-05-02T23:00:00-05:00", "late")};
  sort_calendar_events(events);
  std::string order;
  for (const auto& e : events) order += e.id;
  // Event 6 leads because its text begins with 2 May, although its instant, 04:00 UTC on 3 May, is
  // later than the 01:00 UTC of the timed ones. The bare date of 2 follows as a prefix, then
  // "Alpha" (4), the tied pair 3 and 5 in their given order, and "b" (1).
  EXPECT_EQ(order, "624351");
}

}  // namespace
}  // namespace vornu::google_tasks
