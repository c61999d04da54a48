#pragma once
// The Google client's HTTP client: the shared transport, built from the stored
// proxy setting. Every client reads the proxy setting anew, except within a
// synchronisation pass, whose clients share the connections and the route of the
// pass (AppHandle::connections).
#include <memory>
#include <string_view>

#include "common/http_client.h"
#include "common/result.h"

namespace vornu {
struct AppHandle;
}

namespace vornu::google_tasks {

using http::HttpClient;
using http::HttpLimits;
using http::HttpReply;
using http::PreparedRequest;
using http::ProxyRoute;
using http::TransportFailure;

// Google's replies are asked for compressed; libcurl decodes them, and everything
// above the transport sees the decoded text.
inline constexpr std::string_view kAcceptEncoding = "gzip";

// The route of the stored proxy setting, or the text of validate_proxy_url for a bad
// stored custom address.
Result<ProxyRoute> proxy_route(const AppHandle& ctx);

// The connections of one synchronisation pass, with the route of the proxy setting
// as it is now; null when the stored address does not validate (each client then
// fails with its text).
std::shared_ptr<http::ConnectionPool> open_pass_connections(const AppHandle& ctx);

// A new client from the stored proxy setting (or the context's pass connections and
// their route) and the context's endpoint TLS settings. Failures: the text of
// validate_proxy_url for a bad stored custom address, or "创建网络客户端失败：" and
// the client's description.
Result<std::unique_ptr<HttpClient>> build_http_client(const AppHandle& ctx, HttpLimits limits = {});

}  // namespace vornu::google_tasks
