#pragma once
// The Google client's HTTP client: the shared transport, built from the stored
// proxy setting. Every client reads the proxy setting anew.
#include <memory>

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

// A new client from the stored proxy setting and the context's endpoint TLS
// settings. Failures: the text of validate_proxy_url for a bad stored custom
// address, or "创建网络客户端失败：" and the client's description.
Result<std::unique_ptr<HttpClient>> build_http_client(const AppHandle& ctx, HttpLimits limits = {});

}  // namespace vornu::google_tasks
