/*
 * Runs nghttpx as a child process that ends TLS on a loopback port and passes requests to a plain
 * HTTP backend, and steers it by signals. The constructor makes the certificate, then spawns the
 * child on one port after another until it accepts a connection. pid_ is set after that check
 * succeeds, so a positive pid_ stands for a child still to be reaped. The child writes its logs
 * into the temporary directory, where access_log() and the constructor's error message read them.
 */
#include "fakes/http2_front.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "fakes/fake_product_server.h"

extern char** environ;

namespace vornu::testing {
namespace {

// A port that was free a moment ago on 127.0.0.1 (nghttpx takes no port 0).
int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  int port = 0;
  // sin_port is still 0, so bind lets the kernel pick a port and getsockname reads the choice
  // back; 0 is returned when either fails.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// A completed TCP connect is the readiness test; no TLS handshake is made, and the probe
// connection is closed at once.
bool accepts_connections(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return up;
}

}  // namespace

Http2Front::Http2Front(int backend_port, const std::string& host, Offers offers) {
  auto files = make_test_certificate(dir_.path(), host);
  if (!files) throw std::runtime_error("openssl could not make the HTTP/2 front's certificate");
  cert_ = files->first;
  // The port is released before nghttpx binds it, so another process can take it in between; hence
  // up to five attempts, each with a new port.
  for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
    port_ = free_loopback_port();
    std::vector<std::string> args = {
        "nghttpx",
        "--conf=/dev/null",
        "--frontend=127.0.0.1," + std::to_string(port_),
        "--backend=127.0.0.1," + std::to_string(backend_port),
        "--single-process",
        "--no-ocsp",
        "--log-level=ERROR",
        "--errorlog-file=" + (dir_.path() / "error.log").string(),
        "--accesslog-file=" + (dir_.path() / "access.log").string(),
        "--accesslog-format=$alpn $method $path $status $request_time $time_iso8601",
        "--pid-file=" + (dir_.path() / "pid").string(),
        files->second,
        files->first,
    };
    // Goes in after the program name, and before argv is filled, because an insert may move the
    // strings argv points into.
    if (offers == Offers::kHttp1Only) args.insert(args.begin() + 1, "--npn-list=http/1.1");
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, "nghttpx", nullptr, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("nghttpx could not be started (is nghttp2-proxy installed?)");
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      // A return equal to pid means the child has exited and is now reaped, so the number must not
      // be signalled again.
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;  // it ended: the port was taken meanwhile, try another
        break;
      }
      if (accepts_connections(port_)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (pid > 0 && accepts_connections(port_)) pid_ = pid;
    else if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  // Failed attempts were reaped in the loop; the destructor does not run when a constructor
  // throws.
  if (pid_ < 0) {
    std::ifstream in(dir_.path() / "error.log");
    std::stringstream log;
    log << in.rdbuf();
    throw std::runtime_error("the HTTP/2 front did not come up on 127.0.0.1: " + log.str());
  }
}

Http2Front::~Http2Front() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

void Http2Front::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  // Keeps a second kill() and the destructor from signalling a number the system may have reused.
  pid_ = -1;
}

void Http2Front::go_away() {
  if (pid_ > 0) ::kill(pid_, SIGQUIT);
}

std::string Http2Front::access_log() const {
  std::ifstream in(dir_.path() / "access.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace vornu::testing
