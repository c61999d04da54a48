#include "google_tasks/oauth_callback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "common/text.h"

namespace vornu::google_tasks {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kEnglishPage =
    "<!doctype html><html lang=\"en\"><meta charset=\"utf-8\"><body><h2>Vornu sign-in is processing</h2>"
    "<p>Return to the desktop app to check the result, then close this window.</p></body></html>";
constexpr std::string_view kChinesePage =
    "<!doctype html><html lang=\"zh-CN\"><meta charset=\"utf-8\"><body><h2>Vornu 登录处理中</h2>"
    "<p>请回到桌面应用查看登录结果，然后关闭此窗口。</p></body></html>";

constexpr std::string_view kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kBadRequest = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kHeadTooLarge =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
// Connections beyond this are closed at once, so a flood cannot exhaust descriptors.
constexpr std::size_t kMaxOpenConnections = 64;

std::string os_error_text(int error) { return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")"; }

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// The write ends of the wake pipes of the waits in progress.
std::mutex& waits_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::set<int>& wait_wakers() {
  static std::set<int> wakers;
  return wakers;
}

class WakeRegistration {
 public:
  explicit WakeRegistration(int write_fd) : fd_(write_fd) {
    std::lock_guard lock(waits_mutex());
    wait_wakers().insert(fd_);
  }
  ~WakeRegistration() {
    std::lock_guard lock(waits_mutex());
    wait_wakers().erase(fd_);
  }
  WakeRegistration(const WakeRegistration&) = delete;
  WakeRegistration& operator=(const WakeRegistration&) = delete;

 private:
  int fd_;
};

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 60'000 ? 60'000 : static_cast<int>(left);
}

// Writes all bytes; a browser that closed early gives an error, never SIGPIPE.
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
      const int wait = remaining_ms(deadline);
      if (wait == 0) return fail(os_error_text(ETIMEDOUT));
      if (::poll(&out, 1, wait) < 0 && errno != EINTR) return fail(os_error_text(errno));
      continue;
    }
    return fail(os_error_text(sent < 0 ? errno : EPIPE));
  }
  return {};
}

// Best effort for refusals: the connection is dropped either way.
void send_and_close(Fd& fd, std::string_view bytes) {
  (void)send_all(fd.get(), bytes, Clock::now() + std::chrono::seconds(2));
  ::shutdown(fd.get(), SHUT_WR);
  fd.reset();
}

// Where the head ends (after its blank line), or npos while incomplete.
std::size_t head_end(std::string_view buffer) {
  const std::size_t crlf = buffer.find("\r\n\r\n");
  const std::size_t lf = buffer.find("\n\n");
  std::size_t end = std::string_view::npos;
  if (crlf != std::string_view::npos) end = crlf + 4;
  if (lf != std::string_view::npos && (end == std::string_view::npos || lf + 2 < end)) end = lf + 2;
  return end;
}

