/*
 * Turns the stored proxy setting into a route and builds HTTP clients on it. A synchronisation
 * pass opens one pool that fixes the route, and clients built while the handle carries that pool
 * copy its route instead of reading the setting again.
 */
#include "google_tasks/http_client.h"

#include "common/app_handle.h"
#include "google_tasks/proxy_config.h"

namespace vornu::google_tasks {

Result<ProxyRoute> proxy_route(const AppHandle& ctx) {
  const GoogleProxyConfig config = load_proxy_config(ctx);
  ProxyRoute route;
  // Only the custom mode looks at the address, so a bad one left under another mode causes no
  // failure. An unrecognised mode takes the system route.
  if (config.mode == "none") {
    route.kind = ProxyRoute::Kind::kDirect;
  } else if (config.mode == "custom") {
    auto url = validate_proxy_url(config.url);
    if (!url) return fail(std::move(url.error()));
    route.kind = ProxyRoute::Kind::kCustom;
    route.url = std::move(*url);
  } else {
    route.kind = ProxyRoute::Kind::kSystem;
  }
  return route;
}

std::shared_ptr<http::ConnectionPool> open_pass_connections(const AppHandle& ctx) {
  auto route = proxy_route(ctx);
  // A stored address that does not validate fails every operation with its text, as
  // a client without the pool would.
  if (!route) return nullptr;
  auto pool = http::ConnectionPool::create();
  pool->route = std::move(*route);
  return pool;
}

Result<std::unique_ptr<HttpClient>> build_http_client(const AppHandle& ctx, HttpLimits limits) {
  HttpClient::Settings settings;
  settings.pool = ctx.connections;
  // With no pass route the setting is read here, and a bad stored address surfaces as this
  // client's error.
  if (ctx.connections && ctx.connections->route) {
    settings.proxy = *ctx.connections->route;
  } else {
    auto route = proxy_route(ctx);
    if (!route) return fail(std::move(route.error()));
    settings.proxy = std::move(*route);
  }
  settings.limits = limits;
  settings.accept_encoding = std::string(kAcceptEncoding);
  settings.ca_file = ctx.endpoints.ca_file;
  settings.connect_to = ctx.endpoints.connect_to;
  auto client = HttpClient::create(std::move(settings));
  if (!client) return fail("创建网络客户端失败：" + client.error());
  return client;
}

}  // namespace vornu::google_tasks
