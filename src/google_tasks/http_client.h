#pragma once
// The blocking HTTP client of the Google client, on libcurl. One client serves one
// operation (a listing with all its pages, an update's read and write) and is
// dropped when it ends; every client reads the proxy setting anew.
//
// Defaults: no User-Agent, "Accept: */*", TLS verification on, no redirects
// followed, 30 s for the reply head and another 30 s for the body.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"

namespace vornu {
struct AppHandle;
}

namespace vornu::google_tasks {

struct HttpLimits {
  std::chrono::milliseconds head{30'000};  // from the start of the request to the end of the reply head
  std::chrono::milliseconds body{30'000};  // from the end of the head to the end of the body
};

// How the client reaches the network.
struct ProxyRoute {
  enum class Kind { kDirect, kCustom, kSystem };
  Kind kind = Kind::kSystem;
  std::string url;  // kCustom only: the validated proxy address
};

// One request. The bearer token, when set, goes into "Authorization: Bearer …".
struct PreparedRequest {
  std::string method;  // "GET", "POST", "PUT", "PATCH", "DELETE"
  std::string url;     // absolute; path ids already form-encoded
  std::optional<std::string> bearer_token;
  std::vector<std::pair<std::string, std::string>> headers;  // extra headers, e.g. Content-Type
  std::optional<std::string> body;
};

// What came back: the status and the body as raw bytes.
struct HttpReply {
  long status = 0;
  std::string body;
};

// A transport failure. `after_head` tells a failure while reading the body (second
// failure shape) from one before the reply head was complete (first shape).
// `description` names time-outs with "timed out", failed name lookups with "dns",
// connection failures with libcurl's "connect" wording; it never carries a proxy's
// user name or password.
struct TransportFailure {
  bool after_head = false;
  std::string description;
};

class HttpClient {
 public:
  struct Settings {
    ProxyRoute proxy;
    HttpLimits limits;
    std::string ca_file;     // test-only extra trust (empty in the product)
    std::string connect_to;  // test-only libcurl connect-to mapping (empty in the product)
  };

  // Fails with the client's description when libcurl cannot be set up.
  static Result<std::unique_ptr<HttpClient>> create(Settings settings);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends one request and reads the whole reply, whatever its status. Connections
  // are reused across calls on the same client. Not thread-safe: one operation, one thread.
  std::expected<HttpReply, TransportFailure> perform(const PreparedRequest& request);

  const Settings& settings() const { return settings_; }

 private:
  explicit HttpClient(Settings settings, void* handle);
  Settings settings_;
  void* curl_;                     // CURL*
  void* proxy_factory_ = nullptr;  // pxProxyFactory*, made on the first system-proxy request
};

// A new client from the stored proxy setting and the context's endpoint TLS
// settings. Failures: the text of validate_proxy_url for a bad stored custom
// address, or "创建网络客户端失败：" and the client's description.
Result<std::unique_ptr<HttpClient>> build_http_client(const AppHandle& ctx, HttpLimits limits = {});

}  // namespace vornu::google_tasks
