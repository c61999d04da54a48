/*
 * Receives the browser's redirect at the end of a Google sign-in and extracts the authorization
 * code. Each request head from the loopback server is judged by its request line: unusable ones
 * and other resources are answered and the wait continues, while a GET of "/" settles the outcome
 * from its query. A pipe registered with the application's waits lets an exit end the wait early.
 * The outcome is stored by the handler and read only after the server reports that it answered.
 */
#include "google_tasks/oauth_callback.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "common/text.h"
#include "common/url.h"

namespace vornu::google_tasks {
namespace {

constexpr std::string_view kEnglishPage =
    "<!doctype html><html lang=\"en\"><meta charset=\"utf-8\"><body><h2>Vornu sign-in is processing</h2>"
    "<p>Return to the desktop app to check the result, then close this window.</p></body></html>";
constexpr std::string_view kChinesePage =
    "<!doctype html><html lang=\"zh-CN\"><meta charset=\"utf-8\"><body><h2>Vornu 登录处理中</h2>"
    "<p>请回到桌面应用查看登录结果，然后关闭此窗口。</p></body></html>";

constexpr std::string_view kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kBadRequest = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

std::string os_error_text(int error) { return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")"; }

// Sole owner of a descriptor, with -1 meaning none. Moving goes through release(), which leaves -1
// behind, so a descriptor is not closed twice.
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

// Keeps a wait's pipe among the application's waits for as long as the wait runs.
class WakeRegistration {
 public:
  // The shared pointer keeps the set of waits alive until the destructor has taken the descriptor
  // out again. Without a set, both ends do nothing.
  WakeRegistration(std::shared_ptr<WakePipes> pipes, int write_fd) : pipes_(std::move(pipes)), fd_(write_fd) {
    if (pipes_) pipes_->add(fd_);
  }
  ~WakeRegistration() {
    if (pipes_) pipes_->remove(fd_);
  }
  WakeRegistration(const WakeRegistration&) = delete;
  WakeRegistration& operator=(const WakeRegistration&) = delete;

 private:
  std::shared_ptr<WakePipes> pipes_;
  int fd_;
};

// Words of the request line, separated by runs of Unicode white space.
std::vector<std::string> split_words(std::string_view line) {
  std::vector<std::string> words;
  std::string current;
  std::size_t pos = 0;
  while (pos < line.size()) {
    const std::size_t start = pos;
    // decode_at moves pos past one character, so its bytes are copied whole from start to pos and
    // a multi-byte character is never split.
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

// What one complete request head leads to.
struct HeadVerdict {
  // kRefuse leads to a 400 and kNotFound to a 404, both leaving the wait running; kCallback ends
  // it. The query is filled for kCallback alone.
  enum class Kind { kRefuse, kNotFound, kCallback } kind;
  std::map<std::string, std::string> query;
};

// Reads just the first line of the head. "GET /?state=x&code=y HTTP/1.1" gives the words GET,
// "/?state=x&code=y" and the version; the "?" at index 1 splits the target into path "/" and query
// "state=x&code=y". The version word is not examined.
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
  // The fragment goes first, so a "?" behind a "#" does not start a query.
  if (hash != std::string_view::npos) target = target.substr(0, hash);
  const std::size_t question = target.find('?');
  const std::string_view path = target.substr(0, question);
  if (words[0] != "GET" || path != "/") return {HeadVerdict::Kind::kNotFound, {}};
  // A bare GET of "/" is still a callback, with an empty query, and therefore ends the wait with
  // the state mismatch text.
  const std::string_view query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
  return {HeadVerdict::Kind::kCallback, decode_query_map(query)};
}

// Compares in time that does not depend on where the texts differ, so the
// state cannot be guessed byte by byte from how fast a refusal comes.
bool same_secret(const std::string& a, const std::string& b) {
  // sodium_memcmp needs equal lengths, so the sizes are compared first; they reveal only the
  // length.
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The state is tested before anything else, so that no other local process can end
// a sign-in with its own text; Google's error redirects carry the state.
Result<std::string> callback_result(const std::map<std::string, std::string>& query, const std::string& expected_state) {
  const auto state = query.find("state");
  if (state == query.end() || !same_secret(state->second, expected_state)) return fail(std::string(kStateMismatchText));
  // An error outranks a code when the query carries both.
  if (const auto error = query.find("error"); error != query.end()) {
    return fail(std::string(kOAuthErrorPrefix) + error->second);
  }
  if (const auto code = query.find("code"); code != query.end()) return code->second;
  return fail(std::string(kMissingCodeText));
}

}  // namespace

std::string_view callback_page(std::string_view language) { return language == "zh" ? kChinesePage : kEnglishPage; }

std::string callback_answer(std::string_view language) {
  const std::string_view page = callback_page(language);
  // Content-Length counts bytes, which for the Chinese page is more than its number of characters.
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(page.size()) +
         "\r\n\r\n" + std::string(page);
}

std::map<std::string, std::string> decode_query_map(std::string_view query) {
  std::map<std::string, std::string> map;
  // Assigning through operator[] is what lets a later pair overwrite an earlier one: "a=1&a=2"
  // leaves a = 2. An insert would keep the first.
  for (auto& [name, value] : url::parse_form_urlencoded(query)) map[std::move(name)] = std::move(value);
  return map;
}

Result<std::string> await_oauth_callback(CallbackListener listener, const CallbackWait& wait) {
  int pipe_fds[2];
  // Non-blocking, so waking a wait cannot stall on a full pipe; close-on-exec, so programs started
  // meanwhile do not inherit the ends.
  if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) return fail(os_error_text(errno));
  Fd wake_read(pipe_fds[0]);
  Fd wake_write(pipe_fds[1]);
  // Declared after both descriptors and so destroyed before them: the write end leaves the set
  // while still open, and a waker cannot write to a reused number.
  const WakeRegistration registration(wait.exit_waits, wake_write.get());

  platform::LoopbackServeOptions options;
  options.timeout = wait.timeout;
  options.max_head_bytes = kMaxCallbackHeadBytes;
  options.cancel_fd = wake_read.get();
  std::optional<Result<std::string>> outcome;
  const std::string page_answer = callback_answer(wait.language);
  auto served = platform::serve_loopback_requests(std::move(listener), options, [&](std::string_view head) {
    HeadVerdict verdict = judge_head(head);
    if (verdict.kind == HeadVerdict::Kind::kRefuse) return platform::HeadAnswer{std::string(kBadRequest), false};
    if (verdict.kind == HeadVerdict::Kind::kNotFound) return platform::HeadAnswer{std::string(kNotFound), false};
    // What the page says does not depend on the query.
    outcome = callback_result(verdict.query, wait.expected_state);
    return platform::HeadAnswer{page_answer, true};
  });
  if (!served) return fail(std::move(served.error()));
  switch (*served) {
    case platform::ServeEnd::kAnswered:
      return std::move(*outcome);
    case platform::ServeEnd::kTimedOut:
      return fail(std::string(kCallbackTimeoutText));
    case platform::ServeEnd::kCancelled:
      break;
  }
  return fail(std::string(kSignInAbandonedText));
}

}  // namespace vornu::google_tasks
