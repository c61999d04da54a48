/*
 * Decodes Google Calendar replies into typed records, converts those into the front end's records,
 * and writes these as JSON. Each decoder passes the body to the shared document decoder together
 * with a reader for one record, and the two list replies go through the page reader in between.
 * Conversion is where absent fields get their defaults and where events without a usable start
 * drop out. The functions share no state, so data simply flows from body to record to JSON.
 */
#include "google_tasks/calendar_records.h"

#include <algorithm>

#include "common/json_forms.h"
#include "google_tasks/reply_page.h"

namespace vornu::google_tasks {
namespace {

using json::Json;
using json::RecordReader;

// The numbers passed to the field getters are positions in the name list given to open: 0 is id, 3
// is backgroundColor. Adding or moving a name means renumbering the getters, or a value lands in
// the wrong member. Only id is required.
Result<GoogleCalendarListItem> read_calendar_item(const Json& value) {
  auto fields = RecordReader::open(value, {.name = "GoogleCalendarListItem"},
                                   {"id", "summary", "summaryOverride", "backgroundColor", "hidden", "selected", "primary"});
  if (!fields) return fail(fields.error());
  GoogleCalendarListItem item;
  VORNU_TRY_ASSIGN(item.id, fields->required_text(0));
  VORNU_TRY_ASSIGN(item.summary, fields->optional_text(1));
  VORNU_TRY_ASSIGN(item.summary_override, fields->optional_text(2));
  VORNU_TRY_ASSIGN(item.background_color, fields->optional_text(3));
  VORNU_TRY_ASSIGN(item.hidden, fields->optional_bool(4));
  VORNU_TRY_ASSIGN(item.selected, fields->optional_bool(5));
  VORNU_TRY_ASSIGN(item.primary, fields->optional_bool(6));
  return item;
}

// A null pointer gives an empty optional, while an object with neither field gives a present value
// whose two texts are both empty. convert_calendar_event has to handle both forms.
Result<std::optional<GoogleCalendarDateTime>> read_date_time(const Json* value) {
  if (value == nullptr) return std::optional<GoogleCalendarDateTime>();
  auto fields = RecordReader::open(*value, {.name = "GoogleCalendarDateTime"}, {"date", "dateTime"});
  if (!fields) return fail(fields.error());
  GoogleCalendarDateTime when;
  VORNU_TRY_ASSIGN(when.date, fields->optional_text(0));
  VORNU_TRY_ASSIGN(when.date_time, fields->optional_text(1));
  return std::optional<GoogleCalendarDateTime>(std::move(when));
}

// start and end are nested objects, so they are taken as raw values and read by read_date_time; an
// error inside either one fails the whole event.
Result<GoogleCalendarEventItem> read_event_item(const Json& value) {
  auto fields = RecordReader::open(value, {.name = "GoogleCalendarEventItem"},
                                   {"id", "summary", "description", "location", "status", "start", "end"});
  if (!fields) return fail(fields.error());
  GoogleCalendarEventItem item;
  VORNU_TRY_ASSIGN(item.id, fields->required_text(0));
  VORNU_TRY_ASSIGN(item.summary, fields->optional_text(1));
  VORNU_TRY_ASSIGN(item.description, fields->optional_text(2));
  VORNU_TRY_ASSIGN(item.location, fields->optional_text(3));
  VORNU_TRY_ASSIGN(item.status, fields->optional_text(4));
  VORNU_TRY_ASSIGN(item.start, read_date_time(fields->optional_value(5)));
  VORNU_TRY_ASSIGN(item.end, read_date_time(fields->optional_value(6)));
  return item;
}



}  // namespace

Result<CalendarListResponse> decode_calendar_list_response(std::string_view body) {
  return json::decode_document<CalendarListResponse>(body, [](const Json& v) {
    return read_page<CalendarListResponse>(v, "CalendarListResponse", read_calendar_item);
  });
}

Result<CalendarEventsResponse> decode_calendar_events_response(std::string_view body) {
  return json::decode_document<CalendarEventsResponse>(body, [](const Json& v) {
    return read_page<CalendarEventsResponse>(v, "CalendarEventsResponse", read_event_item);
  });
}

// A single event comes without a page around it, so the event reader is applied to the document's
// root directly.
Result<GoogleCalendarEventItem> decode_calendar_event_item(std::string_view body) {
  return json::decode_document<GoogleCalendarEventItem>(body, read_event_item);
}

std::string calendar_display_name(const GoogleCalendarListItem& item) {
  if (item.summary_override) return *item.summary_override;
  if (item.summary) return *item.summary;
  return "Google Calendar";
}

CalendarListEntry to_calendar_list_entry(const GoogleCalendarListItem& item) {
  // An absent selected counts as true, in line with the event listing, which also reads a calendar
  // whose flag is missing.
  return CalendarListEntry{item.id, calendar_display_name(item), item.background_color, item.selected.value_or(true),
                           item.primary.value_or(false)};
}

// The item is taken by value so that its texts can be moved out; a caller that still needs it must
// pass a copy. The calendar's id, name and colour are copied, because every event of that calendar
// uses them again.
std::optional<CalendarEventRecord> convert_calendar_event(GoogleCalendarEventItem item, const std::string& calendar_id,
                                                          const std::string& calendar_name,
                                                          const std::optional<std::string>& color) {
  if (!item.start) return std::nullopt;
  CalendarEventRecord record;
  // The start alone decides all_day: a date of "2024-05-01" gives true, and a dateTime is looked
  // at only when date is absent.
  if (item.start->date) {
    record.start = std::move(*item.start->date);
    record.all_day = true;
  } else if (item.start->date_time) {
    record.start = std::move(*item.start->date_time);
    record.all_day = false;
  } else {
    return std::nullopt;
  }
  // The whole optional is moved, so an end with neither text, like a missing end, leaves
  // record.end empty and the event is still kept.
  if (item.end) record.end = item.end->date_time ? std::move(item.end->date_time) : std::move(item.end->date);
  record.id = std::move(item.id);
  record.calendar_id = calendar_id;
  record.calendar_name = calendar_name;
  // Only an absent summary gets the default title; an empty one stays empty.
  record.title = item.summary ? std::move(*item.summary) : std::string("Untitled event");
  record.description = std::move(item.description);
  record.location = std::move(item.location);
  record.color = color;
  return record;
}

void sort_calendar_events(std::vector<CalendarEventRecord>& events) {
  // An all-day "2024-05-01" is a prefix of "2024-05-01T09:00:00+08:00" and so sorts ahead of that
  // day's timed events. Events equal in start and title keep the order in which they were read.
  std::stable_sort(events.begin(), events.end(), [](const CalendarEventRecord& a, const CalendarEventRecord& b) {
    if (const int by_start = a.start.compare(b.start); by_start != 0) return by_start < 0;
    return a.title.compare(b.title) < 0;
  });
}

json::OrderedJson to_json(const CalendarListEntry& entry) {
  json::OrderedJson out = json::OrderedJson::object();
  out["id"] = entry.id;
  out["name"] = entry.name;
  out["color"] = json::or_null(entry.color);
  out["selected"] = entry.selected;
  out["primary"] = entry.primary;
  return out;
}

json::OrderedJson to_json(const CalendarEventRecord& event) {
  // The ordered object keeps keys as they are inserted, so the order of these assignments is the
  // order of the output.
  json::OrderedJson out = json::OrderedJson::object();
  out["id"] = event.id;
  out["calendar_id"] = event.calendar_id;
  out["calendar_name"] = event.calendar_name;
  out["title"] = event.title;
  out["description"] = json::or_null(event.description);
  out["location"] = json::or_null(event.location);
  out["start"] = event.start;
  out["end"] = json::or_null(event.end);
  out["all_day"] = event.all_day;
  out["color"] = json::or_null(event.color);
  return out;
}

}  // namespace vornu::google_tasks
