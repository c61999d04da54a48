/*
 * Relays HTTP/1.1 requests to an upstream port, one fresh upstream connection per request, and
 * spoils the answers that a rule selects. serve() loops over serve_one(), which reads a request,
 * asks take_loss() for a matching rule, forwards the request in either case and then relays or
 * loses the answer. Bytes read past one request travel to the next call in `pending`. Rules, the
 * loss count and the keep-alive setting are shared between connection threads and the test under
 * mutex_.
 */
#include "fakes/lossy_link.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "fakes/fake_google_server.h"
#include "fakes/loopback_socket.h"

namespace vornu::testing {
namespace {

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Reads until `data` holds `wanted` bytes (or, with wanted npos, until the head's end);
// false when the peer closed or the link stops first.
bool read_until(int fd, std::string& data, std::size_t wanted, const std::atomic<bool>& stopping) {
  char buffer[8192];
  while (!stopping.load()) {
    // Tested before polling, because bytes carried over from the previous request may already be
    // enough.
    if (wanted == std::string::npos ? data.find("\r\n\r\n") != std::string::npos : data.size() >= wanted) return true;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  return false;
}

// The value of a header in a head (lower-cased names), "" when absent.
std::string header_value(const std::string& head, const std::string& name) {
  const std::string low = lower(head);
  // The leading line break ties the match to the start of a header line, so the request line or a
  // longer name ending the same way is not taken. Lowering keeps the length, so offsets found here
  // also fit `head`.
  const auto at = low.find("\r\n" + name + ":");
  if (at == std::string::npos) return "";
  const auto start = at + 2 + name.size() + 1;
  const auto end = head.find("\r\n", start);
  std::string value = head.substr(start, end - start);
  value.erase(0, value.find_first_not_of(' '));
  return value;
}

// The head without the named headers, with "Connection: close" added.
std::string rewritten_head(const std::string& head) {
  std::string out;
  std::size_t start = 0;
  bool first = true;
  while (start < head.size()) {
    auto end = head.find("\r\n", start);
    if (end == std::string::npos) end = head.size();
    const std::string line = head.substr(start, end - start);
    const std::string name = lower(line.substr(0, line.find(':')));
    // The first line is kept whatever it holds, as it is a request or status line. "Expect" is
    // dropped because the link answers it itself, and the connection headers because the link sets
    // its own.
    if (first || (name != "connection" && name != "expect" && name != "keep-alive")) out += line + "\r\n";
    first = false;
    start = end + 2;
  }
  return out + "Connection: close\r\n\r\n";
}

}  // namespace

LossyLink::LossyLink(int upstream_port)
    : upstream_port_(upstream_port), listener_([this](int client) { serve(client); }) {}

std::string LossyLink::base_url() const { return "http://127.0.0.1:" + std::to_string(port()); }

GoogleEndpoints LossyLink::endpoints() const { return google_endpoints_at(base_url()); }

void LossyLink::lose(Test test, Loss loss, int count, bool only_on_a_kept_connection) {
  std::lock_guard lock(mutex_);
  rules_.push_back({std::move(test), loss, count, only_on_a_kept_connection});
}

void LossyLink::set_keep_alive(bool keep) {
  std::lock_guard lock(mutex_);
  keep_alive_ = keep;
}

void LossyLink::clear() {
  std::lock_guard lock(mutex_);
  rules_.clear();
}

int LossyLink::lost() const {
  std::lock_guard lock(mutex_);
  return lost_;
}

LossyLink::Test LossyLink::inserts_into(std::string list) {
  return [list](const std::string& method, const std::string& path) {
    return method == "POST" && path == "/tasks/v1/lists/" + list + "/tasks";
  };
}

LossyLink::Test LossyLink::any_tasks_request() {
  // rfind with position 0 can match at the start alone, which makes this a prefix test.
  return [](const std::string&, const std::string& path) { return path.rfind("/tasks/v1/", 0) == 0; };
}

bool LossyLink::take_loss(const std::string& method, const std::string& path, bool kept, Loss& loss) {
  std::lock_guard lock(mutex_);
  for (auto& rule : rules_) {
    // The first usable rule in order of addition wins. Used-up rules stay in the list with count 0
    // and are passed over, so two rules for the same request take effect one after the other.
    if (rule.count <= 0 || (rule.only_on_a_kept_connection && !kept) || !rule.test(method, path)) continue;
    --rule.count;
    ++lost_;
    loss = rule.loss;
    return true;
  }
  return false;
}

void LossyLink::serve(int client) {
  std::string pending;
  for (int nth = 0; serve_one(client, pending, nth); ++nth) {
  }
}

bool LossyLink::serve_one(int client, std::string& pending, int nth) {
  const std::atomic<bool>& stopping = listener_.stopping();
  // The listener closes the connection once serve returns; so closed, it is reset.
  auto reset_on_close = [&] {
    // With linger on and a time of 0, closing the socket sends RST instead of the normal end of
    // stream.
    linger hard{1, 0};
    ::setsockopt(client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    return false;
  };
  std::string request = std::move(pending);
  pending.clear();
  if (!read_until(client, request, std::string::npos, stopping)) return false;
  const std::size_t head_end = request.find("\r\n\r\n");
  const std::string head = request.substr(0, head_end);
  // A client waiting for this interim reply holds its body back, so it must be sent before the
  // body is read.
  if (lower(header_value(head, "expect")) == "100-continue") {
    if (!send_all(client, "HTTP/1.1 100 Continue\r\n\r\n")) return false;
  }
  const std::string length = header_value(head, "content-length");
  const std::size_t body_length = length.empty() ? 0 : std::stoul(length);
  if (!read_until(client, request, head_end + 4 + body_length, stopping)) return false;
  // With head_end 50 and a length of 10 the request ends at byte 64; if 70 bytes were read, the
  // last 6 are kept for the next call.
  pending = request.substr(head_end + 4 + body_length);  // the start of the next request, if any
  const std::string request_line = head.substr(0, head.find("\r\n"));
  const std::string method = request_line.substr(0, request_line.find(' '));
  std::string target = request_line.substr(method.size() + 1);
  target = target.substr(0, target.rfind(' '));
  // "GET /a?b=1 HTTP/1.1" gives method "GET", target "/a?b=1" and path "/a"; the rules see the
  // path without its query.
  const std::string path = target.substr(0, target.find('?'));

  Loss loss{};
  // The loss is counted here, before the upstream is contacted.
  const bool losing = take_loss(method, path, nth > 0, loss);
  bool keep_alive = false;
  {
    std::lock_guard lock(mutex_);
    keep_alive = keep_alive_;
  }
  const int upstream = connect_loopback(upstream_port_);
  if (upstream < 0) return reset_on_close();
  std::string answer;
  if (send_all(upstream, rewritten_head(head) + request.substr(head_end + 4, body_length))) {
    // The server closes once it has answered (Connection: close).
    while (read_until(upstream, answer, answer.size() + 1, stopping)) {
    }
  }
  ::close(upstream);
  if (!losing) {
    if (!keep_alive) {
      send_all(client, answer);
      return false;
    }
    // The server's "Connection: close" is the link's own doing: the client's
    // connection stays open, and the answer's length tells where it ends.
    const std::size_t answer_head = answer.find("\r\n\r\n");
    if (answer_head == std::string::npos) {
      send_all(client, answer);
      return false;
    }
    std::string kept_head = rewritten_head(answer.substr(0, answer_head));
    // rewritten_head() ends with a "Connection: close" of its own; cutting it off and adding the
    // blank line again leaves a head that lets the client reuse the connection.
    kept_head.erase(kept_head.size() - std::string("Connection: close\r\n\r\n").size());
    return send_all(client, kept_head + "\r\n" + answer.substr(answer_head + 4));
  }
  switch (loss) {
    case Loss::kClose: return false;
    case Loss::kReset: return reset_on_close();
    case Loss::kHalfAnswer: {
      const std::size_t answer_head = answer.find("\r\n\r\n");
      const std::size_t body = answer_head == std::string::npos ? 0 : answer.size() - answer_head - 4;
      // For an answer of 110 bytes with answer_head at 96, the body is 10 bytes and 5 are cut, so
      // 105 are sent. An odd body of 5 loses 3, and an empty one loses nothing.
      send_all(client, answer.substr(0, answer.size() - (body + 1) / 2));
      return false;
    }
    case Loss::kInterimThenClose:
      send_all(client, "HTTP/1.1 102 Processing\r\n\r\n");
      return false;
  }
  return false;
}

}  // namespace vornu::testing
