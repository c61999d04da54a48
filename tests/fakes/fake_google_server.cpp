#include "fakes/fake_google_server.h"

#include <sys/socket.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <regex>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace vornu::testing {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string form_decode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      return value;
    }
  }
  return "";
}

std::map<std::string, std::string> RecordedRequest::form() const {
  std::map<std::string, std::string> out;
  size_t start = 0;
  while (start <= body.size()) {
    auto amp = body.find('&', start);
    if (amp == std::string::npos) amp = body.size();
    const std::string pair = body.substr(start, amp - start);
    if (!pair.empty()) {
      const auto eq = pair.find('=');
      out[form_decode(pair.substr(0, eq))] = eq == std::string::npos ? "" : form_decode(pair.substr(eq + 1));
    }
    start = amp + 1;
  }
  return out;
}

FakeGoogleServer::FakeGoogleServer() {
  // Connections stay open as Google keeps them: for as many requests as a client
  // sends, until a few seconds pass idle. Each open connection holds one of the
  // server's threads: an HTTP/2 front before it opens a connection per stream, so
  // there are threads for every list of a large pass at once (a connection beyond
  // them waits for a thread until the front drops an idle one, seconds later).
  server_.set_keep_alive_max_count(100'000);
  server_.set_keep_alive_timeout(5);
  server_.new_task_queue = [] { return new httplib::ThreadPool(160); };
  // Without it, a reply written in two parts on a reused connection waits for the
  // client's delayed ACK (about 40 ms a request), which no real server adds.
  server_.set_tcp_nodelay(true);
  // Catch-all routes per method (a pre-routing handler would run before the body
  // is read); the real routing happens in dispatch() over our own table.
  const auto all = [this](const httplib::Request& req, httplib::Response& res) { dispatch(req, res); };
  server_.Get(".*", all);
  server_.Post(".*", all);
  server_.Put(".*", all);
  server_.Patch(".*", all);
  server_.Delete(".*", all);
  server_.Options(".*", all);
  route("POST", "/token", [this](const Call& call) { token_route(call); });
  set_grant_handler("refresh_token", [this](const Call& call) {
    const auto form = RecordedRequest{"", "", "", {}, call.req.body}.form();
    const auto it = form.find("refresh_token");
    std::lock_guard lock(token_mutex_);
    const bool valid = it != form.end() &&
                       std::find(valid_refresh_tokens_.begin(), valid_refresh_tokens_.end(), it->second) !=
                           valid_refresh_tokens_.end();
    if (!valid) {
      call.res.status = 400;
      call.res.set_content(R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})",
                           "application/json");
      return;
    }
    ++issued_;
    std::string body = R"({"access_token":"access-)" + std::to_string(issued_) + "\"";
    if (refresh_expires_in_) body += ",\"expires_in\":" + std::to_string(*refresh_expires_in_);
    body += R"(,"scope":"openid","token_type":"Bearer"})";
    call.res.set_content(body, "application/json");
  });

  // The library listens with a backlog of five; such a front's burst of connections
  // overflows it, and each connection dropped waits out the kernel's one-second SYN
  // retransmission. Listening again on the bound socket widens the queue.
  auto listening = std::make_shared<int>(-1);
  server_.set_socket_options([listening](socket_t sock) {
    httplib::default_socket_options(sock);
    *listening = sock;
  });
  port_ = server_.bind_to_any_port("127.0.0.1");
  server_.set_socket_options(httplib::default_socket_options);
  if (port_ <= 0) throw std::runtime_error("the stand-in Google server could not bind 127.0.0.1");
  if (*listening < 0 || ::listen(*listening, 256) != 0) {
    throw std::runtime_error("the stand-in Google server could not widen its listen queue");
  }
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeGoogleServer::~FakeGoogleServer() { stop(); }

