/*
 * Runs one update check from claim to stored offer: fetch the manifest, decode it, test the
 * release's target, rank its version, then save the outcome in UpdateService under its lock. An
 * error at any step returns before the save, so the previous offer stays as it was.
 */
#include "updates/update_check.h"

#include "app_context/embedded_config.h"
#include "common/url.h"
#include "product_api/product_client.h"
#include "updates/update_service.h"

namespace vornu::updates {

// Loaded on the first call and kept for the process; a failed load is kept too, as an empty text.
std::string running_version_text() {
  static const std::string version = [] {
    if (auto config = app_context::load_embedded_config()) {
      if (auto info = app_context::load_package_info(*config)) return info->version.to_string();
    }
    return std::string();
  }();
  return version;
}

std::string product_host(const AppHandle& app) {
  auto origin = url::parse(app.endpoints.product_origin);
  return origin ? origin->host : std::string();
}

Result<std::optional<Release>> check_product_update(shell::Shell& shell, const AppHandle& app, bool startup) {
  auto service_state = update_service_state(shell);
  if (!service_state) return fail(std::move(service_state.error()));
  UpdateService& service = **service_state;
  // Claimed before the start-up flag is touched, so a start-up check refused as busy does not use
  // up the one start-up request.
  auto claim = BusyClaim::claim(service);
  if (!claim) return fail(std::string(kUpdateBusy));

  // Marked done before the server is asked: a first start-up check that fails still
  // keeps every later one from asking again.
  if (startup && service.startup_check_done.exchange(true)) {
    // Answers with a copy of the offer, which is empty if no earlier check stored a release.
    auto guard = service.offered_lock.lock();
    if (!guard) return fail(std::string(kInternalError));
    return service.offered_release;
  }

  auto client = product_api::build_product_client(app, kCheckTimeoutSeconds);
  if (!client) return fail(std::move(client.error()));
  http::PreparedRequest request;
  request.method = "GET";
  request.url = app.endpoints.product_origin + std::string(kManifestPath);
  request.headers.emplace_back("Cache-Control", "no-cache");
  auto response = product_api::send_product_request(**client, request, [](const http::ReplyHead& head) {
    return head.status >= 200 && head.status <= 299;
  });
  client->reset();
  if (!response) return fail(std::move(response.error()));
  // Two separate failures: no body at all gets this check's own code, while a body that holds an
  // error passes that error on.
  if (!response->body) return fail(std::string(kCheckFailed));
  if (!*response->body) return fail(std::move(response->body->error()));

  auto manifest = decode_manifest(**response->body);
  if (!manifest) return fail(std::string(product_api::kInvalidResponse));
  if (!manifest->ok || manifest->schema_version != 1) return fail(std::string(kUnsupportedSchema));

  std::optional<Release> outcome;
  if (manifest->release) {
    if (auto target = check_release_target(*manifest->release, product_host(app)); !target) {
      return fail(std::move(target.error()));
    }
    auto offered =
        compare_release_version(running_version_text(), manifest->release->version, manifest->release->is_prerelease);
    if (!offered) return fail(std::move(offered.error()));
    if (*offered) outcome = std::move(manifest->release);
  }

  auto guard = service.offered_lock.lock();
  if (!guard) return fail(std::string(kInternalError));
  // An empty outcome is stored as well, so a check that finds nothing to offer withdraws an
  // earlier offer.
  service.offered_release = outcome;
  return outcome;
}

}  // namespace vornu::updates
