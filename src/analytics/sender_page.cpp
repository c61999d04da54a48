/*
 * Answers requests on the sender's scheme with a page assembled from the settings, or with a bare
 * 403. serve_sender_page checks the consent flag, then the path, draws a nonce and passes it to
 * sender_page_response. That nonce goes into both the script tag and the policy header, and the
 * inline script runs only while the two agree.
 */
#include "analytics/sender_page.h"

#include "common/json.h"
#include "common/random_id.h"

namespace vornu::analytics {

namespace {

// The search resumes behind the inserted value, so a value that contains the placeholder is not
// expanded again. The placeholder must not be empty, or the loop could run without end.
void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
  for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
}

// The path of an absolute address ("scheme://host/path?query#fragment"), without
// query or fragment; empty when it has none.
std::string_view path_of(std::string_view uri) {
  if (const auto cut = uri.find_first_of("?#"); cut != std::string_view::npos) uri = uri.substr(0, cut);
  const auto scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos) return {};
  const auto path = uri.find('/', scheme_end + 3);
  return path == std::string_view::npos ? std::string_view{} : uri.substr(path);
}

}  // namespace

std::string sender_page_policy(const SenderSettings& settings, std::string_view nonce) {
  // base-uri and form-action do not fall back to default-src, so each needs its own 'none'.
  return "default-src 'none'; script-src 'nonce-" + std::string(nonce) + "' " + settings.tag_origin +
         "; connect-src " + settings.tag_origin + " " + settings.collection_source + "; img-src " +
         settings.collection_source +
         "; base-uri 'none'; form-action 'none'; frame-src 'none'; object-src 'none'";
}

shell::SchemeResponse sender_page_refusal() { return shell::SchemeResponse{403, {}, ""}; }

shell::SchemeResponse sender_page_response(const SenderSettings& settings, std::string_view nonce) {
  json::OrderedJson config;
  config["measurement_id"] = settings.measurement_id;
  config["test"] = false;
  std::string config_text = json::write(config);
  // "<" only stands inside JSON strings; escaped, no value can end the script element.
  replace_all(config_text, "<", "\\u003c");

  // A copy, because the template must keep its placeholders for the next page.
  std::string script = settings.script_template;
  replace_all(script, kSenderConfigPlaceholder, config_text);
  replace_all(script, kSenderAuditPlaceholder, "");

  std::string body = "<!doctype html><html><head><meta charset=\"utf-8\"><title>Vornu Analytics</title><script nonce=\"";
  body += nonce;
  body += "\">";
  body += script;
  body += "</script></head><body></body></html>";
  return shell::SchemeResponse{200,
                               {{"Content-Type", "text/html; charset=utf-8"},
                                {"Cache-Control", "no-store"},
                                {"Referrer-Policy", "no-referrer"},
                                {"Content-Security-Policy", sender_page_policy(settings, nonce)}},
                               std::move(body)};
}

shell::SchemeResponse serve_sender_page(AnalyticsService& service, const shell::SchemeRequest& request) {
  bool enabled = false;
  // A lock that cannot be had leaves `enabled` false, which ends in the refusal.
  if (auto guard = service.state_lock.lock()) enabled = service.state.persisted.enabled;
  if (!enabled) return sender_page_refusal();
  if (path_of(request.uri) != kSenderPagePath) return sender_page_refusal();
  return sender_page_response(service.host().sender, random_alphanumeric(32));
}

}  // namespace vornu::analytics
