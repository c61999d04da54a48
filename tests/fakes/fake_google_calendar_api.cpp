#include "fakes/fake_google_calendar_api.h"

namespace vornu::testing {

using nlohmann::ordered_json;
using Call = FakeGoogleServer::Call;

FakeCalendarApi::FakeCalendarApi(FakeGoogleServer& server) : server_(server) { install(); }

void FakeCalendarApi::add_calendar(ordered_json entry) {
  std::lock_guard lock(server_.mutex());
  entry["kind"] = "calendar#calendarListEntry";
  calendars_.push_back(std::move(entry));
}

void FakeCalendarApi::add_event(const std::string& calendar_id, ordered_json event) {
  std::lock_guard lock(server_.mutex());
  events_[calendar_id].push_back(std::move(event));
}

ordered_json FakeCalendarApi::event(const std::string& calendar_id, const std::string& event_id) const {
  std::lock_guard lock(server_.mutex());
  auto it = events_.find(calendar_id);
  if (it == events_.end()) return nullptr;
  for (const auto& e : it->second) {
    if (e["id"] == event_id) return e;
  }
  return nullptr;
}

void FakeCalendarApi::set_put_reply(std::optional<std::string> body) {
  std::lock_guard lock(server_.mutex());
  put_reply_ = std::move(body);
}

void FakeCalendarApi::set_page_size(std::size_t size) {
  std::lock_guard lock(server_.mutex());
  page_size_ = size;
}

void FakeCalendarApi::install() {
  auto guard = [this](const Call& call) {
    if (failures_.apply(call.req, call.res)) return false;
    return require_bearer(call.req, call.res);
  };
  auto not_found = [](const Call& call) { reply_json(call.res, 404, google_error_body(404, "Not Found")); };

  server_.route("GET", "/calendar/v3/users/me/calendarList", [this, guard](const Call& call) {
    if (!guard(call)) return;
    std::lock_guard lock(server_.mutex());
    reply_json(call.res, 200, page_of(calendars_, call.req, page_size_, "calendar#calendarList").dump());
  });

  server_.route("GET", "/calendar/v3/calendars/([^/]+)/events", [this, guard, not_found](const Call& call) {
    if (!guard(call)) return;
    std::lock_guard lock(server_.mutex());
    auto it = events_.find(form_decode(call.groups[0]));
    if (it == events_.end()) return not_found(call);
    reply_json(call.res, 200, page_of(it->second, call.req, page_size_, "calendar#events").dump());
  });

  auto with_event = [this, guard, not_found](const Call& call, auto&& then) {
    if (!guard(call)) return;
    std::lock_guard lock(server_.mutex());
    auto it = events_.find(form_decode(call.groups[0]));
    if (it == events_.end()) return not_found(call);
    const std::string event_id = form_decode(call.groups[1]);
    for (std::size_t i = 0; i < it->second.size(); ++i) {
      if (it->second[i]["id"] == event_id) return then(it->second, i);
    }
    not_found(call);
  };

  server_.route("GET", "/calendar/v3/calendars/([^/]+)/events/([^/]+)", [with_event](const Call& call) {
    with_event(call, [&](std::vector<ordered_json>& events, std::size_t i) {
      reply_json(call.res, 200, events[i].dump());
    });
  });

  server_.route("PUT", "/calendar/v3/calendars/([^/]+)/events/([^/]+)", [this, with_event](const Call& call) {
    auto body = ordered_json::parse(call.req.body, nullptr, false);
    if (!body.is_object()) return reply_json(call.res, 400, google_error_body(400, "Invalid JSON payload"));
    with_event(call, [&](std::vector<ordered_json>& events, std::size_t i) {
      const ordered_json id = events[i]["id"];
      events[i] = body;
      events[i]["id"] = id;
      reply_json(call.res, 200, put_reply_ ? *put_reply_ : events[i].dump());
    });
  });

  server_.route("DELETE", "/calendar/v3/calendars/([^/]+)/events/([^/]+)", [with_event](const Call& call) {
    with_event(call, [&](std::vector<ordered_json>& events, std::size_t i) {
      events.erase(events.begin() + static_cast<long>(i));
      call.res.status = 204;
    });
  });
}

}  // namespace vornu::testing
