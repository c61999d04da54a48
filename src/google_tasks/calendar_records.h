#pragma once
// Google Calendar's records as the API sends them, the two records the front end
// gets, and what the listing and the event update share: conversion, naming, order.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace vornu::google_tasks {

struct GoogleCalendarListItem {
  std::string id;
  std::optional<std::string> summary;
  std::optional<std::string> summary_override;
  std::optional<std::string> background_color;
  std::optional<bool> hidden;
  std::optional<bool> selected;
  std::optional<bool> primary;
};

struct CalendarListResponse {
  std::vector<GoogleCalendarListItem> items;
  std::optional<std::string> next_page_token;
};

struct GoogleCalendarDateTime {
  std::optional<std::string> date;
  std::optional<std::string> date_time;
};

struct GoogleCalendarEventItem {
  std::string id;
  std::optional<std::string> summary;
  std::optional<std::string> description;
  std::optional<std::string> location;
  std::optional<std::string> status;
  std::optional<GoogleCalendarDateTime> start;
  std::optional<GoogleCalendarDateTime> end;
};

struct CalendarEventsResponse {
  std::vector<GoogleCalendarEventItem> items;
  std::optional<std::string> next_page_token;
};

// One calendar as the front end gets it.
struct CalendarListEntry {
  std::string id;
  std::string name;
  std::optional<std::string> color;
  bool selected = true;
  bool primary = false;
};

// One event as the front end gets it.
struct CalendarEventRecord {
  std::string id;
  std::string calendar_id;
  std::string calendar_name;
  std::string title;
  std::optional<std::string> description;
  std::optional<std::string> location;
  std::string start;
  std::optional<std::string> end;
  bool all_day = false;
  std::optional<std::string> color;
};

// Strict decoders of reply bodies; a failure is the reader's message with its position.
Result<CalendarListResponse> decode_calendar_list_response(std::string_view body);
Result<CalendarEventsResponse> decode_calendar_events_response(std::string_view body);
Result<GoogleCalendarEventItem> decode_calendar_event_item(std::string_view body);

// summaryOverride (even empty), else summary (even empty), else "Google Calendar".
std::string calendar_display_name(const GoogleCalendarListItem& item);

CalendarListEntry to_calendar_list_entry(const GoogleCalendarListItem& item);

// The record, or std::nullopt when the event has no start with a date or dateTime.
// The start prefers `date` (all day), the end prefers `dateTime`.
std::optional<CalendarEventRecord> convert_calendar_event(GoogleCalendarEventItem item, const std::string& calendar_id,
                                                          const std::string& calendar_name,
                                                          const std::optional<std::string>& color);

// Stable sort by start, then title, both byte by byte.
void sort_calendar_events(std::vector<CalendarEventRecord>& events);

// JSON forms in declaration order, absent texts as null.
json::OrderedJson to_json(const CalendarListEntry& entry);
json::OrderedJson to_json(const CalendarEventRecord& event);

}  // namespace vornu::google_tasks
