#include "fakes/socks5_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "fakes/loopback_socket.h"

namespace vornu::testing {
namespace {

// Reads exactly `n` bytes, or gives up when the peer closes or the proxy stops.
bool read_exact(int fd, unsigned char* out, std::size_t n, const std::atomic<bool>& stopping) {
  std::size_t got = 0;
  while (got < n && !stopping.load()) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    const ssize_t r = ::recv(fd, out + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return got == n;
}

bool send_all(int fd, const void* data, std::size_t n) {
  const auto* bytes = static_cast<const char*>(data);
  std::size_t sent = 0;
  while (sent < n) {
    const ssize_t r = ::send(fd, bytes + sent, n - sent, MSG_NOSIGNAL);
    if (r <= 0) return false;
    sent += static_cast<std::size_t>(r);
  }
  return true;
}

}  // namespace

Socks5Proxy::Socks5Proxy(std::chrono::milliseconds hold) : hold_(hold) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 16) != 0) {
    throw std::runtime_error("the SOCKS stand-in could not listen on 127.0.0.1");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

Socks5Proxy::~Socks5Proxy() {
  stopping_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    workers.swap(workers_);
  }
  for (auto& worker : workers) worker.join();
  ::close(listen_fd_);
}

std::vector<std::string> Socks5Proxy::destinations() const {
  std::lock_guard lock(mutex_);
  return destinations_;
}

void Socks5Proxy::accept_loop() {
  while (!stopping_.load()) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard lock(mutex_);
    open_fds_.push_back(client);
    workers_.emplace_back([this, client] { serve(client); });
  }
}

void Socks5Proxy::serve(int client) {
  const auto until = std::chrono::steady_clock::now() + hold_;
  while (!stopping_.load() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  int upstream = -1;
  unsigned char head[4];
  // Greeting: version 5, the methods offered; "no authentication" is chosen.
  if (read_exact(client, head, 2, stopping_) && head[0] == 5) {
    std::vector<unsigned char> methods(head[1]);
    if (read_exact(client, methods.data(), methods.size(), stopping_) && send_all(client, "\x05\x00", 2) &&
        read_exact(client, head, 4, stopping_) && head[0] == 5 && head[1] == 1) {
      std::string host;
      bool ok = false;
      if (head[3] == 1) {
        unsigned char ip[4];
        ok = read_exact(client, ip, 4, stopping_);
        host = std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) + "." +
               std::to_string(ip[3]);
      } else if (head[3] == 3) {
        unsigned char n = 0;
        ok = read_exact(client, &n, 1, stopping_);
        host.resize(n);
        ok = ok && read_exact(client, reinterpret_cast<unsigned char*>(host.data()), n, stopping_);
      }
      unsigned char port_bytes[2];
      if (ok && read_exact(client, port_bytes, 2, stopping_)) {
        const int port = port_bytes[0] << 8 | port_bytes[1];
        {
          std::lock_guard lock(mutex_);
          destinations_.push_back(host + ":" + std::to_string(port));
        }
        upstream = connect_loopback(port);
        const unsigned char reply[10] = {5, static_cast<unsigned char>(upstream >= 0 ? 0 : 5), 0, 1, 0, 0, 0, 0, 0, 0};
        if (!send_all(client, reply, sizeof reply) && upstream >= 0) {
          ::close(upstream);
          upstream = -1;
        }
      }
    }
  }
  if (upstream >= 0) {
    {
      std::lock_guard lock(mutex_);
      open_fds_.push_back(upstream);
    }
    // Carries bytes both ways until either side closes.
    char buffer[16384];
    bool open = true;
    while (open && !stopping_.load()) {
      pollfd p[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
      if (::poll(p, 2, 20) <= 0) continue;
      for (int i = 0; i < 2 && open; ++i) {
        if ((p[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        const ssize_t n = ::recv(p[i].fd, buffer, sizeof buffer, 0);
        open = n > 0 && send_all(p[1 - i].fd, buffer, static_cast<std::size_t>(n));
      }
    }
  }
  std::lock_guard lock(mutex_);
  ::shutdown(client, SHUT_RDWR);
  if (upstream >= 0) ::shutdown(upstream, SHUT_RDWR);
  // The descriptors are closed only here, by their own thread, and forgotten first, so
  // that the destructor never shuts down a number reused by another connection.
  std::erase(open_fds_, client);
  if (upstream >= 0) std::erase(open_fds_, upstream);
  ::close(client);
  if (upstream >= 0) ::close(upstream);
}

}  // namespace vornu::testing
