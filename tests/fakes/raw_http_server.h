#pragma once
// A raw TCP server on 127.0.0.1 for replies no HTTP library would send: a body
// cut short, no head at all, invalid bytes, stalls. Each accepted connection
// has its request head read, then runs the script on its own thread.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/loopback_listener.h"

namespace vornu::testing {

class RawConnection {
 public:
  explicit RawConnection(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}
  const std::string& request_head() const { return head_; }
  // The request line, e.g. "GET http://127.0.0.1:1234/x HTTP/1.1".
  std::string request_line() const;
  void send(const std::string& bytes);
  // Reads the next request (head and Content-Length body) on a connection kept open
  // by the script's last reply; "" when the peer closed first.
  std::string next_request();
  // Waits until the peer closes, the server stops, or `ms` pass (0 = no limit).
  void stall(int ms = 0);
  // Ends the connection for the peer; the server closes the descriptor afterwards.
  void close();
  // Ends it with a reset (RST) instead, once the script returns.
  void reset();

 private:
  friend class RawHttpServer;
  int fd_;
  const std::atomic<bool>& stopping_;
  std::string head_;
};

class RawHttpServer {
 public:
  using Script = std::function<void(RawConnection&)>;
  explicit RawHttpServer(Script script);
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  int port() const { return listener_.port(); }
  std::string base_url() const;
  // Request heads received so far, oldest first.
  std::vector<std::string> heads() const;

 private:
  void serve(int fd);
  Script script_;
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
  LoopbackListener listener_;  // last: its threads stop before the rest goes
};

// A reply with the given status line tail ("200 OK"), body and Content-Length.
std::string raw_reply(const std::string& status, const std::string& body,
                      const std::string& content_type = "application/json");

}  // namespace vornu::testing
