#pragma once
// The sender page: one HTML document with one inline script, served on the
// vrnmetrics scheme to the hidden sender web view while analytics is on.
#include <string>
#include <string_view>

#include "analytics/analytics_service.h"
#include "analytics/sender_settings.h"
#include "shell/schemes.h"

namespace vornu::analytics {

inline constexpr std::string_view kSenderPagePath = "/index.html";

// The page for one nonce: status 200, Content-Type, Cache-Control, Referrer-Policy and
// Content-Security-Policy in that order, the document as body.
shell::SchemeResponse sender_page_response(const SenderSettings& settings, std::string_view nonce);

// 403, no header, no body.
shell::SchemeResponse sender_page_refusal();

// "default-src 'none'; script-src 'nonce-…' <tag origin>; connect-src …; …".
std::string sender_page_policy(const SenderSettings& settings, std::string_view nonce);

// The handler of the vrnmetrics scheme: the page with a new nonce for exactly
// "/index.html" (query ignored, any method) while analytics is on; the refusal
// otherwise, a broken state lock included. Looks only at the lock and the path.
shell::SchemeResponse serve_sender_page(AnalyticsService& service, const shell::SchemeRequest& request);

}  // namespace vornu::analytics
