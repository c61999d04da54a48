/*
 * Changes or deletes one Google Calendar event over HTTP. An update is a read-modify-write: the
 * event is fetched, the given fields are replaced in its JSON, and the whole document is PUT back,
 * so that keys this code does not touch are carried along. Token, client, read and edit must all
 * succeed before the PUT goes out, and the first failure ends the call. A delete needs the token
 * and the client, then sends a single request.
 */
#include "google_tasks/calendar_update.h"

#include "common/app_handle.h"
#include "google_tasks/access_token.h"
#include "google_tasks/calendar_dates.h"
#include "google_tasks/calendar_reading.h"
#include "google_tasks/google_request.h"
#include "google_tasks/labels.h"

namespace vornu::google_tasks {
namespace {

using json::Json;

// Each level is type-checked before it is opened, so a missing or null organizer and a displayName
// that is not a string all end at the fixed name.
std::string organizer_name(const Json& event) {
  if (event.is_object()) {
    if (auto organizer = event.find("organizer"); organizer != event.end() && organizer->is_object()) {
      if (auto name = organizer->find("displayName"); name != organizer->end() && name->is_string()) {
        return name->get<std::string>();
      }
    }
  }
  return "Google Calendar";
}

}  // namespace

Result<Json> updated_event_document(Json read, const UpdateCalendarEventInput& input) {
  // Google answers with an object; anything else has nothing to keep.
  Json event = read.is_object() ? std::move(read) : Json::object();
  // An absent optional leaves the key as read, while an empty string that is present overwrites
  // it.
  if (input.title) event["summary"] = *input.title;
  if (input.description) event["description"] = *input.description;
  // One of the two is enough, so a time without a date is passed on as well, along with the event
  // as read.
  if (input.date || input.time) {
    if (auto applied = apply_event_date_time(event, input.date, input.time); !applied) return fail(applied.error());
  }
  return event;
}

GoogleResult<CalendarEventRecord> google_update_calendar_event(const AppHandle& ctx, GoogleTasksState& state,
                                                         const UpdateCalendarEventInput& input) {
  // A date or time that can never be written is refused before Google is asked anything.
  if (input.date || input.time) {
    if (auto checked = check_event_date_time_input(input.date, input.time); !checked) return fail(checked.error());
  }
  auto token = get_access_token(ctx, state);
  if (!token) return fail(std::move(token.error()));
  auto client = open_google_client(ctx);
  if (!client) return fail(std::move(client.error()));
  const std::string url = google_event_url(ctx, input.calendar_id, input.event_id);
  auto read = google_api_call(**client, url, *token, label::kReadEvent);
  if (!read) return fail(std::move(read.error()));
  auto event = updated_event_document(std::move(*read), input);
  if (!event) return fail(std::move(event.error()));

  const PreparedRequest request = json_request("PUT", url, *token, json::write(*event));
  auto text = fetch_reply_text(**client, request, label::kUpdateEvent);
  if (!text) return fail(std::move(text.error()));
  const RecordDecoder<GoogleCalendarEventItem> decoder = decode_calendar_event_item;
  auto item = decode_reply<GoogleCalendarEventItem>(*text, label::kUpdateEvent, decoder);
  if (!item) return fail(std::move(item.error()));

  // The organizer comes from the document that was sent, not from the reply. When no record can be
  // made of the reply the call fails although Google has accepted the PUT, and the text says so.
  auto record = convert_calendar_event(std::move(*item), input.calendar_id, organizer_name(*event), std::nullopt);
  if (!record) return fail(std::string(kUpdatedWithoutStartText));
  return std::move(*record);
}

GoogleStatus google_delete_calendar_event(const AppHandle& ctx, GoogleTasksState& state, const std::string& calendar_id,
                                    const std::string& event_id) {
  auto token = get_access_token(ctx, state);
  if (!token) return fail(std::move(token.error()));
  auto client = open_google_client(ctx);
  if (!client) return fail(std::move(client.error()));
  // Nothing is read first and no reply is decoded; the status of this one request is the result.
  const PreparedRequest request = bearer_request("DELETE", google_event_url(ctx, calendar_id, event_id), *token);
  return send_google_request(**client, request, label::kDeleteEvent);
}

}  // namespace vornu::google_tasks
