#pragma once
// The blocking HTTP client on libcurl, shared by the Google client and the product
// server's client. One client serves one operation and is dropped when it ends.
//
// Defaults: no User-Agent, "Accept: */*", no Accept-Encoding (nothing is decoded),
// TLS verification on, no redirects followed, 30 s for the reply head and another
// 30 s for the body.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace vornu::http {

struct HttpLimits {
  std::chrono::milliseconds head{30'000};  // from the start of the request to the end of the reply head
  std::chrono::milliseconds body{30'000};  // from the end of the head to the end of the body; 0 = no limit
  // Longest wait for the next body bytes after the head (or the last bytes); 0 = off.
  std::chrono::milliseconds read_idle{0};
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
  std::vector<std::pair<std::string, std::string>> headers;  // of the final head, names as sent, values trimmed

  // The first header of that name, ASCII case aside.
  std::optional<std::string_view> header(std::string_view name) const;
};

// The final head of a reply (an interim 1xx head is never reported).
struct ReplyHead {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent, values trimmed

  // The first header of that name, compared without regard to ASCII case (HTTP/2
  // sends names in lower case, HTTP/1.1 servers as they like).
  std::optional<std::string_view> header(std::string_view name) const;
};

// A transport failure. `after_head` tells a failure while reading the body (second
// failure shape) from one before the reply head was complete (first shape).
// `description` names time-outs with "timed out", failed name lookups with "dns",
// connection failures with libcurl's "connect" wording; it never carries a proxy's
// user name or password.
struct TransportFailure {
  // What failed, for callers that decide by it rather than by the description.
  // kRequest: the request could not be built here (an address libcurl refuses), nothing was sent.
  enum class Kind { kConnect, kDns, kTimeout, kRequest };
  Kind kind = Kind::kConnect;
  bool after_head = false;
  std::string description;
};

// How a streamed transfer ended without a transport failure: the whole body was
// handed over, or a handler asked to stop.
enum class StreamEnd { kComplete, kStopped };

class HttpClient {
 public:
  struct Settings {
    ProxyRoute proxy;
    HttpLimits limits;
    std::string user_agent;                                // empty: no User-Agent header
    std::optional<std::chrono::milliseconds> connect_timeout;  // unset: limits.head
    std::string ca_file;     // test-only extra trust (empty in the product)
    std::string connect_to;  // test-only libcurl connect-to mapping (empty in the product)
  };

  // Return false to stop the transfer.
  using HeadHandler = std::function<bool(const ReplyHead& head)>;
  using DataHandler = std::function<bool(std::string_view bytes)>;

  // Fails with the client's description when libcurl cannot be set up.
  static Result<std::unique_ptr<HttpClient>> create(Settings settings);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends one request and reads the whole reply, whatever its status. Connections
  // are reused across calls on the same client. Not thread-safe: one operation, one thread.
  std::expected<HttpReply, TransportFailure> perform(const PreparedRequest& request);

  // Sends one request and hands over the reply as it arrives: `on_head` once the
  // final head is in, then `on_data` for each piece of the body (pieces as the
  // transport delivers them). Either handler may stop the transfer.
  std::expected<StreamEnd, TransportFailure> stream(const PreparedRequest& request, const HeadHandler& on_head,
                                                    const DataHandler& on_data);

  const Settings& settings() const { return settings_; }

 private:
  explicit HttpClient(Settings settings, void* handle);
  Settings settings_;
  void* curl_;                     // CURL*
  void* proxy_factory_ = nullptr;  // pxProxyFactory*, made on the first system-proxy request
  // The system proxy chosen for the last origin asked about: the pages of a listing ask once.
  std::string proxy_origin_;
  std::optional<std::string> proxy_for_origin_;
};

}  // namespace vornu::http
