#include "google_tasks/http_client.h"

#include "common/app_handle.h"
#include "google_tasks/proxy_config.h"

namespace vornu::google_tasks {

Result<std::unique_ptr<HttpClient>> build_http_client(const AppHandle& ctx, HttpLimits limits) {
  const GoogleProxyConfig config = load_proxy_config(ctx);
  HttpClient::Settings settings;
  settings.limits = limits;
  settings.ca_file = ctx.endpoints.ca_file;
  settings.connect_to = ctx.endpoints.connect_to;
  if (config.mode == "none") {
    settings.proxy.kind = ProxyRoute::Kind::kDirect;
  } else if (config.mode == "custom") {
    auto url = validate_proxy_url(config.url);
    if (!url) return fail(std::move(url.error()));
    settings.proxy.kind = ProxyRoute::Kind::kCustom;
    settings.proxy.url = std::move(*url);
  } else {
    settings.proxy.kind = ProxyRoute::Kind::kSystem;
  }
  auto client = HttpClient::create(std::move(settings));
  if (!client) return fail("创建网络客户端失败：" + client.error());
  return client;
}

}  // namespace vornu::google_tasks