// Words of the request line, separated by runs of Unicode white space.
std::vector<std::string> split_words(std::string_view line) {
  std::vector<std::string> words;
  std::string current;
  std::size_t pos = 0;
  while (pos < line.size()) {
    const std::size_t start = pos;
    const char32_t cp = text::decode_at(line, pos);
    if (text::is_unicode_white_space(cp)) {
      if (!current.empty()) words.push_back(std::move(current));
      current.clear();
    } else {
      current.append(line.substr(start, pos - start));
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string form_decode_component(std::string_view raw) {
  std::string bytes;
  bytes.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < raw.size() && hex_value(raw[i + 1]) >= 0 &&
               hex_value(raw[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  return text::lossy_utf8(bytes);
}

// What one complete request head leads to.
struct HeadVerdict {
  enum class Kind { kRefuse, kNotFound, kCallback } kind;
  std::map<std::string, std::string> query;
};

HeadVerdict judge_head(std::string_view head_bytes) {
  const std::string head = text::lossy_utf8(head_bytes);
  std::string_view line(head);
  line = line.substr(0, line.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::vector<std::string> words = split_words(line);
  // Only an origin-form target ("/…") names a resource of this listener.
  if (words.size() < 2 || words[1].empty() || words[1].front() != '/') return {HeadVerdict::Kind::kRefuse, {}};
  std::string_view target(words[1]);
  const std::size_t hash = target.find('#');
  if (hash != std::string_view::npos) target = target.substr(0, hash);
  const std::size_t question = target.find('?');
  const std::string_view path = target.substr(0, question);
  if (words[0] != "GET" || path != "/") return {HeadVerdict::Kind::kNotFound, {}};
  const std::string_view query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
  return {HeadVerdict::Kind::kCallback, decode_query_map(query)};
}

// The state is tested before anything else, so that no other local process can end
// a sign-in with its own text; Google's error redirects carry the state.
Result<std::string> callback_result(const std::map<std::string, std::string>& query, const std::string& expected_state) {
  const auto state = query.find("state");
  if (state == query.end() || state->second != expected_state) return fail(std::string(kStateMismatchText));
  if (const auto error = query.find("error"); error != query.end()) {
    return fail(std::string(kOAuthErrorPrefix) + error->second);
  }
  if (const auto code = query.find("code"); code != query.end()) return code->second;
  return fail(std::string(kMissingCodeText));
}

struct Connection {
  Fd fd;
  std::string buffer;
};

}  // namespace

std::string_view callback_page(std::string_view language) { return language == "zh" ? kChinesePage : kEnglishPage; }

std::string callback_answer(std::string_view language) {
  const std::string_view page = callback_page(language);
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(page.size()) +
         "\r\n\r\n" + std::string(page);
}

std::map<std::string, std::string> decode_query_map(std::string_view query) {
  std::map<std::string, std::string> map;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    const std::string name = form_decode_component(pair.substr(0, eq));
    const std::string value = eq == std::string_view::npos ? std::string() : form_decode_component(pair.substr(eq + 1));
    map[name] = value;
  }
  return map;
}

Result<CallbackListener> CallbackListener::bind_loopback() {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return fail(os_error_text(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return fail(os_error_text(errno));
  if (::listen(fd.get(), 16) != 0) return fail(os_error_text(errno));
  socklen_t length = sizeof address;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return fail(os_error_text(errno));
  return CallbackListener(fd.release(), ntohs(address.sin_port));
}

CallbackListener::CallbackListener(CallbackListener&& other) noexcept : fd_(other.fd_), port_(other.port_) {
  other.fd_ = -1;
}

CallbackListener& CallbackListener::operator=(CallbackListener&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    port_ = other.port_;
    other.fd_ = -1;
  }
  return *this;
}

CallbackListener::~CallbackListener() { close(); }

void CallbackListener::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<std::string> await_oauth_callback(CallbackListener listener, const CallbackWait& wait) {
  const Clock::time_point deadline = Clock::now() + wait.timeout;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) return fail(os_error_text(errno));
  Fd wake_read(pipe_fds[0]);
  Fd wake_write(pipe_fds[1]);
  const WakeRegistration registration(wake_write.get());

  std::vector<std::unique_ptr<Connection>> connections;
  // While descriptors run short, the listener rests a moment instead of spinning.
  Clock::time_point accept_paused_until{};
  while (true) {
    int wait_ms = remaining_ms(deadline);
    if (wait_ms == 0) return fail(std::string(kCallbackTimeoutText));
    const bool accepting = Clock::now() >= accept_paused_until;
    if (!accepting) wait_ms = std::min(wait_ms, 100);

    std::vector<pollfd> fds;
    fds.push_back({accepting ? listener.fd() : -1, POLLIN, 0});
    fds.push_back({wake_read.get(), POLLIN, 0});
    for (const auto& connection : connections) fds.push_back({connection->fd.get(), POLLIN, 0});
    const int ready = ::poll(fds.data(), fds.size(), wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (fds[1].revents != 0) return fail(std::string(kSignInAbandonedText));

    // Serve the connections that were polled; new ones join on the next round.
    for (std::size_t i = 0; i < connections.size(); ++i) {
      if (fds[i + 2].revents == 0) continue;
      Connection& connection = *connections[i];
      char chunk[4096];
      const ssize_t got = ::recv(connection.fd.get(), chunk, sizeof chunk, 0);
      if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (got <= 0) {
        connection.fd.reset();  // closed or failed before a complete head
        continue;
      }
      connection.buffer.append(chunk, static_cast<std::size_t>(got));
      const std::size_t end = head_end(connection.buffer);
      if (end == std::string::npos || end > kMaxCallbackHeadBytes) {
        if (connection.buffer.size() > kMaxCallbackHeadBytes) send_and_close(connection.fd, kHeadTooLarge);
        continue;
      }
      HeadVerdict verdict = judge_head(std::string_view(connection.buffer).substr(0, end));
      if (verdict.kind == HeadVerdict::Kind::kRefuse) {
        send_and_close(connection.fd, kBadRequest);
        continue;
      }
      if (verdict.kind == HeadVerdict::Kind::kNotFound) {
        send_and_close(connection.fd, kNotFound);
        continue;
      }
      // The page is written in full before the port closes; what it says does not
      // depend on the query.
      const Status sent = send_all(connection.fd.get(), callback_answer(wait.language), deadline);
      ::shutdown(connection.fd.get(), SHUT_WR);
      if (!sent) return fail(sent.error());
      return callback_result(verdict.query, wait.expected_state);
    }
    std::erase_if(connections, [](const std::unique_ptr<Connection>& c) { return c->fd.get() < 0; });

    if (fds[0].revents != 0) {
      while (true) {
        const int accepted = ::accept4(listener.fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (accepted < 0) {
          if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
          if (errno != EAGAIN && errno != EWOULDBLOCK) accept_paused_until = Clock::now() + std::chrono::milliseconds(100);
          break;
        }
        if (connections.size() >= kMaxOpenConnections) {
          ::close(accepted);
          continue;
        }
        connections.push_back(std::make_unique<Connection>(Connection{Fd(accepted), {}}));
      }
    }
  }
}

void cancel_oauth_callback_waits() {
  std::lock_guard lock(waits_mutex());
  for (const int fd : wait_wakers()) {
    const char byte = 1;
    (void)!::write(fd, &byte, 1);
  }
}

}  // namespace vornu::google_tasks
