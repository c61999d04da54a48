// vornu_fake_product: the stand-in product server as a process of its own, for the
// browser end-to-end tests. It offers one release (a Windows installer, as the
// product server offers) at /api/updates/latest, prints
// {"origin":…,"ca":…,"connect_to":…} on its first line, the values the harness takes
// as --product-base, --product-ca and --product-connect-to, and serves until SIGTERM
// or SIGINT.
#include <cstdio>

#include <nlohmann/json.hpp>

#include "fakes/fake_product_server.h"
#include "stop_signals.h"

int main() {
  using namespace vornu::testing;
  const StopSignals stop;

  FakeProductServer product;
  const nlohmann::ordered_json release = {
      {"id", "rel-9.0.0"},
      {"version", "9.0.0"},
      {"platform", "windows"},
      {"arch", "x64"},
      {"filename", "vornu-setup-9.0.0.exe"},
      {"fileSize", 300000},
      {"notesZh", "新版本"},
      {"notesEn", "A new release"},
      {"downloadUrl", "https://product.test/downloads/vornu-setup-9.0.0.exe"},
      {"installerType", "exe"},
      {"signature", "not checked before a download"},
      {"signatureAlgorithm", "minisign"},
      {"isPrerelease", false}};
  product.reply("/api/updates/latest",
                ScriptedReply{.body = nlohmann::ordered_json{{"ok", true}, {"schemaVersion", 1}, {"release", release}}.dump()});

  const auto endpoints = product.endpoints();
  std::printf("%s\n", nlohmann::ordered_json{{"origin", endpoints.product_origin},
                                             {"ca", endpoints.ca_file},
                                             {"connect_to", endpoints.connect_to}}
                          .dump()
                          .c_str());
  std::fflush(stdout);
  stop.wait();
  return 0;
}
