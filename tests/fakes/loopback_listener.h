#pragma once
// The listening half of the loopback stand-ins that speak raw TCP: a socket on
// 127.0.0.1 whose every connection is served on a thread of its own. Destruction
// stops accepting, shuts down the connections still open (so their threads return)
// and joins the threads.
#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vornu::testing {

class LoopbackListener {
 public:
  // Serves one accepted connection. It must not close `fd`: that is done, after it
  // returns, by the listener, which forgets the number first so that stopping never
  // shuts down a number already reused by another connection.
  using Serve = std::function<void(int fd)>;

  explicit LoopbackListener(Serve serve);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int port() const { return port_; }
  // Set once destruction begins: long waits in `serve` end on it.
  const std::atomic<bool>& stopping() const { return stopping_; }
  // Another descriptor a connection opened (an upstream), shut down on stop as well;
  // `close` forgets it, then closes it.
  void track(int fd);
  void close(int fd);

 private:
  void accept_loop();

  Serve serve_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// Sends all of `bytes`; false when the peer went away first.
bool send_all(int fd, const void* bytes, std::size_t n);
inline bool send_all(int fd, const std::string& bytes) { return send_all(fd, bytes.data(), bytes.size()); }

}  // namespace vornu::testing
