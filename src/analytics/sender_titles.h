#pragma once
// What the sender page reports through its document title: its isolation check, a
// failed load of the tag library, readiness and its running count of handled
// events. Titles of a sender made under another consent epoch change nothing.
#include <string>
#include <string_view>

#include "analytics/analytics_service.h"

namespace vornu::analytics {


// The sender's title handler, on the main thread. A ready title after the isolation
// check starts the launch events, then hands over the held events (dropped when it
// came more than 10 s after the sender's start), then tells "main".
void on_sender_title_changed(AnalyticsService& service, std::string_view sender_epoch, const std::string& title);

}  // namespace vornu::analytics
