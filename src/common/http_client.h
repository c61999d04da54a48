#pragma once
// The blocking HTTP client on libcurl, shared by the Google client and the product
// server's client. One client serves one operation and is dropped when it ends; a
// ConnectionPool lets the clients of one run of operations (a synchronisation pass)
// find the connections the earlier ones left open.
//
// Defaults: no User-Agent, "Accept: */*", no Accept-Encoding (nothing is decoded),
// TLS verification on, no redirects followed, 30 s to connect (name lookup, proxy,
// TCP and TLS), 30 s from the request's sending to the end of the reply head, and
// another 30 s for the body.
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

// How long a connection may take to be ready for the request: name lookup, the
// connection to the server or the proxy, the proxy's tunnel and the TLS handshake. Kept
// short: meanwhile the app can only wait, and a network that swallows connections (a
// dead Wi-Fi, a captive portal) must show as offline soon.
inline constexpr std::chrono::milliseconds kDefaultConnectTimeout{6'000};

struct HttpLimits {
  // From the moment the request is sent on a ready connection to the end of the reply
  // head; the connection's own setting up is the connect time-out's.
  std::chrono::milliseconds head{30'000};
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

// The final head of a reply. An interim head (100, 102, 103, any 1xx) is never
// reported; a connection that ends after one, with no final head, is a transport
// failure: the answer was promised and lost.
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
  // No connection was established (refused, unreachable, the name did not resolve, or
  // the connect time-out expired): the request cannot have reached the server.
  bool never_connected = false;
  std::string description;
};

// How a streamed transfer ended without a transport failure: the whole body was
// handed over, or a handler asked to stop.
enum class StreamEnd { kComplete, kStopped };

// The connections of one run of operations, such as a synchronisation pass. Each
// client borrows one transfer handle from it for its life and gives it back with
// its open connections, so the next client starts on a warm connection; clients on
// several threads at once each hold a handle (and its connections) of their own.
// TLS sessions and name lookups are shared by all of the pool's handles, and the
// system proxy is asked once per origin. The pool outlives its clients (they hold it).
//
// A multiplexed pool runs every transfer of its clients on one multi handle, driven by
// a thread of its own, so that transfers from several threads share connections: over
// HTTP/2 (asked for by ALPN) one connection per origin carries them all as streams,
// at most `max_streams` at once; a server or proxy that answers only HTTP/1.1 gets up
// to `max_connections` connections, the transfers beyond them waiting for one.
class ConnectionPool {
 public:
  struct Multiplexing {
    std::size_t max_streams = 100;
    std::size_t max_connections = 6;
    // A kept connection idle longer than this is not used again but closed.
    std::chrono::seconds max_idle{60};
  };
  static std::shared_ptr<ConnectionPool> create();
  static std::shared_ptr<ConnectionPool> create(Multiplexing multiplexing);
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // The route chosen when the pool was made, for the clients built on it; unset for
  // a pool whose clients each bring their own.
  std::optional<ProxyRoute> route;

  // Handles made so far: at most one per client alive at the same time.
  std::size_t handles_made() const;

  bool multiplexed() const;
  // When the pool's last transfer ended (its making, before any).
  std::chrono::steady_clock::time_point last_used() const;
  // Connections opened so far, and how many of the transfers went over HTTP/2.
  std::size_t connections_opened() const;
  std::size_t http2_transfers() const;

  // For HttpClient.
  void* acquire();             // a transfer handle with its connections, idle or new
  void release(void* handle);  // back into the idle list, connections kept
  void* share_handle() const;  // CURLSH*: the TLS sessions and name lookups
  std::optional<std::string> system_proxy_for(const std::string& origin);
  // Runs a prepared transfer on the pool's driver and waits for its end (multiplexed
  // pools only); `transfer` is the client's bookkeeping, handed to the driver's checks.
  int run_multiplexed(void* easy, void* transfer);
  bool speaks_only_http1(const std::string& origin) const;
  void note_http1(const std::string& origin);
  std::chrono::seconds max_idle() const;

  struct State;  // the libcurl share, its locks, the idle handles, the proxy answers

 private:
  ConnectionPool();
  std::unique_ptr<State> state_;
};

class HttpClient {
 public:
  struct Settings {
    ProxyRoute proxy;
    HttpLimits limits;
    std::string user_agent;  // empty: no User-Agent header
    // Setting up the connection (see kDefaultConnectTimeout); unset: that default.
    std::optional<std::chrono::milliseconds> connect_timeout;
    // The Accept-Encoding header, the reply decoded by libcurl ("gzip"); empty: none,
    // and the body is handed over as sent.
    std::string accept_encoding;
    std::string ca_file;     // test-only extra trust (empty in the product)
    std::string connect_to;  // test-only libcurl connect-to mapping (empty in the product)
    // The connections to use; unset: a pool of the client's own, dropped with it.
    std::shared_ptr<ConnectionPool> pool;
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
  // are reused across calls on the same client. A POST or PATCH goes out once: when
  // the kept connection it went out on dies without a reply byte, libcurl's silent
  // re-send on a new connection is refused and the call fails as a lost answer
  // (kConnect, never_connected false), so that the caller can look before sending
  // again. Not thread-safe: one operation, one thread.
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
  void* curl_;  // the transfer handle borrowed from settings_.pool
};

}  // namespace vornu::http
