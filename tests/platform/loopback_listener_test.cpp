// The loopback listener as other local processes meet it: another user's client,
// silent connections, a flood of idle ones, an IPv6 client.
#include "platform/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_google_oauth.h"
#include "support/other_user.h"

namespace vornu::platform {
namespace {

using namespace std::chrono_literals;

// The descriptor comes back even when the connect failed, since EXPECT_EQ only records the
// failure. The caller owns it and has to close it.
int connect_v4(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

// True when the listener closed `fd` within `within`, having sent nothing.
bool closed_silently(int fd, std::chrono::milliseconds within) {
  pollfd in{fd, POLLIN, 0};
  // A result of 0 is the time-out and a negative one an error; both count as "not closed", so a
  // still open, quiet connection yields false.
  if (::poll(&in, 1, static_cast<int>(within.count())) <= 0) return false;
  char byte;
  // An orderly close gives 0 and a reset gives -1, so both count as closed. A return of 1 means
  // that the listener did send a byte, which makes the answer false.
  return ::recv(fd, &byte, 1, 0) <= 0;
}

const std::string kRequest = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// Answers "A<n>" to each head; the head "GET /end" ends the wait.
struct Serving {
  // Binding happens on the calling thread, so `port` is already set when the constructor returns;
  // only the serving loop runs in the async task. The task captures `this`, so the object must
  // outlive it.
  explicit Serving(LoopbackServeOptions options = {}) {
    auto bound = LoopbackListener::bind();
    EXPECT_TRUE(bound.has_value());
    port = bound->port();
    outcome = std::async(std::launch::async, [this, listener = std::move(*bound), options]() mutable {
      return serve_loopback_requests(std::move(listener), options, [this](std::string_view head) {
        // This runs on the serving thread while tests read `judged` from their own, hence the
        // atomic. The first judged head is answered "A1", so a reply's number also shows how many
        // heads were judged before it.
        const int n = ++judged;
        return HeadAnswer{"A" + std::to_string(n), head.starts_with("GET /end")};
      });
    });
  }
  // After a test has called outcome.get() the future is no longer valid and nothing is left to
  // stop. Otherwise a last "GET /end" ends the loop, and the wait keeps `this` alive until the
  // task is done with it.
  ~Serving() {
    if (outcome.valid()) {
      (void)testing::raw_exchange(port, "GET /end HTTP/1.1\r\n\r\n", 2000);
      outcome.wait();
    }
  }
  int port = 0;
  std::atomic<int> judged{0};
  std::future<Result<ServeEnd>> outcome;
};

TEST(LoopbackListener, AnotherUsersClientGetsNothingAndTheWaitGoesOn) {
  Serving serving;
  // The second forged head would end the wait if it were ever judged, so the later "A1" proves
  // that it was dropped before the callback.
  for (const std::string& forged : {kRequest, std::string("GET /end HTTP/1.1\r\n\r\n")}) {
    auto reply = testing::exchange_as_other_user(serving.port, forged);
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(*reply, "");
  }
  EXPECT_EQ(serving.judged.load(), 0);
  EXPECT_EQ(testing::raw_exchange(serving.port, kRequest, 2000), "A1");
  EXPECT_EQ(testing::raw_exchange(serving.port, "GET /end HTTP/1.1\r\n\r\n", 2000), "A2");
  EXPECT_EQ(*serving.outcome.get(), ServeEnd::kAnswered);
}

TEST(LoopbackListener, PeerOwnerIsFoundForIpv4AndMappedIpv6Clients) {
  Serving serving;
  const int v6 = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(static_cast<uint16_t>(serving.port));
  // The mapped address makes an AF_INET6 socket talk to the IPv4 loopback, so the client's socket
  // is an IPv6 one while the listener sees an IPv4 peer.
  ASSERT_EQ(::inet_pton(AF_INET6, "::ffff:127.0.0.1", &address.sin6_addr), 1);
  ASSERT_EQ(::connect(v6, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::send(v6, kRequest.data(), kRequest.size(), MSG_NOSIGNAL), static_cast<ssize_t>(kRequest.size()));
  char reply[8] = {};
  // MSG_WAITALL asks for 8 bytes and returns early only at the close, so 2 means "A1" and then the
  // end. The zeroed rest of the buffer terminates the string for the comparison below.
  EXPECT_EQ(::recv(v6, reply, sizeof reply, MSG_WAITALL), 2);
  EXPECT_STREQ(reply, "A1");
  ::close(v6);
  EXPECT_EQ(testing::raw_exchange(serving.port, kRequest, 2000), "A2");
}

TEST(LoopbackListener, SilentConnectionsTimeOutAndTheOldestIdleMakesRoom) {
  LoopbackServeOptions options;
  options.head_timeout = 1s;
  options.max_connections = 3;
  Serving serving(options);

  const int silent = connect_v4(serving.port);
  EXPECT_TRUE(closed_silently(silent, 3s)) << "a connection without a head outlives its time-out";
  ::close(silent);

  std::vector<int> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(connect_v4(serving.port));
    // The pauses give the connections clearly different ages, so which one is the oldest does not
    // depend on scheduling.
    std::this_thread::sleep_for(30ms);
  }
  ::send(idle[1], "GET", 3, MSG_NOSIGNAL);  // the second one speaks, so the first is the oldest idle
  std::this_thread::sleep_for(30ms);
  // At the limit the new connection is served and the longest-quiet one goes.
  EXPECT_EQ(testing::raw_exchange(serving.port, kRequest, 2000), "A1");
  // These checks finish well within the 1 s head time-out, so the close seen here comes from
  // making room and not from the time-out.
  EXPECT_TRUE(closed_silently(idle[0], 200ms));
  EXPECT_FALSE(closed_silently(idle[1], 50ms));
  EXPECT_FALSE(closed_silently(idle[2], 50ms));
  for (const int fd : idle) ::close(fd);
}

}  // namespace
}  // namespace vornu::platform
