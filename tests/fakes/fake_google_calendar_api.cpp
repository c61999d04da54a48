/*
 * Answers the calendar list and event requests of the Google Calendar API from memory. The
 * constructor installs the routes on the shared server; a request passes a guard for set-up
 * failures and the bearer token before it reads or changes calendars_ and events_ under the
 * server's mutex, which the methods called by tests take too. Event listing filters and sorts by
 * times parsed to Unix seconds, while PUT checks the written times before it replaces the event.
 */
#include "fakes/fake_google_calendar_api.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace vornu::testing {

using nlohmann::ordered_json;
using Call = FakeGoogleServer::Call;

// The installed routes hold `this`, so the server is stopped before the members they use are
// destroyed.
FakeCalendarApi::~FakeCalendarApi() { server_.stop(); }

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
    // On a const object [] needs the key to exist, so every event added must carry an "id".
    if (e["id"] == event_id) return e;
  }
  return nullptr;
}

void FakeCalendarApi::set_put_reply(std::optional<std::string> body) {
  std::lock_guard lock(server_.mutex());
  // Changes just the body of later PUT answers; the event itself is still stored. std::nullopt
  // brings back the normal answer.
  put_reply_ = std::move(body);
}

void FakeCalendarApi::set_page_size(std::size_t size) {
  std::lock_guard lock(server_.mutex());
  page_size_ = size;
}

