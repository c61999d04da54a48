#pragma once
// A real HTTP/2 TLS front on 127.0.0.1 before a stand-in server: Debian's nghttpx,
// started as a child process with a certificate made for `host`. It offers HTTP/2
// and HTTP/1.1 by ALPN, or only HTTP/1.1 (a proxy that speaks nothing else), and
// carries every request on to the stand-in's plain HTTP port.
#include <sys/types.h>

#include <string>

#include "support/temp_dir.h"

namespace vornu::testing {

class Http2Front {
 public:
  enum class Offers { kHttp2AndHttp1, kHttp1Only };
  // Throws when nghttpx or openssl cannot be run or the front does not come up.
  Http2Front(int backend_port, const std::string& host, Offers offers = Offers::kHttp2AndHttp1);
  ~Http2Front();
  Http2Front(const Http2Front&) = delete;
  Http2Front& operator=(const Http2Front&) = delete;

  int port() const { return port_; }
  const std::string& cert() const { return cert_; }
  // The front's own log of requests, one line each: "PROTOCOL METHOD PATH STATUS SECONDS TIME".
  std::string access_log() const;
  // Ends the front at once, every connection with it (an outage in mid-pass).
  void kill();
  // Asks the front to stop as a server going away does: GOAWAY on every connection,
  // the streams under way answered, then the end (waited for by the destructor).
  void go_away();

 private:
  TempDir dir_;
  std::string cert_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace vornu::testing
