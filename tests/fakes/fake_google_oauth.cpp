/*
 * Plays both ends of an OAuth sign-in over loopback HTTP: the provider's routes and the user's
 * browser. The authorization route stores a code with its client id, redirect address and
 * challenge; the grant handler looks that code up, compares all three and answers with an access
 * token. The server's token route then registers that token, which is why the user-info route
 * accepts it. Settings, codes and recorded requests are shared by test and server threads under
 * one mutex. The browser runs on its own thread, and its answer should be read through the call
 * that joins it.
 */
#include "fakes/fake_google_oauth.h"

#include <algorithm>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>

#include <chrono>

#include "fakes/fake_google_routes_support.h"
#include "twins/platform_twins.h"

namespace vornu::testing {
namespace {

using Call = FakeGoogleServer::Call;

// The 32-byte digest encodes to 43 characters without padding, the length the authorization route
// demands of a challenge. If sodium cannot start, the empty result matches no stored challenge, so
// the exchange is refused.
std::string s256(const std::string& verifier) {
  if (sodium_init() < 0) return {};
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  char out[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
  sodium_bin2base64(out, sizeof out, digest, sizeof digest, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return out;
}

// Form encoding, the inverse of form_decode: "4/code-1+x" becomes "4%2Fcode-1%2Bx". Reading the
// bytes as unsigned keeps c >> 4 within 0 to 15 for bytes above 127.
std::string encode(const std::string& text) {
  std::string out;
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') out += static_cast<char>(c);
    else if (c == ' ') out += '+';
    else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The first match wins, and a missing name looks the same as an empty value.
std::string value_of(const QueryPairs& pairs, const std::string& name) {
  for (const auto& [key, value] : pairs) {
    if (key == name) return value;
  }
  return "";
}

struct ParsedUrl {
  int port = 0;
  std::string target;
};

// "http://127.0.0.1:PORT/…" only.
ParsedUrl parse_loopback_url(const std::string& url) {
  const std::string prefix = "http://127.0.0.1:";
  ParsedUrl parsed;
  // Port 0 tells the caller that the URL is not a loopback one and must not be followed.
  if (url.rfind(prefix, 0) != 0) return parsed;
  const std::size_t slash = url.find('/', prefix.size());
  parsed.port = std::stoi(url.substr(prefix.size(), slash - prefix.size()));
  parsed.target = slash == std::string::npos ? "/" : url.substr(slash);
  return parsed;
}

}  // namespace

// Splits on '&' and '=' before decoding, so an encoded "%26" or "%3D" stays inside its value.
// Unlike RecordedRequest::form(), it keeps repeated names: "a=1&&a=2&b" gives (a,1), (a,2),
// (b,"").
QueryPairs ordered_form_pairs(const std::string& encoded) {
  QueryPairs pairs;
  std::size_t start = 0;
  while (start <= encoded.size()) {
    std::size_t amp = encoded.find('&', start);
    if (amp == std::string::npos) amp = encoded.size();
    const std::string pair = encoded.substr(start, amp - start);
    if (!pair.empty()) {
      const std::size_t eq = pair.find('=');
      pairs.emplace_back(form_decode(pair.substr(0, eq)), eq == std::string::npos ? "" : form_decode(pair.substr(eq + 1)));
    }
    start = amp + 1;
  }
  return pairs;
}

FakeGoogleOAuth::~FakeGoogleOAuth() { server_.stop(); }

FakeGoogleOAuth::FakeGoogleOAuth(FakeGoogleServer& server) : server_(server) {
  server_.route("GET", "/o/oauth2/v2/auth", [this](const Call& call) {
    const QueryPairs pairs = ordered_form_pairs(raw_query(call.req));
    std::lock_guard lock(mutex_);
    // Recorded before the checks, so refused requests show up in authorization_requests() too.
    authorizations_.push_back(pairs);
    const std::string redirect_uri = value_of(pairs, "redirect_uri");
    if (redirect_uri.empty() || value_of(pairs, "response_type") != "code" ||
        value_of(pairs, "code_challenge_method") != "S256" || value_of(pairs, "code_challenge").size() != 43) {
      return reply_json(call.res, 400, R"({"error":"invalid_request"})");
    }
    // value_of returned the state decoded, so it has to be encoded again to reach the client
    // unchanged. The "?" assumes a redirect address without a query of its own.
    std::string location = redirect_uri + "?state=" + encode(value_of(pairs, "state"));
    if (denies_) {
      location += "&error=access_denied";
    } else {
      // The code holds a '/' and a '+'. A client that puts it into the form unencoded has its '+'
      // decoded to a space, and the lookup in codes_ fails.
      const std::string code = "4/code-" + std::to_string(next_++) + "+x";
      codes_[code] = IssuedCode{value_of(pairs, "client_id"), redirect_uri, value_of(pairs, "code_challenge")};
      location += "&code=" + encode(code) + "&scope=" + encode(value_of(pairs, "scope"));
    }
    call.res.status = 302;
    call.res.set_header("Location", location);
  });

  // The token route calls this after releasing its own mutex, then reads the access token and its
  // lifetime from the reply written here.
  server_.set_grant_handler("authorization_code", [this](const Call& call) {
    Exchange exchange;
    exchange.form = ordered_form_pairs(call.req.body);
    std::lock_guard lock(mutex_);
    // Needs mutex_ held, since it appends to exchanges_. The texts go into the JSON unescaped, so
    // they must contain no quotes or backslashes.
    auto refuse = [&](int status, const std::string& error, const std::string& why) {
      exchange.refusal = why;
      exchanges_.push_back(exchange);
      reply_json(call.res, status, R"({"error":")" + error + R"(","error_description":")" + why + "\"}");
    };
    // Google takes the fields in any order, but needs each of them.
    std::vector<std::string> names;
    for (const auto& pair : exchange.form) names.push_back(pair.first);
    std::sort(names.begin(), names.end());
    // An exact comparison with a sorted list: an extra or repeated field is refused like a missing
    // one, and a name added here must keep the alphabetical order.
    if (names != std::vector<std::string>{"client_id", "client_secret", "code", "code_verifier", "grant_type",
                                          "redirect_uri"}) {
      return refuse(400, "invalid_request", "Missing or repeated form fields.");
    }
    auto issued = codes_.find(value_of(exchange.form, "code"));
    // Used codes stay in the map, so a second exchange of the same code ends here.
    if (issued == codes_.end() || issued->second.used) return refuse(400, "invalid_grant", "Malformed auth code.");
    if (issued->second.redirect_uri != value_of(exchange.form, "redirect_uri")) {
      return refuse(400, "redirect_uri_mismatch", "Bad Request");
    }
    if (issued->second.client_id != value_of(exchange.form, "client_id")) {
      return refuse(401, "invalid_client", "The OAuth client was not found.");
    }
    if (s256(value_of(exchange.form, "code_verifier")) != issued->second.challenge) {
      return refuse(400, "invalid_grant", "Invalid code verifier.");
    }
    // Set after the last check, so a refused exchange leaves the code usable for another attempt.
    issued->second.used = true;
    exchange.granted = true;
    exchanges_.push_back(exchange);
    const std::string access = "signin-access-" + std::to_string(access_tokens_.size() + 1);
    access_tokens_.push_back(access);
    nlohmann::ordered_json reply = {{"access_token", access}};
    // Unset options are left out of the reply. Without expires_in the token route counts the token
    // as valid for 3600 seconds.
    if (expires_in_) reply["expires_in"] = *expires_in_;
    if (refresh_token_) reply["refresh_token"] = *refresh_token_;
    if (id_token_) reply["id_token"] = *id_token_;
    reply["scope"] = "openid email profile";
    reply["token_type"] = "Bearer";
    reply_json(call.res, 200, reply.dump());
  });

  server_.route("GET", "/v1/userinfo", [this](const Call& call) {
    // Has already written the 401 when it returns false.
    if (!require_bearer(server_, call.req, call.res)) return;
    std::lock_guard lock(mutex_);
    reply_json(call.res, user_info_status_, user_info_body_);
  });
}

// The setters lock because server threads read these fields; a change applies to requests handled
// after it.
void FakeGoogleOAuth::set_user_denies(bool denies) {
  std::lock_guard lock(mutex_);
  denies_ = denies;
}
void FakeGoogleOAuth::set_refresh_token(std::optional<std::string> token) {
  std::lock_guard lock(mutex_);
  refresh_token_ = std::move(token);
}
void FakeGoogleOAuth::set_id_token(std::optional<std::string> token) {
  std::lock_guard lock(mutex_);
  id_token_ = std::move(token);
}
void FakeGoogleOAuth::set_expires_in(std::optional<int> seconds) {
  std::lock_guard lock(mutex_);
  expires_in_ = seconds;
}
void FakeGoogleOAuth::set_user_info(int status, std::string body) {
  std::lock_guard lock(mutex_);
  user_info_status_ = status;
  user_info_body_ = std::move(body);
}
// Returns a copy made under the lock, so a test can walk it while further requests arrive.
std::vector<QueryPairs> FakeGoogleOAuth::authorization_requests() const {
  std::lock_guard lock(mutex_);
  return authorizations_;
}
std::vector<FakeGoogleOAuth::Exchange> FakeGoogleOAuth::exchanges() const {
  std::lock_guard lock(mutex_);
  return exchanges_;
}
std::vector<std::string> FakeGoogleOAuth::issued_access_tokens() const {
  std::lock_guard lock(mutex_);
  return access_tokens_;
}

// Returns an empty string when the socket or the connection fails, and whatever has arrived so far
// when the time runs out.
std::string raw_exchange(int port, const std::string& bytes, int timeout_ms) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      // One send may take just part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
      // into an error return instead of a SIGPIPE that would end the process.
      const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    // One deadline for the whole reply: each poll gets the time still left, so a peer that
    // trickles bytes cannot extend it. Connecting and sending come before it starts.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      pollfd in{fd, POLLIN, 0};
      if (::poll(&in, 1, static_cast<int>(left)) <= 0) break;
      char chunk[4096];
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      reply.append(chunk, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return reply;
}

FakeBrowser::FakeBrowser(RecordingOpener& opener) {
  opener.on_open = [this](const std::string& url) {
    // Assigning to a std::thread that is still joinable terminates the program, so an earlier
    // visit is waited for first. The callback captures this object, which must therefore outlive
    // any opening.
    if (thread_.joinable()) thread_.join();
    thread_ = std::thread([this, url] { browse(url); });
  };
}

FakeBrowser::~FakeBrowser() {
  if (thread_.joinable()) thread_.join();
}

void FakeBrowser::browse(std::string url) {
  // The authorization URL points at the stand-in; its answer redirects.
  const std::string prefix = "http://127.0.0.1:";
  const ParsedUrl authorize = parse_loopback_url(url);
  if (authorize.port == 0) return;
  // "Connection: close" makes the server end the connection after its answer, so the read need not
  // wait for the keep-alive timeout.
  const std::string reply = raw_exchange(
      authorize.port, "GET " + authorize.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  std::string location;
  for (std::size_t pos = 0; pos < reply.size();) {
    const std::size_t end = reply.find("\r\n", pos);
    // An empty line (end == pos) closes the headers, so the body is not searched.
    if (end == std::string::npos || end == pos) break;
    const std::string line = reply.substr(pos, end - pos);
    if (line.size() > 10 && strncasecmp(line.c_str(), "Location: ", 10) == 0) location = line.substr(10);
    pos = end + 2;
  }
  // A 400 from the authorization route carries no Location, so the visit ends with nothing stored.
  if (location.empty()) return;
  if (before_redirect) location = before_redirect(location);
  {
    // Held for the assignment alone, so redirect_url() does not block while the redirect address
    // is being called.
    std::lock_guard lock(mutex_);
    redirect_url_ = location;
  }
  const ParsedUrl redirect = parse_loopback_url(location);
  if (redirect.port == 0) return;
  std::string answer = raw_exchange(
      redirect.port, "GET " + redirect.target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(redirect.port) +
                         "\r\nAccept: text/html\r\n\r\n");
  std::lock_guard lock(mutex_);
  answer_ = std::move(answer);
}

// Joining first means the visit has finished, with or without an answer; if nothing was opened it
// returns at once.
std::string FakeBrowser::wait_for_answer() {
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  return answer_;
}

std::string FakeBrowser::redirect_url() const {
  std::lock_guard lock(mutex_);
  return redirect_url_;
}

}  // namespace vornu::testing