namespace {

// Unix seconds of "YYYY-MM-DD" (midnight UTC) or "YYYY-MM-DDTHH:MM:SS[.fff](Z|±HH:MM)".
std::optional<std::int64_t> rfc3339_seconds(const std::string& text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d", &y, &mo, &d) != 3) return std::nullopt;
  std::int64_t offset = 0;
  if (text.size() > 10) {
    if (std::sscanf(text.c_str() + 10, "T%2d:%2d:%2d", &h, &mi, &sec) != 3) return std::nullopt;
    // The search starts after the 19 characters of YYYY-MM-DDTHH:MM:SS, so the date's hyphens are
    // not taken for an offset sign and a fraction is passed over. A time without a zone gives no
    // value.
    const auto zone = text.find_first_of("Z+-", 19);
    if (zone == std::string::npos) return std::nullopt;
    if (text[zone] != 'Z') {
      int oh = 0, om = 0;
      if (std::sscanf(text.c_str() + zone + 1, "%2d:%2d", &oh, &om) != 2) return std::nullopt;
      offset = (text[zone] == '+' ? 1 : -1) * (oh * 3600 + om * 60);
    }
  }
  std::tm parts{};
  parts.tm_year = y - 1900;
  parts.tm_mon = mo - 1;
  parts.tm_mday = d;
  parts.tm_hour = h;
  parts.tm_min = mi;
  parts.tm_sec = sec;
  // timegm reads the fields as UTC, so the offset must come off: 09:30+08:00 is 09:30 minus 28800
  // seconds, that is 01:30 UTC. mktime would bring in the machine's own zone.
  return static_cast<std::int64_t>(timegm(&parts)) - offset;
}

std::optional<std::int64_t> event_time(const ordered_json& event, const char* which) {
  if (!event.contains(which) || !event[which].is_object()) return std::nullopt;
  const ordered_json& at = event[which];
  if (at.contains("dateTime") && at["dateTime"].is_string()) return rfc3339_seconds(at["dateTime"].get<std::string>());
  if (at.contains("date") && at["date"].is_string()) return rfc3339_seconds(at["date"].get<std::string>());
  return std::nullopt;
}

bool is_digits(const std::string& text, std::size_t at, std::size_t n) {
  // Callers may ask past the end of the text and get false; the fraction loop in
  // refused_event_time stops on this.
  if (text.size() < at + n) return false;
  for (std::size_t i = at; i < at + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// A date Google takes: YYYY-MM-DD of a day the calendar has.
bool is_calendar_date(const std::string& text) {
  // The shape is settled before std::stoi runs, so it sees digits only and cannot throw.
  if (text.size() != 10 || !is_digits(text, 0, 4) || text[4] != '-' || !is_digits(text, 5, 2) || text[7] != '-' ||
      !is_digits(text, 8, 2)) {
    return false;
  }
  const int y = std::stoi(text.substr(0, 4)), m = std::stoi(text.substr(5, 2)), d = std::stoi(text.substr(8, 2));
  static constexpr int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1) return false;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= lengths[m - 1] + (m == 2 && leap ? 1 : 0);
}

// Google's check of a written start or end: a real date, or an RFC 3339 date-time
// (two-digit fields, optional fraction) that carries an offset or comes with a
// timeZone. The reason text when it refuses.
std::optional<std::string> refused_event_time(const ordered_json& event, const char* which) {
  // An absent field is accepted, so a PUT body may leave out start or end.
  if (!event.contains(which)) return std::nullopt;
  const ordered_json& at = event[which];
  if (!at.is_object()) return std::string("Invalid ") + which + " time.";
  if (at.contains("date") && at["date"].is_string()) {
    if (!is_calendar_date(at["date"].get<std::string>())) return std::string("Invalid ") + which + " time.";
    return std::nullopt;
  }
  if (!at.contains("dateTime") || !at["dateTime"].is_string()) return std::string("Missing ") + which + " time.";
  const std::string text = at["dateTime"].get<std::string>();
  // The order of the tests matters: substr(0, 10) copes with short text, the size test must come
  // before text[10] is read, and std::stoi runs after its digits are checked.
  if (!is_calendar_date(text.substr(0, 10)) || text.size() < 19 || text[10] != 'T' || !is_digits(text, 11, 2) ||
      text[13] != ':' || !is_digits(text, 14, 2) || text[16] != ':' || !is_digits(text, 17, 2) ||
      std::stoi(text.substr(11, 2)) > 23 || std::stoi(text.substr(14, 2)) > 59) {
    return std::string("Invalid ") + which + " time.";
  }
  std::size_t rest = 19;
  if (rest < text.size() && text[rest] == '.') {
    ++rest;
    while (is_digits(text, rest, 1)) ++rest;
  }
  // What is left is the offset or nothing: 09:30:00.250+08:00 leaves "+08:00". An empty rest
  // passes if timeZone names a zone.
  const std::string offset = text.substr(rest);
  const bool has_offset = offset == "Z" || (offset.size() == 6 && (offset[0] == '+' || offset[0] == '-') &&
                                            is_digits(offset, 1, 2) && offset[3] == ':' && is_digits(offset, 4, 2));
  if (!offset.empty() && !has_offset) return std::string("Invalid ") + which + " time.";
  if (!has_offset && (!at.contains("timeZone") || !at["timeZone"].is_string() || at["timeZone"] == "")) {
    return std::string("Missing time zone definition for ") + which + " time.";
  }
  return std::nullopt;
}

}  // namespace

void FakeCalendarApi::install() {
  // False tells the route to return at once. The routes copy this lambda because they outlive
  // install().
  auto guard = [this](const Call& call) {
    if (failures_.apply(call.req, call.res)) return false;
    return require_bearer(server_, call.req, call.res);
  };
  auto not_found = [](const Call& call) { reply_json(call.res, 404, google_error_body(404, "Not Found")); };

  server_.route("GET", "/calendar/v3/users/me/calendarList", [this, guard](const Call& call) {
    if (!guard(call)) return;
    std::lock_guard lock(server_.mutex());
    reply_json(call.res, 200, page_of(calendars_, call.req, page_size_, "calendar#calendarList", 100, 250).dump());
  });

  server_.route("GET", "/calendar/v3/calendars/([^/]+)/events", [this, guard, not_found](const Call& call) {
    if (!guard(call)) return;
    std::lock_guard lock(server_.mutex());
    const std::string calendar_id = form_decode(call.groups[0]);
    auto it = events_.find(calendar_id);
    // A known calendar without events gives an empty page; 404 is for an id found in neither
    // place.
    const bool listed = std::any_of(calendars_.begin(), calendars_.end(),
                                    [&](const ordered_json& c) { return c.value("id", "") == calendar_id; });
    if (it == events_.end() && !listed) return not_found(call);
    // Google's window: an event shows when it ends after timeMin and starts before
    // timeMax; orderBy=startTime (allowed with singleEvents) sorts by start.
    const auto query = query_pairs(call.req);
    std::vector<ordered_json> shown;
    if (it != events_.end()) {
      for (const auto& event : it->second) {
        const auto start = event_time(event, "start"), end = event_time(event, "end");
        // A bound that does not parse must not hide anything: value_or(*end - 1) makes the test
        // end <= end - 1, which is false, and timeMax mirrors it with *start + 1. An event that
        // ends exactly at timeMin is left out.
        if (query.count("timeMin") && end && *end <= rfc3339_seconds(query.at("timeMin")).value_or(*end - 1)) continue;
        if (query.count("timeMax") && start && *start >= rfc3339_seconds(query.at("timeMax")).value_or(*start + 1)) continue;
        shown.push_back(event);
      }
    }
    if (query.count("orderBy") && query.at("orderBy") == "startTime") {
      if (!query.count("singleEvents") || query.at("singleEvents") != "true") {
        return reply_json(call.res, 400, google_error_body(400, "The requested ordering is not available for the particular query."));
      }
      // Stable, so events with equal starts keep their stored order; one without a readable start
      // sorts as 0.
      std::stable_sort(shown.begin(), shown.end(), [](const ordered_json& a, const ordered_json& b) {
        return event_time(a, "start").value_or(0) < event_time(b, "start").value_or(0);
      });
    }
    reply_json(call.res, 200, page_of(shown, call.req, page_size_, "calendar#events", 250, 2500).dump());
  });

  // Finds the event and runs `then` with the mutex still held, so no other request can come
  // between lookup and change. It passes the vector and the index, not just the event, because
  // DELETE has to erase.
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
    // With exceptions off, bad JSON gives a discarded value, which is not an object and so ends in
    // the 400 below.
    auto body = ordered_json::parse(call.req.body, nullptr, false);
    if (!body.is_object()) return reply_json(call.res, 400, google_error_body(400, "Invalid JSON payload"));
    with_event(call, [&](std::vector<ordered_json>& events, std::size_t i) {
      // Both times are checked before anything is stored, so a refused PUT leaves the event as it
      // was.
      for (const char* which : {"start", "end"}) {
        if (auto refused = refused_event_time(body, which)) {
          return reply_json(call.res, 400, google_error_body(400, *refused));
        }
      }
      // Copied first because the next line replaces the whole event: fields absent from the body
      // disappear, and an id in the body is overridden.
      const ordered_json id = events[i]["id"];
      events[i] = body;
      events[i]["id"] = id;
      reply_json(call.res, 200, put_reply_ ? *put_reply_ : events[i].dump());
    });
  });

  server_.route("DELETE", "/calendar/v3/calendars/([^/]+)/events/([^/]+)", [with_event](const Call& call) {
    with_event(call, [&](std::vector<ordered_json>& events, std::size_t i) {
      // The calendar's key stays in events_ after its last event goes, so listing its events still
      // gives an empty page, not 404.
      events.erase(events.begin() + static_cast<long>(i));
      call.res.status = 204;
    });
  });
}

}  // namespace vornu::testing
