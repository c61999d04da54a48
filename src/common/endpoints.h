#pragma once
// Where the system talks to: build-time defaults, replaced only by tests and the harness.
#include <chrono>
#include <optional>
#include <string>

namespace vornu {

struct GoogleEndpoints {
  std::string authorize_url;   // OAuth authorization page
  std::string token_url;       // OAuth token endpoint
  std::string userinfo_url;    // OpenID Connect user info
  std::string tasks_base;      // Tasks API v1 root, without a trailing slash
  std::string calendar_base;   // Calendar API v3 root, without a trailing slash
};

struct Endpoints {
  GoogleEndpoints google;
  std::string product_origin;  // the product server, e.g. "https://…"
  // Test-only TLS settings, empty in the product: a CA bundle to trust, and a
  // libcurl connect-to mapping ("HOST:443:127.0.0.1:PORT").
  std::string ca_file;
  std::string connect_to;
  // Test-only, empty in the product: replaces every product-server client's
  // request time-out (normally whole seconds chosen by each operation).
  std::optional<std::chrono::milliseconds> product_timeout;
};

// The product's values (Google's public addresses, the product server's origin).
Endpoints default_endpoints();

}  // namespace vornu
