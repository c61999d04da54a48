#pragma once
// A short-lived HTTP listener on 127.0.0.1 for a browser's redirect back to this
// program. It is our own rather than the HTTP library's server because the
// redirect carries a secret: a connection is served only once its peer socket is
// known to belong to this user, and is closed without a byte otherwise; each
// connection has its own time-out for its head; and at the connection limit the
// oldest idle connection is closed to make room. The library's handler model
// answers every peer and gives none of these.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace vornu::platform {

class LoopbackListener {
 public:
  // Binds 127.0.0.1 port 0 and listens; the operating system's text on failure.
  static Result<LoopbackListener> bind();
  LoopbackListener(LoopbackListener&& other) noexcept;
  LoopbackListener& operator=(LoopbackListener&& other) noexcept;
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  ~LoopbackListener();

  int port() const { return port_; }
  int fd() const { return fd_; }
  void close();

 private:
  LoopbackListener(int fd, int port) : fd_(fd), port_(port) {}
  int fd_ = -1;
  int port_ = 0;
};

// What the owner makes of one complete request head.
struct HeadAnswer {
  std::string bytes;   // written in full, then the connection is closed
  bool final = false;  // the wait ends after this answer, whether or not it could be written
};

struct LoopbackServeOptions {
  std::chrono::milliseconds timeout{std::chrono::minutes(5)};      // the whole wait
  std::chrono::milliseconds head_timeout{std::chrono::seconds(5)};  // per connection, from accept to a complete head
  std::size_t max_head_bytes = 8 * 1024;                           // longer heads get 431
  std::size_t max_connections = 64;                                // then the oldest idle one is closed
  int cancel_fd = -1;  // when readable, the wait ends with kCancelled
};

enum class ServeEnd { kAnswered, kTimedOut, kCancelled };

// Serves connections of this user until `judge` gives a final answer. A connection
// whose peer belongs to another user, or whose owner cannot be found, is closed
// without an answer; so is one that closes, stays silent past the head time-out or
// is evicted at the limit. A complete head goes to `judge` and its answer is
// written. Only a failure of the listener itself (poll) is an error; the listener
// is closed in every case.
Result<ServeEnd> serve_loopback_requests(LoopbackListener listener, const LoopbackServeOptions& options,
                                         const std::function<HeadAnswer(std::string_view head)>& judge);

// The uid that owns the local socket at the far end of an accepted loopback
// connection (IPv4, or IPv4-mapped IPv6), read from /proc/net/tcp and tcp6.
Result<uid_t> loopback_peer_uid(int connection_fd);

}  // namespace vornu::platform
