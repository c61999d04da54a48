#pragma once
// A small TLS front on 127.0.0.1 before a stand-in server's plain HTTP port, for the
// stream-level faults a real front produces only by chance: it offers HTTP/2 and
// HTTP/1.1 by ALPN (or only HTTP/1.1), carries each request on, and spoils the
// requests a fault matches.
//
//   H2FaultFront front(google.port(), "google.test");
//   front.add_fault({.action = H2FaultFront::Action::kRefuse,
//                    .matches = [](auto& method, auto&) { return method == "POST"; }});
//
// Each connection has a thread of its own; each HTTP/2 stream is carried on from a
// thread of its own, so that the streams of a connection are under way side by side.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <openssl/ssl.h>

#include "fakes/loopback_listener.h"
#include "support/temp_dir.h"

namespace vornu::testing {

class H2FaultFront {
 public:
  enum class Offers { kHttp2AndHttp1, kHttp1Only };
  enum class Action {
    // Not carried on. HTTP/2: RST_STREAM REFUSED_STREAM; HTTP/1.1: the connection closed.
    kRefuse,
    // Carried on, the answer dropped. HTTP/2: RST_STREAM `reset_code` in its place;
    // HTTP/1.1: the connection closed.
    kResetAfterForward,
    // Not carried on. HTTP/2: GOAWAY naming the stream before it as the last one
    // processed; the streams below are answered, then the connection ends. HTTP/1.1:
    // the connection closed.
    kGoAwayBelow,
  };
  struct Fault {
    Action action;
    // On the method and the path (with its query).
    std::function<bool(const std::string& method, const std::string& path)> matches;
    int times = 1;                  // the first `times` requests it matches
    std::uint32_t reset_code = 2;   // INTERNAL_ERROR; 8 is CANCEL
  };

  // Throws when the certificate cannot be made or the port cannot be opened.
  H2FaultFront(int backend_port, const std::string& host, Offers offers = Offers::kHttp2AndHttp1);
  H2FaultFront(const H2FaultFront&) = delete;
  H2FaultFront& operator=(const H2FaultFront&) = delete;

  int port() const { return listener_.port(); }
  const std::string& cert() const { return cert_; }
  void add_fault(Fault fault);
  // How many requests the faults spoilt so far.
  int faults_applied() const { return applied_.load(); }
  // "PROTOCOL#CONNECTION METHOD PATH OUTCOME" of every request, oldest first, noted
  // when its outcome is known: the status relayed, "refused", "reset" or "goaway" (not
  // processed for a GOAWAY sent). CONNECTION counts the connections from 1.
  std::vector<std::string> log() const;

  struct Connection;

 private:
  friend struct Connection;
  void serve(int fd);
  // The fault for a request, if one matches (its count taken), and the request noted.
  std::optional<Fault> take_fault(const std::string& method, const std::string& path);
  void note(std::string line);

  TempDir dir_;
  std::string cert_;
  int backend_port_;
  Offers offers_;
  std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> ssl_ctx_;
  std::atomic<bool> ready_{false};
  std::atomic<int> applied_{0};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<Fault> faults_;
  std::vector<std::string> log_;
  LoopbackListener listener_;  // last: it stops, and joins the connections, first
};

}  // namespace vornu::testing
