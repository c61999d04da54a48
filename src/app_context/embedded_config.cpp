/*
 * Looks up entries in the built-in configuration and parses its version and addresses. The ways of
 * reporting absence differ: a missing main window throws, a missing updater key gives an empty
 * string, and bad version or address text comes back as a failed Result. The address parser fills
 * its URL piece by piece but returns at the first part it rejects, so a caller never sees a
 * half-filled one.
 */
#include "app_context/embedded_config.h"

#include <algorithm>
#include <stdexcept>

#include "common/text.h"

namespace vornu::app_context {

// The reference points into windows, so it lasts only while that vector is left unchanged.
const WindowConfig& EmbeddedConfig::main_window() const {
  for (const auto& w : windows) {
    if (w.label == "main") return w;
  }
  throw std::logic_error("the configuration has no main window");
}

std::string EmbeddedConfig::updater_pubkey() const {
  const auto updater = plugins.find("updater");
  if (updater == plugins.end() || !updater->is_object()) return {};
  // Each level's type is checked before it is read, since the settings are free-form JSON.
  const auto key = updater->find("pubkey");
  if (key == updater->end() || !key->is_string()) return {};
  return key->get<std::string>();
}

Result<PackageInfo> load_package_info(const EmbeddedConfig& config) {
  auto version = parse_semver(config.version);
  if (!version) return fail("invalid version " + config.version + ": " + version.error());
  PackageInfo info;
  info.name = config.product_name;
  info.version = std::move(*version);
  info.authors = "Vornu";
  info.description = "Vornu - Google Tasks Windows 桌面客户端";
  info.package_name = "vornu";
  return info;
}

Result<ParsedUrl> parse_absolute_url(std::string_view text) {
  const auto sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return fail("relative URL without a base");
  ParsedUrl url;
  url.text = std::string(text);
  for (char c : text.substr(0, sep)) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '-' || c == '.';
    if (!ok) return fail("invalid scheme");
  }
  if (!((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'))) return fail("invalid scheme");
  url.scheme = text::ascii_lower(text.substr(0, sep));
  std::string_view rest = text.substr(sep + 3);
  const auto path_at = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, path_at);
  // Query and fragment stay in the path.
  url.path = path_at == std::string_view::npos ? "/" : std::string(rest.substr(path_at));
  if (url.path.front() != '/') url.path = "/" + url.path;
  if (authority.find('@') != std::string_view::npos) return fail("credentials are not allowed in this address");
  std::string_view host = authority;
  if (const auto colon = authority.rfind(':'); colon != std::string_view::npos && authority.find(']') == std::string_view::npos) {
    host = authority.substr(0, colon);
    const std::string_view port = authority.substr(colon + 1);
    // "host:" is accepted and leaves the port unset.
    if (!port.empty()) {
      if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return fail("invalid port number");
      }
      // Five digits at most, so the value stays within 99999 and std::stoi cannot overflow.
      const int value = std::stoi(std::string(port));
      if (value > 65535) return fail("invalid port number");
      url.port = static_cast<std::uint16_t>(value);
    }
  }
  if (host.empty()) return fail("empty host");
  url.host = text::ascii_lower(host);
  return url;
}

}  // namespace vornu::app_context