void FakeGoogleServer::stop() {
  {
    std::lock_guard lock(token_mutex_);
    stopping_ = true;
  }
  token_cv_.notify_all();
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeGoogleServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

GoogleEndpoints google_endpoints_at(const std::string& base) {
  GoogleEndpoints e;
  e.authorize_url = base + "/o/oauth2/v2/auth";
  e.token_url = base + "/token";
  e.userinfo_url = base + "/v1/userinfo";
  e.tasks_base = base + "/tasks/v1";
  e.calendar_base = base + "/calendar/v3";
  return e;
}

GoogleEndpoints FakeGoogleServer::endpoints() const { return google_endpoints_at(base_url()); }

void FakeGoogleServer::route(std::string method, std::string path_regex, Handler handler) {
  std::lock_guard lock(routes_mutex_);
  routes_.push_back(Route{std::move(method), std::move(path_regex), std::move(handler)});
}

void FakeGoogleServer::dispatch(const httplib::Request& req, httplib::Response& res) {
  RecordedRequest record;
  record.method = req.method;
  const auto question = req.target.find('?');
  record.path = req.target.substr(0, question);
  record.query = question == std::string::npos ? "" : req.target.substr(question + 1);
  for (const auto& [key, value] : req.headers) record.headers.emplace(key, value);
  record.body = req.body;
  record.remote_port = req.remote_port;
  record.received = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(log_mutex_);
    log_.push_back(record);
  }

  Handler handler;
  RequestHook hook;
  std::vector<std::string> groups;
  {
    std::lock_guard lock(routes_mutex_);
    hook = request_hook_;
    for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
      if (it->method != req.method) continue;
      std::smatch match;
      if (std::regex_match(record.path, match, std::regex(it->path_regex))) {
        handler = it->handler;
        for (size_t i = 1; i < match.size(); ++i) groups.push_back(match[i].str());
        break;
      }
    }
  }
  if (!handler) {
    res.status = 404;
    res.set_content(R"({"error":{"code":404,"message":"Not Found"}})", "application/json");
    set_date(res);
    return;
  }
  if (hook) hook(req, true);
  handler(Call{req, res, std::move(groups)});
  if (hook) hook(req, false);
  set_date(res);
  compress_when_asked(req, res);
}

void FakeGoogleServer::set_date(httplib::Response& res) {
  // Google dates every answer by its clock, to the second.
  if (res.has_header("Date")) return;
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm parts{};
  gmtime_r(&now, &parts);
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[parts.tm_wday], parts.tm_mday,
                kMonths[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
  res.set_header("Date", text);
}

namespace {

// The types cpp-httplib gzips by itself when the client asks (its own rule).
bool httplib_compresses(const std::string& type) {
  return (type.starts_with("text/") && type != "text/event-stream") || type == "image/svg+xml" ||
         type == "application/javascript" || type == "application/json" || type == "application/xml" ||
         type == "application/protobuf" || type == "application/xhtml+xml";
}

std::string gzip(const std::string& bytes) {
  z_stream stream{};
  // 15 window bits, +16 for the gzip wrapper.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("zlib could not start");
  }
  std::string out(deflateBound(&stream, bytes.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int done = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (done != Z_STREAM_END) throw std::runtime_error("zlib could not compress");
  return out;
}

}  // namespace

void FakeGoogleServer::compress_when_asked(const httplib::Request& req, httplib::Response& res) {
  // Google gzips what a client accepts gzipped, whatever the type; cpp-httplib does it
  // for a few bare types only (not "application/json; charset=UTF-8"), so the rest is
  // done here. A streamed or empty body, or one already encoded, is left alone.
  if (req.get_header_value("Accept-Encoding").find("gzip") == std::string::npos) return;
  if (res.body.empty() || res.has_header("Content-Encoding")) return;
  ++compressed_replies_;
  if (httplib_compresses(res.get_header_value("Content-Type"))) return;
  res.body = gzip(res.body);
  res.set_header("Content-Encoding", "gzip");
}

void FakeGoogleServer::set_request_hook(RequestHook hook) {
  std::lock_guard lock(routes_mutex_);
  request_hook_ = std::move(hook);
}

std::vector<RecordedRequest> FakeGoogleServer::requests() const {
  std::lock_guard lock(log_mutex_);
  return log_;
}

std::vector<RecordedRequest> FakeGoogleServer::requests_to(const std::string& path) const {
  std::vector<RecordedRequest> out;
  for (auto& r : requests()) {
    if (r.path == path) out.push_back(std::move(r));
  }
  return out;
}

void FakeGoogleServer::clear_requests() {
  std::lock_guard lock(log_mutex_);
  log_.clear();
}

void FakeGoogleServer::push_token_reply(TokenReply reply) {
  std::lock_guard lock(token_mutex_);
  token_script_.push_back(std::move(reply));
}

void FakeGoogleServer::set_grant_handler(std::string grant_type, Handler handler) {
  std::lock_guard lock(token_mutex_);
  grant_handlers_[std::move(grant_type)] = std::move(handler);
}

void FakeGoogleServer::add_valid_refresh_token(std::string token) {
  std::lock_guard lock(token_mutex_);
  valid_refresh_tokens_.push_back(std::move(token));
}

void FakeGoogleServer::set_refresh_expires_in(std::optional<std::uint64_t> seconds) {
  std::lock_guard lock(token_mutex_);
  refresh_expires_in_ = seconds;
}

int FakeGoogleServer::issued_access_tokens() const {
  std::lock_guard lock(token_mutex_);
  return issued_;
}

bool FakeGoogleServer::wait_token_gate_reached(int timeout_ms) {
  std::unique_lock lock(token_mutex_);
  return token_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return gate_reached_; });
}

