/*
 * Runs an HTTPS server on a loopback port whose answers are scripted by path, and records the
 * requests it gets. The constructor makes a certificate, binds a port and returns only once the
 * listening thread runs, so endpoints() can name the port at once. For each request serve() takes
 * mutex_ to record it and copy its script, then waits and sends without the lock. The destructor
 * sets stopping_, which the body providers share, before it stops the server, so that scripted
 * delays and stalls end early.
 */
#include "fakes/fake_product_server.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

namespace vornu::testing {
namespace {

// Sleeps up to `ms` in short steps, ending early when the server stops.
void wait_unless_stopping(std::chrono::milliseconds ms, const std::atomic<bool>& stopping) {
  const auto until = std::chrono::steady_clock::now() + ms;
  while (!stopping.load() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

std::optional<std::pair<std::string, std::string>> make_test_certificate(const std::filesystem::path& dir,
                                                                         const std::string& host) {
  const std::string cert = (dir / (host + ".crt")).string();
  const std::string key = (dir / (host + ".key")).string();
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=" + host +
      " -addext subjectAltName=DNS:" + host + " -keyout '" + key + "' -out '" + cert + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return std::nullopt;
  return std::pair{cert, key};
}

FakeProductServer::FakeProductServer() {
  auto files = make_test_certificate(dir_.path(), kHost);
  if (!files) throw std::runtime_error("openssl could not make the stand-in product server's certificate");
  cert_ = files->first;
  key_ = files->second;
  server_ = std::make_unique<httplib::SSLServer>(cert_.c_str(), key_.c_str());
  if (!server_->is_valid()) throw std::runtime_error("the stand-in product server could not load its certificate");
  server_->set_keep_alive_timeout(1);
  server_->set_tcp_nodelay(true);
  const auto all = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
  server_->Get(".*", all);
  server_->Post(".*", all);
  // The system picks the port. Binding here, before the thread starts, makes port_ known in time
  // and lets a failure be thrown from the constructor.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the stand-in product server could not bind 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeProductServer::~FakeProductServer() {
  // The flag goes first: a handler in a long delay or stall would otherwise keep its worker busy
  // and hold up the join below.
  stopping_->store(true);
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

Endpoints FakeProductServer::endpoints() const {
  Endpoints e = default_endpoints();
  e.product_origin = std::string("https://") + kHost;
  e.ca_file = cert_;
  e.connect_to = std::string(kHost) + ":443:127.0.0.1:" + std::to_string(port_);
  return e;
}

void FakeProductServer::reply(const std::string& path, ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  replies_[path] = std::move(reply);
}

std::vector<RecordedRequest> FakeProductServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> FakeProductServer::requests_to(const std::string& path) const {
  std::vector<RecordedRequest> out;
  for (auto& r : requests()) {
    if (r.path == path) out.push_back(std::move(r));
  }
  return out;
}

void FakeProductServer::serve(const httplib::Request& req, httplib::Response& res) {
  std::optional<ScriptedReply> script;
  {
    std::lock_guard lock(mutex_);
    RecordedRequest recorded;
    recorded.method = req.method;
    recorded.path = req.path;
    const auto q = req.target.find('?');
    if (q != std::string::npos) recorded.query = req.target.substr(q + 1);
    for (const auto& [name, value] : req.headers) {
      // httplib adds these itself; they were not sent.
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
      recorded.headers.emplace(name, value);
    }
    recorded.body = req.body;
    requests_.push_back(std::move(recorded));
    if (const auto it = replies_.find(req.path); it != replies_.end()) script = it->second;
  }
  if (!script) {
    res.status = 404;
    return;
  }
  wait_unless_stopping(script->head_delay, *stopping_);
  res.status = script->status;
  for (const auto& [name, value] : script->headers) res.set_header(name, value);
  if (script->body.empty() && !script->content_length && !script->chunked) return;

  // The provider runs after serve() has returned, so it holds the script and the flag by shared
  // pointers and refers to no local.
  auto body = std::make_shared<const ScriptedReply>(std::move(*script));
  auto stopping = stopping_;
  const std::size_t stated = body->content_length.value_or(body->body.size());
  // The bytes that really go out. A 10-byte body stated as 20 gives a limit of 10, so the
  // connection ends 10 bytes short; a cut_after of 4 lowers it to 4.
  const std::size_t limit = std::min({stated, body->body.size(), body->cut_after.value_or(SIZE_MAX)});
  auto provider = [body, stopping, limit](size_t offset, httplib::DataSink& sink) {
    if (body->stall_after && offset >= *body->stall_after) {
      // Keep the connection open without a byte more, until the client gives up.
      while (!stopping->load() && sink.is_writable()) wait_unless_stopping(std::chrono::milliseconds(50), *stopping);
      return false;
    }
    if (offset >= limit) {
      // Only a chunked body sent whole gets its closing chunk. One stopped earlier by the limit
      // falls through to the failure, so the client sees a broken transfer.
      if (body->chunked && offset >= body->body.size()) {
        sink.done();
        return true;
      }
      return false;  // the connection ends short
    }
    wait_unless_stopping(body->piece_delay, *stopping);
    std::size_t n = std::min(body->piece, limit - offset);
    // Ends a write exactly at the stall point: with stall_after 100 and a long body, the first
    // write is 100 bytes and the next call stalls.
    if (body->stall_after) n = std::min(n, *body->stall_after - offset);
    return sink.write(body->body.data() + offset, n);
  };
  if (body->chunked) {
    res.set_chunked_content_provider(body->content_type, [provider](size_t offset, httplib::DataSink& sink) {
      return provider(offset, sink);
    });
  } else {
    res.set_content_provider(stated, body->content_type,
                             [provider](size_t offset, size_t, httplib::DataSink& sink) { return provider(offset, sink); });
  }
}

}  // namespace vornu::testing
