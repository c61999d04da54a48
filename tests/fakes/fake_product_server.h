#pragma once
// A stand-in for the maker's product server: an HTTPS server (cpp-httplib) on
// 127.0.0.1 with a certificate for "product.test" made for this run by openssl.
// Replies are scripted per path; every request is recorded.
//
//   FakeProductServer product;
//   app.endpoints = product.endpoints();   // https://product.test, the CA file, connect-to
//   product.reply("/api/updates/latest", {.body = manifest});
#include <httplib.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/endpoints.h"
#include "fakes/fake_google_server.h"
#include "support/temp_dir.h"

namespace vornu::testing {

struct ScriptedReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
  std::string content_type = "application/json";
  bool chunked = false;  // no Content-Length: the body goes out in chunks
  // The Content-Length stated (not chunked); unset: the body's size. A length above
  // the bytes sent ends the connection early.
  std::optional<std::size_t> content_length{};
  std::chrono::milliseconds head_delay{0};  // wait before the head
  std::size_t piece = 65'536;               // bytes per write
  std::chrono::milliseconds piece_delay{0}; // wait before each write
  std::optional<std::size_t> cut_after{};    // close the connection after this many body bytes
  std::optional<std::size_t> stall_after{};  // stop sending (until the client leaves) after this many
};

class FakeProductServer {
 public:
  static constexpr const char* kHost = "product.test";

  FakeProductServer();
  ~FakeProductServer();
  FakeProductServer(const FakeProductServer&) = delete;
  FakeProductServer& operator=(const FakeProductServer&) = delete;

  int port() const { return port_; }
  // product_origin "https://product.test", ca_file this run's certificate, connect_to
  // "product.test:443:127.0.0.1:PORT"; the Google addresses stay the defaults.
  Endpoints endpoints() const;
  const std::string& certificate_file() const { return cert_; }

  // The reply to every request whose path (without the query) is `path`; an
  // unscripted path answers 404.
  void reply(const std::string& path, ScriptedReply reply);
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(const std::string& path) const;

 private:
  void serve(const httplib::Request& req, httplib::Response& res);
  TempDir dir_;
  std::string cert_, key_;
  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, ScriptedReply> replies_;
  std::vector<RecordedRequest> requests_;
  std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
};

// A certificate and key for `host` (self-signed, EC P-256, two days), written by
// `openssl req` into `dir`; the paths, or std::nullopt when openssl failed.
std::optional<std::pair<std::string, std::string>> make_test_certificate(const std::filesystem::path& dir,
                                                                         const std::string& host);

}  // namespace vornu::testing