void FakeGoogleServer::release_token_gate() {
  {
    std::lock_guard lock(token_mutex_);
    gate_released_ = true;
  }
  token_cv_.notify_all();
}

void FakeGoogleServer::token_route(const Call& call) {
  std::optional<TokenReply> scripted;
  Handler grant;
  {
    std::unique_lock lock(token_mutex_);
    if (!token_script_.empty()) {
      scripted = token_script_.front();
      token_script_.erase(token_script_.begin());
    }
    if (scripted && scripted->gated) {
      gate_reached_ = true;
      token_cv_.notify_all();
      token_cv_.wait(lock, [this] { return gate_released_ || stopping_; });
    }
    if (!scripted) {
      const auto form = RecordedRequest{"", "", "", {}, call.req.body}.form();
      const auto type = form.find("grant_type");
      if (type != form.end()) {
        if (auto it = grant_handlers_.find(type->second); it != grant_handlers_.end()) grant = it->second;
      }
    }
  }
  if (scripted) {
    call.res.status = scripted->status;
    call.res.set_content(scripted->body, "application/json");
  } else if (!grant) {
    call.res.status = 400;
    call.res.set_content(R"({"error":"unsupported_grant_type"})", "application/json");
  } else {
    grant(call);
  }
  // Whatever answered, an access token handed out is one the APIs accept, until it expires.
  // httplib leaves the status unset (-1) until it writes a reply with content: 200.
  if (call.res.status != 200 && call.res.status != -1) return;
  const auto reply = nlohmann::json::parse(call.res.body, nullptr, false);
  if (!reply.is_object() || !reply.contains("access_token") || !reply["access_token"].is_string()) return;
  const std::int64_t lifetime =
      reply.contains("expires_in") && reply["expires_in"].is_number_integer() ? reply["expires_in"].get<std::int64_t>() : 3600;
  std::lock_guard lock(token_mutex_);
  access_expiry_[reply["access_token"].get<std::string>()] =
      std::chrono::steady_clock::now() + std::chrono::seconds(lifetime);
}

bool FakeGoogleServer::access_token_accepted(const std::string& token) const {
  std::lock_guard lock(token_mutex_);
  const auto it = access_expiry_.find(token);
  return it != access_expiry_.end() && std::chrono::steady_clock::now() < it->second;
}

void FakeGoogleServer::accept_access_token(const std::string& token, std::chrono::seconds lifetime) {
  std::lock_guard lock(token_mutex_);
  access_expiry_[token] = std::chrono::steady_clock::now() + lifetime;
}

void FakeGoogleServer::expire_access_tokens() {
  std::lock_guard lock(token_mutex_);
  for (auto& [token, expiry] : access_expiry_) expiry = std::chrono::steady_clock::time_point::min();
}

}  // namespace vornu::testing
