/*
 * Forks a client that gives up its privileges, talks to a loopback port and copies the reply into
 * a pipe the parent reads. The child reports through its exit code: 3 when it could not change
 * user, 4 when it could not connect, 0 otherwise.
 */
#include "support/other_user.h"

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace vornu::testing {
namespace {

// Runs in the forked child: system calls only, no allocation.
[[noreturn]] void client(int port, const std::string& bytes, int timeout_ms, int out) {
  // Groups go first: once the user id has changed, the process may no longer change its groups.
  if (::setgroups(0, nullptr) != 0 || ::setresgid(kOtherUid, kOtherUid, kOtherUid) != 0 ||
      ::setresuid(kOtherUid, kOtherUid, kOtherUid) != 0) {
    ::_exit(3);
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(4);
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  // The timeout starts afresh at each poll, so it bounds a silence and not the whole exchange.
  pollfd in{fd, POLLIN, 0};
  while (::poll(&in, 1, timeout_ms) > 0) {
    char chunk[4096];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    if (::write(out, chunk, static_cast<std::size_t>(n)) != n) break;
  }
  ::_exit(0);
}

}  // namespace

Result<std::string> exchange_as_other_user(int port, const std::string& bytes, int timeout_ms) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return fail(std::string("pipe failed"));
  const pid_t child = ::fork();
  if (child < 0) return fail(std::string("fork failed"));
  if (child == 0) {
    ::close(pipe_fds[0]);
    client(port, bytes, timeout_ms, pipe_fds[1]);
  }
  ::close(pipe_fds[1]);
  // Read to the end before waiting: a child blocked on a full pipe would never exit. The end
  // arrives because the parent has closed its own write end.
  std::string reply;
  char chunk[4096];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], chunk, sizeof chunk)) > 0) reply.append(chunk, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 3) {
    return fail(std::string("cannot run a client as uid 65534 (the test needs root, as in CI)"));
  }
  if (WEXITSTATUS(status) != 0) return fail(std::string("the other user's client could not connect"));
  return reply;
}

}  // namespace vornu::testing
