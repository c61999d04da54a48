/*
 * Fetches the user's calendars and one month of events over HTTP, page by page, and turns the
 * replies into records for the front end. Both listings obtain an access token, then a client,
 * then the calendar list, and return the first failure in place of any partial result. The event
 * listing needs that calendar list for the ids, names and colours it stamps on the events, and
 * reads the chosen calendars one after another. Page tokens drive both paging loops, and a guard
 * must admit each token before it is used.
 */
#include "google_tasks/calendar_reading.h"

#include <algorithm>

#include "common/app_handle.h"
#include "google_tasks/access_token.h"
#include "google_tasks/calendar_month.h"
#include "google_tasks/form_encoding.h"
#include "google_tasks/labels.h"
#include "google_tasks/paged_get.h"

namespace vornu::google_tasks {
namespace {

// A given id list decides alone, whatever the calendar's own flags say. Without one, an absent
// flag compares unequal to both true and false, so a calendar with neither flag is chosen, while
// selected=false drops it.
bool is_chosen(const GoogleCalendarListItem& calendar, const std::optional<std::vector<std::string>>& calendar_ids) {
  if (calendar_ids) return std::find(calendar_ids->begin(), calendar_ids->end(), calendar.id) != calendar_ids->end();
  return calendar.hidden != true && calendar.selected != false;
}

}  // namespace

std::string google_event_url(const AppHandle& ctx, std::string_view calendar_id, std::string_view event_id) {
  return ctx.endpoints.google.calendar_base + "/calendars/" + form_encode(calendar_id) + "/events/" +
         form_encode(event_id);
}

GoogleResult<std::vector<GoogleCalendarListItem>> fetch_calendar_list(const AppHandle& ctx, HttpClient& client,
                                                                const std::string& access_token) {
  const std::string url = ctx.endpoints.google.calendar_base + "/users/me/calendarList";
  std::vector<GoogleCalendarListItem> calendars;
  std::optional<std::string> page_token;
  PageGuard guard(label::kListCalendars);
  do {
    FormPairs query{{"showHidden", "false"}, {"minAccessRole", "reader"}, {"maxResults", "100"}};
    if (page_token) query.emplace_back("pageToken", *page_token);
    auto page = get_page(client, url, query, access_token, label::kListCalendars, &decode_calendar_list_response);
    if (!page) return fail(std::move(page.error()));
    for (auto& item : page->items) calendars.push_back(std::move(item));
    page_token = std::move(page->next_page_token);
    // Only a token that will be requested goes to the guard. A refused one fails the whole fetch,
    // and the calendars gathered so far are dropped.
    if (page_token) {
      if (auto admitted = guard.admit(*page_token); !admitted) return fail(std::move(admitted.error()));
    }
  } while (page_token);
  return calendars;
}

GoogleResult<std::vector<CalendarListEntry>> google_calendar_lists(const AppHandle& ctx, GoogleTasksState& state) {
  auto token = get_access_token(ctx, state);
  if (!token) return fail(std::move(token.error()));
  auto client = open_google_client(ctx);
  if (!client) return fail(std::move(client.error()));
  auto calendars = fetch_calendar_list(ctx, **client, *token);
  if (!calendars) return fail(std::move(calendars.error()));
  std::vector<CalendarListEntry> entries;
  for (const auto& calendar : *calendars) {
    if (calendar.hidden == true) continue;
    entries.push_back(to_calendar_list_entry(calendar));
  }
  return entries;
}

GoogleResult<std::vector<CalendarEventRecord>> google_calendar_events(
    const AppHandle& ctx, GoogleTasksState& state, const std::string& month,
    const std::optional<std::vector<std::string>>& calendar_ids) {
  auto token = get_access_token(ctx, state);
  if (!token) return fail(std::move(token.error()));
  auto client = open_google_client(ctx);
  if (!client) return fail(std::move(client.error()));
  // The month is parsed before the first calendar request, so a malformed one costs no calendar
  // traffic.
  auto parsed = parse_calendar_month(month);
  if (!parsed) return fail(std::move(parsed.error()));
  const MonthWindow window = month_window(*parsed);

  auto calendars = fetch_calendar_list(ctx, **client, *token);
  if (!calendars) return fail(std::move(calendars.error()));
  std::vector<CalendarEventRecord> events;
  // Placed after the fetch, so a failing calendar list is still reported when no calendar was
  // asked for.
  if (calendar_ids && calendar_ids->empty()) return events;

  for (const auto& calendar : *calendars) {
    if (!is_chosen(calendar, calendar_ids)) continue;
    const std::string name = calendar_display_name(calendar);
    const std::string url = ctx.endpoints.google.calendar_base + "/calendars/" + form_encode(calendar.id) + "/events";
    std::optional<std::string> page_token;
    // The guard and the page token start afresh for each calendar, so one calendar's paging has no
    // bearing on the next.
    PageGuard guard(label::kListEvents);
    do {
      // Google accepts orderBy=startTime only together with singleEvents=true, so the two must
      // change together.
      FormPairs query{{"singleEvents", "true"}, {"orderBy", "startTime"},   {"showDeleted", "false"},
                      {"maxResults", "250"},    {"timeMin", window.time_min}, {"timeMax", window.time_max}};
      if (page_token) query.emplace_back("pageToken", *page_token);
      auto page = get_page(**client, url, query, *token, label::kListEvents, &decode_calendar_events_response);
      if (!page) return fail(std::move(page.error()));
      for (auto& item : page->items) {
        if (item.status && *item.status == "cancelled") continue;
        if (auto record = convert_calendar_event(std::move(item), calendar.id, name, calendar.background_color)) {
          events.push_back(std::move(*record));
        }
      }
      page_token = std::move(page->next_page_token);
      if (page_token) {
        if (auto admitted = guard.admit(*page_token); !admitted) return fail(std::move(admitted.error()));
      }
    } while (page_token);
  }
  // Google orders events only within one calendar; the merged list needs its own sort.
  sort_calendar_events(events);
  return events;
}

}  // namespace vornu::google_tasks
