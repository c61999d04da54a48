// The loopback redirect listener, driven by raw connections as a browser, a port
// probe or another local process would make them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/fake_google_oauth.h"
#include "google_tasks/error_kind.h"
#include "google_tasks/oauth_callback.h"
#include "support/other_user.h"

namespace vornu::google_tasks {
namespace {

using namespace std::chrono_literals;

// The caller owns and closes the returned descriptor. A refused connection gives -1, which the
// tests below also use as proof that a listener's port is closed.
int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A void helper, because ASSERT_EQ returns from the function it stands in: a failed send ends this
// helper while the calling test runs on. MSG_NOSIGNAL turns a write to a closed peer into an error
// in place of a SIGPIPE that would end the test process.
void send_text(int fd, const std::string& text) { ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size())); }

// Reads until the peer closes, so it relies on the listener ending the connection after its
// answer. A receive error, such as a reset, also ends the loop and keeps what came before it.
std::string read_to_end(int fd) {
  std::string out;
  char chunk[4096];
  ssize_t n;
  while ((n = ::recv(fd, chunk, sizeof chunk, 0)) > 0) out.append(chunk, static_cast<std::size_t>(n));
  return out;
}

std::string get(const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

const std::string kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Runs one wait for a redirect that carries state "S". The listener is bound before the task
// starts, so the port is known when the constructor returns. The future comes from std::async,
// whose destructor blocks until the task ends, so a test that leaves early still waits for the
// outcome or the timeout.
struct Wait {
  explicit Wait(std::chrono::milliseconds timeout = 10s, std::string language = "en",
                std::shared_ptr<WakePipes> exit_waits = nullptr) {
    auto bound = CallbackListener::bind();
    EXPECT_TRUE(bound.has_value());
    port = bound->port();
    CallbackWait wait{"S", std::move(language), timeout, std::move(exit_waits)};
    outcome = std::async(std::launch::async, [listener = std::move(*bound), wait]() mutable {
      return await_oauth_callback(std::move(listener), wait);
    });
  }
  int port = 0;
  std::future<Result<std::string>> outcome;
};

// Each case: what is sent before the final request (each on its own connection,
// answered or not), and how the wait ends.
struct RedirectCase {
  const char* name;
  std::vector<std::string> earlier;  // each answered with `earlier_answer`
  std::string earlier_answer;
  std::string final_request;
  std::string outcome;  // the code, or the error text
};

TEST(OAuthCallback, RedirectTable) {
  const std::string oversized = "GET /?state=S&code=c HTTP/1.1\r\nX: " + std::string(9000, 'a') + "\r\n\r\n";
  // The good case shows the decoding: %2F becomes a slash and + a space, so 4%2F0Ab+c gives "4/0Ab
  // c". A wrong state wins over an error parameter, whose text then stays out of the outcome. Of
  // two state values the last counts, so X followed by S passes. The oversized head holds 9000
  // filler bytes against a limit of 8192, and its otherwise good target does not end the wait.
  const RedirectCase cases[] = {
      {"good", {}, "", get("/?state=S&code=4%2F0Ab+c"), "4/0Ab c"},
      {"wrong state with error", {}, "", get("/?state=X&error=%3Cb%3Eowned%3C%2Fb%3E"), std::string(kStateMismatchText)},
      {"no state", {}, "", get("/?code=abc"), std::string(kStateMismatchText)},
      {"error with the right state", {}, "", get("/?error=access_denied&state=S"), "Google 登录被取消或失败：access_denied"},
      {"right state, no code", {}, "", get("/?state=S"), std::string(kMissingCodeText)},
      {"state named twice", {}, "", get("/?state=X&state=S&code=c"), "c"},
      {"another path, then good", {get("/favicon.ico"), get("/callback?state=S&code=c")}, kNotFound, get("/?state=S&code=c"), "c"},
      {"another method, then good", {"POST /?state=S&code=c HTTP/1.1\r\nContent-Length: 0\r\n\r\n"}, kNotFound,
       get("/?state=S&code=c"), "c"},
      {"empty probe, then good", {""}, "", get("/?state=S&code=c"), "c"},
      {"head over 8 KiB, then good", {oversized}, "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
       get("/?state=S&code=c"), "c"},
      {"target without a slash, then good", {"GET nonsense HTTP/1.1\r\n\r\n", "GET\r\n\r\n"},
       "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", get("/?state=S&code=c"), "c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Wait wait;
    for (const auto& request : c.earlier) {
      if (request.empty()) {
        ::close(connect_to(wait.port));  // a port probe: connects and leaves
        continue;
      }
      // These requests must leave the wait running, or the final request would find the port
      // closed.
      EXPECT_EQ(testing::raw_exchange(wait.port, request, 5000), c.earlier_answer);
    }
    const std::string answer = testing::raw_exchange(wait.port, c.final_request, 5000);
    // The browser gets the same page whether the sign-in succeeded or failed; only the outcome
    // tells them apart.
    EXPECT_EQ(answer, callback_answer("en"));
    // get() returns after the task has ended, so the port check that follows does not race with
    // the listener's close.
    auto outcome = wait.outcome.get();
    EXPECT_EQ(outcome ? *outcome : outcome.error(), c.outcome);
    // The port is closed once the wait has ended.
    EXPECT_EQ(connect_to(wait.port), -1);
  }
}

TEST(OAuthCallback, ErrorsAreClassifiedForAnalytics) {
  EXPECT_EQ(classify_error_kind("Google 登录被取消或失败：access_denied"), "cancelled");
  EXPECT_EQ(classify_error_kind(kStateMismatchText), "unauthorized");
  EXPECT_EQ(classify_error_kind(kCallbackTimeoutText), "timeout");
  // The cancelled text above contains 取消; the time-out text must not, so that the two stay
  // distinct.
  EXPECT_EQ(std::string(kCallbackTimeoutText).find("取消"), std::string::npos);
}

TEST(OAuthCallback, SplitRequestLineAndIdlePreConnect) {
  Wait wait(10s, "zh");
  // This connection stays open and silent to the end of the test, so the listener has to serve the
  // next one beside it.
  const int idle = connect_to(wait.port);  // a browser pre-connect that never sends
  ASSERT_GE(idle, 0);
  const int split = connect_to(wait.port);
  ASSERT_GE(split, 0);
  send_text(split, "GET /?sta");
  // The pauses make it likely that the listener reads each piece separately: the first cut falls
  // inside the query, the second before the blank line that ends the head.
  std::this_thread::sleep_for(50ms);
  send_text(split, "te=S&code=split HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  std::this_thread::sleep_for(50ms);
  send_text(split, "\r\n");
  EXPECT_EQ(read_to_end(split), callback_answer("zh"));
  auto outcome = wait.outcome.get();
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(*outcome, "split");
  ::close(split);
  ::close(idle);
}

TEST(OAuthCallback, BrowserClosingEarlyDoesNotKillTheProcess) {
  Wait wait;
  for (int i = 0; i < 3; ++i) {
    const int fd = connect_to(wait.port);
    send_text(fd, get("/nothing"));
    // A linger time of zero makes close() send a reset in place of a normal end of stream, so the
    // answer may be written to a connection that is already gone.
    linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);  // reset before the 404 is written
  }
  EXPECT_EQ(testing::raw_exchange(wait.port, get("/?state=S&code=c")), callback_answer("en"));
  EXPECT_EQ(*wait.outcome.get(), "c");
}

TEST(OAuthCallback, AnotherUserCannotEndOrAnswerTheSignIn) {
  // The last forged request has the right state and a code, and would end the wait if this
  // process's own user sent it. The connection's user must therefore be judged apart from what the
  // request says.
  Wait wait;
  // What a second user could forge from the address on the browser's command line.
  for (const std::string& forged : {get("/?state=S&error=forged"), get("/?state=X&code=c"), get("/?state=S&code=theirs")}) {
    auto reply = testing::exchange_as_other_user(wait.port, forged);
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(*reply, "") << "another user's connection is closed without an answer";
  }
  EXPECT_EQ(testing::raw_exchange(wait.port, get("/?state=S&code=mine")), callback_answer("en"));
  auto outcome = wait.outcome.get();
  EXPECT_EQ(outcome ? *outcome : outcome.error(), "mine");
}

TEST(OAuthCallback, BrowserResettingWhileThePageIsWrittenKeepsTheCode) {
  Wait wait;
  const int fd = connect_to(wait.port);
  // The head's end comes once the listener has taken the connection, then a reset
  // follows at once: the page's write fails after the request was judged.
  send_text(fd, "GET /?state=S&code=kept HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  std::this_thread::sleep_for(100ms);
  send_text(fd, "\r\n");
  linger hard{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(fd);  // reset before the page is written
  // The outcome comes from the request itself, not from the page's delivery, so the code arrives
  // although the browser was reset.
  auto outcome = wait.outcome.get();
  EXPECT_EQ(outcome ? *outcome : outcome.error(), "kept");
}

TEST(OAuthCallback, DeadlineAndExitEndTheWaitAndCloseThePort) {
  Wait short_wait(200ms);
  // A connected client that stays silent must not stretch the 200 ms deadline.
  const int idle = connect_to(short_wait.port);
  auto timed_out = short_wait.outcome.get();
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(timed_out.error(), kCallbackTimeoutText);
  EXPECT_EQ(connect_to(short_wait.port), -1);
  ::close(idle);

  // Waking one application's waits ends only that application's sign-in.
  auto exiting_app = std::make_shared<WakePipes>();
  auto other_app = std::make_shared<WakePipes>();
  Wait exiting(10s, "en", exiting_app);
  Wait other(10s, "en", other_app);
  // Gives both waits time to start before one of them is woken.
  std::this_thread::sleep_for(50ms);
  exiting_app->wake_all();
  auto cancelled = exiting.outcome.get();
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error(), kSignInAbandonedText);
  EXPECT_EQ(connect_to(exiting.port), -1);
  ASSERT_EQ(other.outcome.wait_for(100ms), std::future_status::timeout);
  const int fd = connect_to(other.port);
  send_text(fd, get("/?state=S&code=still-here"));
  (void)read_to_end(fd);
  ::close(fd);
  auto answered = other.outcome.get();
  EXPECT_EQ(answered ? *answered : answered.error(), "still-here");
}

}  // namespace
}  // namespace vornu::google_tasks
