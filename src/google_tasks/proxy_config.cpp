#include "google_tasks/proxy_config.h"

#include "common/app_handle.h"
#include "common/text.h"
#include "common/url.h"
#include "google_tasks/credential_entries.h"
#include "google_tasks/record_decoding.h"

namespace vornu::google_tasks {

Result<GoogleProxyConfig> decode_proxy_config(std::string_view text) {
  auto object = parse_object(text);
  if (!object) return fail(std::move(object.error()));
  auto mode = required_string(*object, "mode", text);
  if (!mode) return fail(std::move(mode.error()));
  auto url = required_string(*object, "url", text);
  if (!url) return fail(std::move(url.error()));
  return GoogleProxyConfig{std::move(*mode), std::move(*url)};
}

json::OrderedJson proxy_config_json(const GoogleProxyConfig& config) {
  json::OrderedJson out = json::OrderedJson::object();
  out["mode"] = config.mode;
  out["url"] = config.url;
  return out;
}

std::string write_mode_url_json(const GoogleProxyConfig& config) { return json::write(proxy_config_json(config)); }

GoogleProxyConfig load_proxy_config(const AppHandle& ctx) {
  auto entry = open_credential_entry(ctx, kProxyConfigEntry);
  if (!entry) return {};
  auto stored = entry->raw_read();
  if (!stored || !*stored) return {};
  auto config = decode_proxy_config(**stored);
  if (!config) return {};
  return *config;
}

Result<std::string> validate_proxy_url(std::string_view input) {
  const std::string_view trimmed = text::trim(input);
  if (trimmed.empty()) return fail(std::string(kProxyEmptyText));
  std::string candidate(trimmed);
  if (!candidate.starts_with("http://") && !candidate.starts_with("https://")) candidate = "http://" + candidate;
  if (!url::parse(candidate)) return fail(std::string(kProxyInvalidText));
  return candidate;
}

}  // namespace vornu::google_tasks
