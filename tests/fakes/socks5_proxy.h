#pragma once
// A SOCKS5 proxy on 127.0.0.1 (no authentication, CONNECT only) that carries every
// connection to 127.0.0.1 at the port asked for, whatever host was named: a name
// sent for the proxy to resolve ("socks5h") is recorded, not looked up. It can hold
// each new connection before it answers the greeting, as a slow proxy or network
// does while a client sets up its connection.
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/loopback_listener.h"

namespace vornu::testing {

class Socks5Proxy {
 public:
  explicit Socks5Proxy(std::chrono::milliseconds hold = std::chrono::milliseconds(0));
  Socks5Proxy(const Socks5Proxy&) = delete;
  Socks5Proxy& operator=(const Socks5Proxy&) = delete;

  int port() const { return listener_.port(); }
  // "HOST:PORT" of every CONNECT, oldest first: a name as the client sent it, an
  // IPv4 address in dotted form.
  std::vector<std::string> destinations() const;

 private:
  void serve(int client);

  std::chrono::milliseconds hold_;
  mutable std::mutex mutex_;
  std::vector<std::string> destinations_;
  LoopbackListener listener_;  // last: its threads stop before the rest goes
};

}  // namespace vornu::testing
