#include "platform/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

namespace vornu::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kHeadTooLarge =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

std::string os_error_text(int error) { return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")"; }

// Owns one descriptor and closes it on destruction; a move leaves -1 behind, so the descriptor is
// not closed twice.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Whole milliseconds for poll, rounded down: 0.6 ms left gives 0, which a caller may take as
// expired. The cap of 60,000 keeps the value within int; callers loop and ask again, so longer
// deadlines still hold.
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 60'000 ? 60'000 : static_cast<int>(left);
}

// Writes all bytes before `deadline`; a peer that closed early gives an error, never SIGPIPE.
Status send_all(int fd, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd out{fd, POLLOUT, 0};
      // poll may end with no room to write; the next send then fails again, and this check ends
      // the loop once the deadline has passed.
      const int wait = remaining_ms(deadline);
      if (wait == 0) return fail(os_error_text(ETIMEDOUT));
      if (::poll(&out, 1, wait) < 0 && errno != EINTR) return fail(os_error_text(errno));
      continue;
    }
    return fail(os_error_text(sent < 0 ? errno : EPIPE));
  }
  return {};
}

// Where the head ends (after its blank line), or npos while incomplete.
std::size_t head_end(std::string_view buffer) {
  const std::size_t crlf = buffer.find("\r\n\r\n");
  const std::size_t lf = buffer.find("\n\n");
  std::size_t end = std::string_view::npos;
  if (crlf != std::string_view::npos) end = crlf + 4;
  // The earlier blank line wins, and bare line feeds are accepted too: in "GET /\n\nx" the head
  // ends at 7.
  if (lf != std::string_view::npos && (end == std::string_view::npos || lf + 2 < end)) end = lf + 2;
  return end;
}

// The address forms of /proc/net/tcp and tcp6: each 32-bit word as the kernel
// holds it (network byte order read as a host integer), in upper-case hex.
std::string proc_v4(const sockaddr_in& a) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X:%04X", static_cast<unsigned>(a.sin_addr.s_addr), ntohs(a.sin_port));
  return text;
}

std::string proc_v4_mapped(const sockaddr_in& a) {
  in6_addr mapped{};
  mapped.s6_addr[10] = 0xff;
  mapped.s6_addr[11] = 0xff;
  std::memcpy(&mapped.s6_addr[12], &a.sin_addr.s_addr, 4);
  uint32_t words[4];
  std::memcpy(words, mapped.s6_addr, sizeof words);
  char text[48];
  std::snprintf(text, sizeof text, "%08X%08X%08X%08X:%04X", words[0], words[1], words[2], words[3], ntohs(a.sin_port));
  return text;
}

// The uid column of the row whose local and remote addresses are as given.
std::optional<uid_t> find_socket_owner(const char* table, const std::string& local, const std::string& remote) {
  std::ifstream file(table);
  std::string line;
  std::getline(file, line);  // column titles
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string slot, row_local, row_remote, state, queues, timer, retransmits, uid;
    // The two queue sizes share one field, as do the timer and its expiry, so the uid is the
    // eighth; a shorter row is skipped.
    if (!(fields >> slot >> row_local >> row_remote >> state >> queues >> timer >> retransmits >> uid)) continue;
    if (row_local != local || row_remote != remote) continue;
    try {
      return static_cast<uid_t>(std::stoul(uid));
    } catch (...) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

struct Connection {
  Fd fd;
  std::string buffer;
  // Fixed at accept; the head time-out counts from here, so sending a byte now and then does not
  // extend it.
  Clock::time_point accepted;
  // Moved on by received bytes; decides which connection is dropped when the limit is reached.
  Clock::time_point last_activity;
};

}  // namespace

