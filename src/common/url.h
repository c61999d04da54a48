#pragma once
// A WHATWG URL parser for the special schemes "http" and "https", and the
// application/x-www-form-urlencoded parser. Hosts that need IDNA processing
// (non-ASCII, or a label beginning "xn--") are refused, never guessed at.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace vornu::url {

struct Url {
  std::string scheme;  // "http" or "https"
  std::string username;
  std::string password;
  std::string host;  // serialized: a lower-case domain, a dotted IPv4 address or "[ipv6]"
  std::optional<std::uint16_t> port;  // absent when it is the scheme's default
  std::vector<std::string> path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  std::string href() const;
  std::string protocol() const;  // "https:"
  std::string host_and_port() const;
  std::string hostname() const { return host; }
  std::string port_text() const;
  std::string pathname() const;
  std::string search() const;  // "" or "?…"
  std::string hash() const;    // "" or "#…"
};

// Parses `input` (UTF-8) against an optional base. Failure texts: "relative URL
// without a base", "unsupported URL scheme", "empty host", "invalid port number",
// "invalid IPv4 address", "invalid IPv6 address", "invalid domain character",
// "invalid international domain name".
Result<Url> parse(std::string_view input, const Url* base = nullptr);

// Name/value pairs of application/x-www-form-urlencoded text, in order: "+" is a
// space, percent escapes are decoded, invalid UTF-8 becomes U+FFFD.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view text);

// Percent-decoding of bytes ("%zz" stays as it is).
std::string percent_decode(std::string_view text);

}  // namespace vornu::url
