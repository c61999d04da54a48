/*
 * Runs the calendar commands on the blocking pool and turns their results into JSON or an error
 * text. Each command wrapper moves its arguments into a closure, whose _blocking body calls the
 * calendar function and converts the answer. The delete and update commands also read the
 * analytics epoch before they queue the work, and their bodies record success or failure under
 * that epoch before answering. Update arguments are decoded from JSON by a separate function here.
 */
#include "google_tasks/calendar_commands.h"

#include "common/app_handle.h"
#include "common/blocking.h"
#include "common/json_record.h"
#include "google_tasks/calendar_reading.h"
#include "google_tasks/error_kind.h"
#include "google_tasks/handle_parts.h"
#include "sync_engine/mutation_inputs.h"
#include "sync_engine/ports.h"

namespace vornu::google_tasks {
namespace {

using json::Json;
using json::OrderedJson;

// A null `error` means success and gives the error code "none"; otherwise the code comes from
// classify_error_kind, so the failure's text does not go into the event.
void record_calendar_result(const AppHandle& ctx, const std::optional<std::string>& epoch, std::string_view operation,
                            const GoogleFailure* error) {
  Json params = Json::object();
  params["operation"] = operation;
  params["result"] = error ? "failure" : "success";
  params["error_code"] = error ? std::string(classify_error_kind(*error)) : std::string("none");
  // Without an epoch or an analytics object nothing is recorded, and the command's own result is
  // unaffected.
  if (!epoch || !ctx.analytics) return;
  ctx.analytics->enqueue_native_event(ctx, epoch, "vrn_calendar_result", std::move(params), "main");
}

}  // namespace

Result<UpdateCalendarEventInput> update_calendar_event_input_from_json(const Json& value) {
  // The numbers passed to the readers below are positions in this name list: 0 is calendar_id, 2
  // is title, 5 is time. Reordering or inserting a name means renumbering those calls, or values
  // land in the wrong fields.
  auto fields = json::RecordReader::open(
      value, {.name = "UpdateCalendarEventInput", .wording = json::Wording::plain_naming_field},
      {"calendar_id", "event_id", "title", "description", "date", "time"});
  if (!fields) return fail(fields.error());
  UpdateCalendarEventInput input;
  VORNU_TRY_ASSIGN(input.calendar_id, fields->required_text(0));
  VORNU_TRY_ASSIGN(input.event_id, fields->required_text(1));
  // From here on the fields are optional, so an update can carry just some of them; only the two
  // ids above are required.
  VORNU_TRY_ASSIGN(input.title, fields->optional_text(2));
  VORNU_TRY_ASSIGN(input.description, fields->optional_text(3));
  VORNU_TRY_ASSIGN(input.date, fields->optional_text(4));
  VORNU_TRY_ASSIGN(input.time, fields->optional_text(5));
  return input;
}

namespace {

Result<OrderedJson> google_calendar_lists_blocking(const AppHandle& ctx, GoogleTasksState& state) {
  auto entries = google_calendar_lists(ctx, state);
  // Only the text crosses to the command's caller; the failure's kind is dropped here.
  if (!entries) return fail(std::move(entries.error().text));
  OrderedJson out = OrderedJson::array();
  for (const auto& entry : *entries) out.push_back(to_json(entry));
  return out;
}

Result<OrderedJson> google_calendar_events_blocking(const AppHandle& ctx, GoogleTasksState& state,
                                                    const std::string& month,
                                                    const std::optional<std::vector<std::string>>& calendar_ids) {
  auto events = google_calendar_events(ctx, state, month, calendar_ids);
  if (!events) return fail(std::move(events.error().text));
  OrderedJson out = OrderedJson::array();
  for (const auto& event : *events) out.push_back(to_json(event));
  return out;
}

Result<OrderedJson> google_delete_calendar_event_blocking(const AppHandle& ctx, GoogleTasksState& state,
                                                          const std::string& calendar_id, const std::string& event_id,
                                                          const std::optional<std::string>& epoch) {
  GoogleStatus deleted = google_delete_calendar_event(ctx, state, calendar_id, event_id);
  // Must come before the return below, which moves the text out of the same error object that this
  // call classifies. The pointer is used only during the call.
  record_calendar_result(ctx, epoch, "delete", deleted ? nullptr : &deleted.error());
  if (!deleted) return fail(std::move(deleted.error().text));
  // A deletion has nothing to return, so success is JSON null.
  return OrderedJson(nullptr);
}

Result<OrderedJson> google_update_calendar_event_blocking(const AppHandle& ctx, GoogleTasksState& state,
                                                          const UpdateCalendarEventInput& input,
                                                          const std::optional<std::string>& epoch) {
  auto event = google_update_calendar_event(ctx, state, input);
  // Both outcomes are recorded before the event is converted or the error text is moved away.
  record_calendar_result(ctx, epoch, "update", event ? nullptr : &event.error());
  if (!event) return fail(std::move(event.error().text));
  return to_json(*event);
}

}  // namespace

// The body gets its own copy of the handle and of the arguments.
Result<OrderedJson> google_calendar_lists_command(const AppHandle& ctx, GoogleTasksState& state) {
  // `state` is captured by reference, unlike the handle, so it must outlive the body running on
  // the pool.
  return run_on_blocking_pool(ctx, [ctx, &state]() { return google_calendar_lists_blocking(ctx, state); });
}

Result<OrderedJson> google_calendar_events_command(const AppHandle& ctx, GoogleTasksState& state, std::string month,
                                                   std::optional<std::vector<std::string>> calendar_ids) {
  // The moved-in arguments belong to the closure, so the body can take them by const reference for
  // as long as it runs.
  return run_on_blocking_pool(ctx, [ctx, &state, month = std::move(month), calendar_ids = std::move(calendar_ids)]() {
    return google_calendar_events_blocking(ctx, state, month, calendar_ids);
  });
}

Result<OrderedJson> google_delete_calendar_event_command(const AppHandle& ctx, GoogleTasksState& state,
                                                         std::string calendar_id, std::string event_id) {
  // Read before the work is queued, so the result is recorded under the epoch in force when the
  // command was called, even if it changes while the request runs.
  const std::optional<std::string> epoch = analytics_epoch(ctx);
  return run_on_blocking_pool(ctx,
      [ctx, &state, calendar_id = std::move(calendar_id), event_id = std::move(event_id), epoch]() {
        return google_delete_calendar_event_blocking(ctx, state, calendar_id, event_id, epoch);
      });
}

Result<OrderedJson> google_update_calendar_event_command(const AppHandle& ctx, GoogleTasksState& state,
                                                         UpdateCalendarEventInput input) {
  // Taken at call time for the same reason as in the delete command, then copied into the closure.
  const std::optional<std::string> epoch = analytics_epoch(ctx);
  return run_on_blocking_pool(ctx, [ctx, &state, input = std::move(input), epoch]() {
    return google_update_calendar_event_blocking(ctx, state, input, epoch);
  });
}

}  // namespace vornu::google_tasks
