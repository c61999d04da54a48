#pragma once
// The proxy setting: mode "none", "system" (default) or "custom" with an address,
// stored as {"mode":…,"url":…} in the credential entry google_tasks_proxy_config.
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace vornu {
struct AppHandle;
}

namespace vornu::google_tasks {

inline constexpr std::string_view kProxyEmptyText = "请填写 HTTP 代理地址，例如 http://127.0.0.1:7890";
inline constexpr std::string_view kProxyInvalidText = "代理地址格式不正确，例如 http://127.0.0.1:7890";
inline constexpr std::string_view kProxyModeText = "代理模式不正确";

struct GoogleProxyConfig {
  std::string mode = "system";
  std::string url;
  bool operator==(const GoogleProxyConfig&) const = default;
};

// The stored setting, or the default for anything missing or undecodable. No lock.
GoogleProxyConfig load_proxy_config(const AppHandle& ctx);

// The trimmed address with "http://" put in front unless it begins with "http://",
// "https://" or one of the SOCKS schemes of is_socks_proxy_url (case-sensitive),
// when it parses as a WHATWG URL.
Result<std::string> validate_proxy_url(std::string_view text);
// Whether the address begins with "socks4://", "socks4a://", "socks5://" or
// "socks5h://" (the last resolves names at the proxy): the client speaks those too.
bool is_socks_proxy_url(std::string_view text);

// The stored form: compact {"mode":…,"url":…}.
std::string write_mode_url_json(const GoogleProxyConfig& config);
json::OrderedJson proxy_config_json(const GoogleProxyConfig& config);

// Both keys required strings, others ignored; the stored text also refuses
// duplicate keys and trailing text (the strict reader does both).
Result<GoogleProxyConfig> decode_proxy_config(std::string_view text);

}  // namespace vornu::google_tasks
