/*
 * Runs the proxy side of one SOCKS5 conversation per accepted client: an optional hold, the
 * greeting, the request, then a byte relay to a loopback port. The waits in the hold, the reads
 * and the relay are cut into slices of 5 or 20 ms, so the listener's stopping flag ends a
 * conversation soon after it is set. serve() appends each destination under mutex_ because a test
 * may call destinations() meanwhile.
 */
#include "fakes/socks5_proxy.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "fakes/loopback_socket.h"

namespace vornu::testing {
namespace {

// Reads exactly `n` bytes, or gives up when the peer closes or the proxy stops.
bool read_exact(int fd, unsigned char* out, std::size_t n, const std::atomic<bool>& stopping) {
  std::size_t got = 0;
  while (got < n && !stopping.load()) {
    pollfd p{fd, POLLIN, 0};
    // A timeout or interrupted poll goes round again, which is where the stopping flag gets looked
    // at.
    if (::poll(&p, 1, 20) <= 0) continue;
    const ssize_t r = ::recv(fd, out + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  // False when stopping cut the read short; a request for zero bytes succeeds at once.
  return got == n;
}

}  // namespace

Socks5Proxy::Socks5Proxy(std::chrono::milliseconds hold)
    : hold_(hold), listener_([this](int client) { serve(client); }) {}

std::vector<std::string> Socks5Proxy::destinations() const {
  std::lock_guard lock(mutex_);
  return destinations_;
}

void Socks5Proxy::serve(int client) {
  const std::atomic<bool>& stopping = listener_.stopping();
  const auto until = std::chrono::steady_clock::now() + hold_;
  while (!stopping.load() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  int upstream = -1;
  unsigned char head[4];
  // Greeting: version 5, the methods offered; "no authentication" is chosen.
  if (read_exact(client, head, 2, stopping) && head[0] == 5) {
    std::vector<unsigned char> methods(head[1]);
    if (read_exact(client, methods.data(), methods.size(), stopping) && send_all(client, "\x05\x00", 2) &&
        read_exact(client, head, 4, stopping) && head[0] == 5 && head[1] == 1) {
      std::string host;
      // Stays false for other address types, such as IPv6, so those get no reply and are not
      // recorded.
      bool ok = false;
      if (head[3] == 1) {
        unsigned char ip[4];
        ok = read_exact(client, ip, 4, stopping);
        host = std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) + "." +
               std::to_string(ip[3]);
      } else if (head[3] == 3) {
        unsigned char n = 0;
        ok = read_exact(client, &n, 1, stopping);
        host.resize(n);
        ok = ok && read_exact(client, reinterpret_cast<unsigned char*>(host.data()), n, stopping);
      }
      unsigned char port_bytes[2];
      if (ok && read_exact(client, port_bytes, 2, stopping)) {
        // The port arrives high byte first: 0x01 0xBB gives 256 + 187 = 443.
        const int port = port_bytes[0] << 8 | port_bytes[1];
        {
          // Recorded before the reply goes out, so a client that has its answer can already find
          // its destination in the list.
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
    listener_.track(upstream);
    // Carries bytes both ways until either side closes.
    char buffer[16384];
    bool open = true;
    while (open && !stopping.load()) {
      pollfd p[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
      if (::poll(p, 2, 20) <= 0) continue;
      for (int i = 0; i < 2 && open; ++i) {
        if ((p[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        const ssize_t n = ::recv(p[i].fd, buffer, sizeof buffer, 0);
        // End of stream or an error on one side ends both directions; p[1 - i] is the opposite
        // socket.
        open = n > 0 && send_all(p[1 - i].fd, buffer, static_cast<std::size_t>(n));
      }
    }
  }
  if (upstream >= 0) listener_.close(upstream);
}

}  // namespace vornu::testing
