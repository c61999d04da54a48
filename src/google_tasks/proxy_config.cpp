/*
 * Reads, checks and writes the proxy setting kept in the credential store. Stored text passes
 * through a strict JSON decoder on loading, and an address typed by the user is normalised
 * separately by the validation function, which stores nothing itself. Loading never reports an
 * error, while decoding and validation return theirs to the caller.
 */
#include "google_tasks/proxy_config.h"

#include "common/app_handle.h"
#include "common/json_record.h"
#include "common/text.h"
#include "common/url.h"
#include "google_tasks/credential_entries.h"

namespace vornu::google_tasks {

Result<GoogleProxyConfig> decode_proxy_config(std::string_view text) {
  return json::decode_document<GoogleProxyConfig>(text, [](const json::Json& value) -> Result<GoogleProxyConfig> {
    // The numbers given to required_text are positions in this key list, so reordering the keys
    // means renumbering the two reads.
    auto fields = json::RecordReader::open(value, {.arrays = false}, {"mode", "url"});
    if (!fields) return fail(fields.error());
    GoogleProxyConfig config;
    VORNU_TRY_ASSIGN(config.mode, fields->required_text(0));
    VORNU_TRY_ASSIGN(config.url, fields->required_text(1));
    return config;
  });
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
  // A failed read and an entry holding nothing both end in the default, mode "system" with an
  // empty url.
  if (!stored || !*stored) return {};
  auto config = decode_proxy_config(**stored);
  if (!config) return {};
  return *config;
}

bool is_socks_proxy_url(std::string_view text) {
  for (std::string_view scheme : {"socks4://", "socks4a://", "socks5://", "socks5h://"}) {
    if (text.starts_with(scheme)) return true;
  }
  return false;
}

Result<std::string> validate_proxy_url(std::string_view input) {
  const std::string_view trimmed = text::trim(input);
  if (trimmed.empty()) return fail(std::string(kProxyEmptyText));
  std::string candidate(trimmed);
  const bool known_scheme = candidate.starts_with("http://") || candidate.starts_with("https://") ||
                            is_socks_proxy_url(candidate);
  if (!known_scheme) candidate = "http://" + candidate;
  // A SOCKS address is checked by the rules of an http one: the same host and port.
  const std::string checked =
      is_socks_proxy_url(candidate) ? "http://" + candidate.substr(candidate.find("://") + 3) : candidate;
  if (!url::parse(checked)) return fail(std::string(kProxyInvalidText));
  return candidate;
}

}  // namespace vornu::google_tasks