Result<uid_t> loopback_peer_uid(int connection_fd) {
  sockaddr_in ours{};
  sockaddr_in peer{};
  socklen_t length = sizeof ours;
  if (::getsockname(connection_fd, reinterpret_cast<sockaddr*>(&ours), &length) != 0) return fail(os_error_text(errno));
  length = sizeof peer;
  if (::getpeername(connection_fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return fail(os_error_text(errno));
  if (ours.sin_family != AF_INET || peer.sin_family != AF_INET) return fail(std::string("not an IPv4 connection"));
  // The peer's socket lists the peer's address as local and ours as remote.
  if (auto uid = find_socket_owner("/proc/net/tcp", proc_v4(peer), proc_v4(ours))) return *uid;
  // A client may reach an IPv4 address through an IPv6 socket, which is listed in this table
  // instead.
  if (auto uid = find_socket_owner("/proc/net/tcp6", proc_v4_mapped(peer), proc_v4_mapped(ours))) return *uid;
  return fail(std::string("the peer socket of the connection is not listed"));
}

Result<LoopbackListener> LoopbackListener::bind() {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return fail(os_error_text(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free one; getsockname below reads which.
  address.sin_port = 0;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return fail(os_error_text(errno));
  if (::listen(fd.get(), 16) != 0) return fail(os_error_text(errno));
  socklen_t length = sizeof address;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return fail(os_error_text(errno));
  // Ownership passes to the listener here; until then Fd closes the socket when a step fails.
  return LoopbackListener(fd.release(), ntohs(address.sin_port));
}

LoopbackListener::LoopbackListener(LoopbackListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), port_(other.port_) {}

LoopbackListener& LoopbackListener::operator=(LoopbackListener&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    port_ = other.port_;
  }
  return *this;
}

LoopbackListener::~LoopbackListener() { close(); }

void LoopbackListener::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Takes the listener by value, so the port closes on return. An answer that is not final closes
// its own connection and the loop goes on.
Result<ServeEnd> serve_loopback_requests(LoopbackListener listener, const LoopbackServeOptions& options,
                                         const std::function<HeadAnswer(std::string_view head)>& judge) {
  const Clock::time_point deadline = Clock::now() + options.timeout;
  const uid_t self = ::geteuid();
  std::vector<std::unique_ptr<Connection>> connections;
  // While descriptors run short, the listener rests a moment instead of spinning.
  Clock::time_point accept_paused_until{};
  while (true) {
    const Clock::time_point now = Clock::now();
    int wait_ms = remaining_ms(deadline);
    if (wait_ms == 0) return ServeEnd::kTimedOut;
    for (auto& connection : connections) {
      const Clock::time_point expires = connection->accepted + options.head_timeout;
      if (expires <= now) {
        connection->fd.reset();  // silent past its head time-out
      } else {
        // One more millisecond makes up for the rounding down; without it poll would get 0 in the
        // last fraction and spin.
        wait_ms = std::min(wait_ms, remaining_ms(expires) + 1);
      }
    }
    std::erase_if(connections, [](const std::unique_ptr<Connection>& c) { return c->fd.get() < 0; });
    const bool accepting = now >= accept_paused_until;
    if (!accepting) wait_ms = std::min(wait_ms, 100);

    std::vector<pollfd> fds;
    // poll ignores a negative descriptor and leaves its revents 0, so the slots keep their places:
    // 0 listener, 1 cancel, connection i at i + 2.
    fds.push_back({accepting ? listener.fd() : -1, POLLIN, 0});
    fds.push_back({options.cancel_fd, POLLIN, 0});
    for (const auto& connection : connections) fds.push_back({connection->fd.get(), POLLIN, 0});
    const int ready = ::poll(fds.data(), fds.size(), wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    // Checked before the connections, so a cancel beats a request that arrived in the same round.
    if (fds[1].revents != 0) return ServeEnd::kCancelled;

    // Serve the connections that were polled; new ones join on the next round.
    for (std::size_t i = 0; i < connections.size(); ++i) {
      // Closed connections stay in the vector until after this loop; erasing here would shift the
      // others away from their pollfd.
      if (fds[i + 2].revents == 0) continue;
      Connection& connection = *connections[i];
      char chunk[4096];
      const ssize_t got = ::recv(connection.fd.get(), chunk, sizeof chunk, 0);
      if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (got <= 0) {
        connection.fd.reset();  // closed or failed before a complete head
        continue;
      }
      connection.last_activity = Clock::now();
      connection.buffer.append(chunk, static_cast<std::size_t>(got));
      const std::size_t end = head_end(connection.buffer);
      if (end == std::string::npos || end > options.max_head_bytes) {
        // With a limit of 8192, 8192 bytes without a blank line keep waiting and 8193 get the 431
        // reply. A head that ends past the limit is refused as well, since the buffer is at least
        // that long.
        if (connection.buffer.size() > options.max_head_bytes) {
          (void)send_all(connection.fd.get(), kHeadTooLarge, Clock::now() + std::chrono::seconds(2));
          connection.fd.reset();
        }
        continue;
      }
      // The head is judged before anything is written, so a browser that goes away
      // while the page is written cannot undo a verdict already reached.
      const HeadAnswer answer = judge(std::string_view(connection.buffer).substr(0, end));
      (void)send_all(connection.fd.get(), answer.bytes,
                     std::min(deadline, Clock::now() + std::chrono::seconds(2)));
      ::shutdown(connection.fd.get(), SHUT_WR);
      connection.fd.reset();
      if (answer.final) return ServeEnd::kAnswered;
    }
    std::erase_if(connections, [](const std::unique_ptr<Connection>& c) { return c->fd.get() < 0; });

    if (fds[0].revents == 0) continue;
    // Empties the accept queue; the listener does not block, so EAGAIN ends the loop.
    while (true) {
      Fd accepted(::accept4(listener.fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (accepted.get() < 0) {
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) accept_paused_until = Clock::now() + std::chrono::milliseconds(100);
        break;
      }
      // Another user's process may see the redirect address (it is on the browser's
      // command line) and must not steer the sign-in: its connection gets nothing.
      const auto owner = loopback_peer_uid(accepted.get());
      // An unknown owner is turned away like a foreign one; leaving the round destroys accepted,
      // which closes it.
      if (!owner || *owner != self) continue;
      if (connections.size() >= options.max_connections) {
        // Idle connections must not lock the browser out: the one quiet longest goes.
        const auto oldest = std::min_element(connections.begin(), connections.end(), [](const auto& a, const auto& b) {
          return a->last_activity < b->last_activity;
        });
        connections.erase(oldest);
      }
      const Clock::time_point at = Clock::now();
      connections.push_back(std::make_unique<Connection>(Connection{std::move(accepted), {}, at, at}));
    }
  }
}

}  // namespace vornu::platform
