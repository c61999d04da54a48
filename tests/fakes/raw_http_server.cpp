/*
 * Reads one request per accepted connection, records it, and hands the connection to a script that
 * decides which bytes go back and how the connection ends. The script works through RawConnection,
 * which borrows the descriptor: the listener closes it after the script returns. Waits are cut
 * into short polls so that they end when the listener stops.
 */
#include "fakes/raw_http_server.h"

#include <poll.h>
#include <sys/socket.h>

#include <cctype>
#include <chrono>

namespace vornu::testing {
namespace {

// Reads the request head (and a Content-Length body) so that the client has sent
// everything before the script answers.
std::string read_request(int fd, const std::atomic<bool>& stopping) {
  std::string data;
  char buffer[4096];
  size_t wanted = std::string::npos;
  while (!stopping.load()) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    data.append(buffer, static_cast<size_t>(n));
    const auto end = data.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    // Computed once, when the head is complete: a head ending at byte 40 with a length of 5 gives
    // 40 + 4 + 5 = 49 bytes to wait for.
    if (wanted == std::string::npos) {
      wanted = end + 4;
      std::string lower;
      for (const char c : data.substr(0, end)) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
      const auto cl = lower.find("content-length:");
      if (cl != std::string::npos) wanted += std::stoul(lower.substr(cl + 15));
    }
    if (data.size() >= wanted) break;
  }
  return data;
}

}  // namespace

std::string RawConnection::request_line() const { return head_.substr(0, head_.find("\r\n")); }

void RawConnection::send(const std::string& bytes) {
  if (fd_ >= 0) send_all(fd_, bytes);
}

std::string RawConnection::next_request() { return fd_ >= 0 ? read_request(fd_, stopping_) : ""; }

void RawConnection::stall(int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  char buffer[512];
  while (!stopping_.load() && fd_ >= 0) {
    // Bytes that arrive meanwhile are read and thrown away, so that the peer's close can be seen
    // behind them.
    if (ms > 0 && std::chrono::steady_clock::now() >= until) return;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 20) > 0) {
      if (::recv(fd_, buffer, sizeof buffer, 0) <= 0) return;  // the client gave up
    }
  }
}

void RawConnection::reset() {
  if (fd_ < 0) return;
  linger hard{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  // Later calls by the script now do nothing. The descriptor itself stays open until the listener
  // closes it, and that close sends the RST.
  fd_ = -1;
}

void RawConnection::close() {
  // Shutdown ends the stream for the peer but keeps the number reserved, as the listener still has
  // to close it.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  fd_ = -1;
}

RawHttpServer::RawHttpServer(Script script)
    : script_(std::move(script)), listener_([this](int fd) { serve(fd); }) {}

std::string RawHttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port()); }

std::vector<std::string> RawHttpServer::heads() const {
  std::lock_guard lock(mutex_);
  return heads_;
}

void RawHttpServer::serve(int fd) {
  RawConnection connection(fd, listener_.stopping());
  connection.head_ = read_request(fd, listener_.stopping());
  {
    // Recorded before the script runs, so a test can see the request in heads() while its reply is
    // still being held back.
    std::lock_guard lock(mutex_);
    heads_.push_back(connection.head_);
  }
  script_(connection);
}

std::string raw_reply(const std::string& status, const std::string& body, const std::string& content_type) {
  return "HTTP/1.1 " + status + "\r\nContent-Type: " + content_type + "\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace vornu::testing
